// Types of xmplayer.mjs: the xmplayer library's WebAssembly build for Node, pages and AudioWorklets.

/** xmplayer_result values of the C interface. */
export type XmplayerResult = -1 | -2 | -3 | -4 | -5 | -6 | -7;

/** Why a load failed, and where (xmplayer_load_error). */
export interface LoadErrorDetails {
  /** xmplayer_load_error_code: 2 open, 3 signature, 4 truncated, 5 too many samples, 6 refused value, 7 out of memory. */
  code: number;
  /** What was being read or was refused, in words. */
  item: string;
  pattern: number;
  instrument: number;
  sample: number;
  offset: number;
  value: number;
  streamSize: number;
}

/** A failed call: the message in words, the xmplayer_result in `code`. */
export class XmplayerError extends Error {
  readonly name: 'XmplayerError';
  readonly code: XmplayerResult;
  /** For a module that could not be loaded: the details; null otherwise. */
  readonly loadError: LoadErrorDetails | null;
}

export interface SongInfo {
  /** The module's name (Latin-1 as stored). */
  title: string;
  tracker: string;
  channels: number;
  orders: number;
  restartOrder: number;
  /** The patterns the file stores, or more when the order list names patterns past those (64 empty rows each). */
  patterns: number;
  instruments: number;
  linearFrequencies: boolean;
  defaultSpeed: number;
  defaultTempo: number;
}

/** One pass of the playing sub-song. */
export interface SongLength {
  /** At the player's sample rate. */
  frames: number;
  seconds: number;
  rows: number;
  timeMs: number;
  /** false: the song never came back within an hour of music, and the pass is cut there. */
  complete: boolean;
  /** Where the row it comes back to was first played; -1 for a cut pass. */
  loopFrame: number;
}

export interface Subsong {
  startOrder: number;
  frames: number;
  seconds: number;
  complete: boolean;
}

/**
 * Where the last block the library rendered is (it renders blocks of about 20 ms ahead of what a render
 * call hands out).
 */
export interface Position {
  order: number;
  row: number;
  /** The pattern that order plays. */
  pattern: number;
  /** Ticks per row. */
  speed: number;
  /** Beats per minute: a tick lasts 2.5 / tempo seconds. */
  tempo: number;
  /** The tick of the row, 0 .. speed - 1. */
  tick: number;
  /** Frames since the song's start at the end of the block. */
  frame: number;
  /** frame / sampleRate: the time to show. */
  seconds: number;
  /** The song's own clock in milliseconds, which runs a few percent slow: show `seconds`. */
  timeMs: number;
}

/** What one channel plays in the last rendered block. */
export interface ChannelState {
  /** 1..96 (1 = C-0) as the pattern names it; 0 none. */
  note: number;
  /** Counted from 1 as in the patterns; 0 none. */
  instrument: number;
  /** The sample slot of that instrument, from 0; -1 none. */
  sample: number;
  /** 0..64, as the row and its effects set it. */
  volume: number;
  /** 0 (left) .. 255 (right), 128 the middle. */
  panning: number;
  /** The effect (0..35: 0-9, then A = 10 .. Z = 35) and parameter of the channel's cell in the row playing. */
  effect: number;
  param: number;
  /** A voice of the channel is heard (not silent, not muted). */
  sounding: boolean;
  /** The rate in Hz at which the sample plays; 0 when none plays. */
  frequency: number;
  /** How loud, 0..32767, as channelLevels() tells. */
  level: number;
}

/** Where a row starts. */
export interface RowStart {
  order: number;
  row: number;
  /** Frames from the sub-song's start at the player's rate. */
  frame: number;
}

export interface EnvelopePoint {
  /** Ticks from the note's start. */
  tick: number;
  /** 0..64 (panning: 32 the middle). */
  value: number;
}

/** An instrument's envelope as stored. */
export interface Envelope {
  on: boolean;
  sustain: boolean;
  loop: boolean;
  /** Indices into points, as stored. */
  sustainPoint: number;
  loopStart: number;
  loopEnd: number;
  /** The points in use, at most 12. */
  points: EnvelopePoint[];
}

export interface InstrumentInfo {
  /** Latin-1 as stored. */
  name: string;
  /** Sample slots, 0..16. */
  samples: number;
  /** The sample slot each note 1..96 plays, at index note - 1. */
  noteSamples: Uint8Array;
  volumeEnvelope: Envelope;
  panningEnvelope: Envelope;
  /** Auto-vibrato: type 0 sine, 1 square, 2 ramp down, 3 ramp up, as stored. */
  vibrato: { type: number; sweep: number; depth: number; rate: number };
  /** As stored, 0..65535. */
  fadeout: number;
}

export interface SampleInfo {
  /** Latin-1 as stored. */
  name: string;
  frames: number;
  loop: 'none' | 'forward' | 'pingpong';
  /** In frames, as stored. */
  loopStart: number;
  loopLength: number;
  bits: 8 | 16;
  /** 0..64. */
  volume: number;
  /** 0..255. */
  panning: number;
  /** -128..127. */
  finetune: number;
  /** -128..127. */
  relativeNote: number;
}

/**
 * A loaded module, read-only: what the file holds, as stored. Patterns, instruments and sample slots
 * count from 0 (cells name instruments from 1). A number the module does not have throws a RangeError,
 * as does one that is not a whole number.
 */
export interface Module {
  readonly info: SongInfo;
  /** The pattern each order plays. */
  readonly orders: number[];
  /**
   * Rows of a pattern; a pattern the order list names beyond the stored ones plays as 64 empty rows and
   * reads as such.
   */
  patternRows(pattern: number): number;
  /**
   * The cells of rows [firstRow, firstRow + rowCount) (by default to the pattern's end), row by row and
   * channel by channel, 5 bytes each: note (0 none, 1..96, 97 key off), instrument (0 none, else from 1),
   * volume column byte, effect (0..35), parameter.
   */
  patternCells(pattern: number, firstRow?: number, rowCount?: number): Uint8Array;
  /** Instrument `index`, from 0. */
  instrument(index: number): InstrumentInfo;
  /** Sample slot `sample` (from 0) of instrument `instrument` (from 0). */
  sample(instrument: number, sample: number): SampleInfo;
  /**
   * The frames [first, first + count) (by default to the end) as decoded, -1.0 .. 1.0 (a 16-bit value
   * over 32768); cut at the sample's end.
   */
  sampleFrames(instrument: number, sample: number, first?: number, count?: number): Float32Array;
  /** The same as 16-bit values (8-bit samples scaled to 16 bits). */
  sampleFramesInt16(instrument: number, sample: number, first?: number, count?: number): Int16Array;
  /**
   * Releases the reference of lib.loadModule (players that play the module keep theirs); a player's view
   * (player.module) holds none, and this only ends it. The module cannot be read afterwards.
   */
  free(): void;
}

/** How a voice's value between two of its sample's frames is found; 'linear' is the library's own sound. */
export type Interpolation = 'nearest' | 'linear' | 'cubic' | 'sinc';

/**
 * Settings that change how the song is rendered, at creation and while it plays. A value out of range or
 * an unknown name throws a RangeError that names the range or the choices, and changes nothing.
 */
export interface RenderSettings {
  /** 'linear' by default. */
  interpolation?: Interpolation;
  /** Stereo separation, a whole percent 0..200: 0 mono, 100 (the default) as the song pans, 200 twice as wide. */
  separation?: number;
  /** The tempo alone, 0.25..4 (1): 2 plays the music twice as fast at the same pitch. */
  tempo?: number;
  /** The pitch alone, 0.25..4 (1): 2 plays an octave higher at the same tempo. */
  pitch?: number;
}

/** An effect as the patterns show it: '0'..'9', then 'A'..'Z' (lower case too), or its number 0..35. */
export type EffectName = number | string;

/**
 * Settings for music that follows a game, fixed when the player is created. A value out of range throws
 * a RangeError that names the range.
 */
export interface GameSettings {
  /** Channels beside the song's for playNote, a whole 0..32 (0). */
  extraChannels?: number;
  /** The effect whose cells are reported as 'cue' events ('Z' or 35, say); null (the default) for none. */
  cueEffect?: EffectName | null;
  /** Events kept until polled, a whole 16..65536 (1024); a full queue drops its oldest. */
  eventCapacity?: number;
}

export interface PlayerOptions extends RenderSettings, GameSettings {
  /** 8000 to 192000; 44100 by default. */
  sampleRate?: number;
  /** 'normal' (a sample panned left plays on the left, the default) or 'reversed'. */
  stereo?: 'normal' | 'reversed';
}

/** A player's settings as the library has them now. */
export interface PlayerSettings {
  sampleRate: number;
  stereo: 'normal' | 'reversed';
  interpolation: Interpolation;
  separation: number;
  tempo: number;
  pitch: number;
  extraChannels: number;
  /** The cue effect's number 0..35, or null for none. */
  cueEffect: number | null;
  eventCapacity: number;
}

/** When a queued jump is taken: at the end of the row playing, at the end of the pattern playing, or after that many rows (1 the next). */
export type JumpWhen = 'next-row' | 'pattern-end' | number;
export const JUMP_NEXT_ROW: 'next-row';
export const JUMP_PATTERN_END: 'pattern-end';

export type EventType = 'row' | 'pattern' | 'jump' | 'loop' | 'end' | 'cue';

/** Something that happens in the song, as Player.pollEvents gives it. */
export interface SongEvent {
  /**
   * 'row' a row starts; 'pattern' a row of another order than the row before; 'jump' a queued jump is
   * taken (to order and row); 'loop' a pass ended and the song plays on; 'end' the song ended; 'cue' a
   * cell of the starting row holds the cue effect.
   */
  type: EventType;
  order: number;
  row: number;
  pattern: number;
  /** The frame it is heard at, counted as Position.frame. */
  frame: number;
  /** frame / sampleRate. */
  seconds: number;
  /** A cue's channel, from 0; -1 for the other events. */
  channel: number;
  /** A cue's effect parameter; 0 for the other events. */
  param: number;
}

export interface PlayNoteOptions {
  /** 0..1 (1): scales the sample's own volume. */
  volume?: number;
  /** -1..1 (0): an offset to the sample's own panning. */
  panning?: number;
}

export interface Player {
  readonly sampleRate: number;
  /** Loads a module, replacing the song; throws XmplayerError with the reason in words. */
  load(bytes: ArrayBuffer | Uint8Array): void;
  unload(): void;
  readonly info: SongInfo;
  readonly length: SongLength;
  readonly subsongs: Subsong[];
  /** The sub-song playing, 0 until another is selected. */
  readonly subsong: number;
  selectSubsong(index: number): void;
  /**
   * Fills `out` (2 * n values: left, right, ...) with the next n frames; returns the frames written, fewer
   * than n only at the song's end. Floats: 1.0 = 32768 in 16-bit terms.
   */
  renderInterleaved(out: Float32Array | Int16Array): number;
  /** Fills two arrays of n values with the next n frames; returns the frames written. */
  renderPlanar(left: Float32Array, right: Float32Array): number;
  restart(): void;
  /** Makes every later seek inside the selected sub-song's pass cheap; call it once after loading. */
  prepareSeeking(): void;
  seekSeconds(seconds: number): void;
  /** Exact: the next frame rendered is frame `frame` of a render from the sub-song's start. */
  seekFrame(frame: number): void;
  seekOrder(order: number, row?: number): void;
  /** -1 for ever (the default), 0 once, n: once and n more times. */
  setRepeat(count: number): void;
  /** 0 to 4; 1 leaves the output unchanged. */
  setGain(gain: number): void;
  /** The settings as the library has them now (read back from it). */
  readonly settings: PlayerSettings;
  /**
   * The render settings (see RenderSettings), from the next block the library renders (within 20 ms of
   * music); they stay with the player across loads. A value out of range throws a RangeError.
   */
  setInterpolation(name: Interpolation): void;
  setSeparation(percent: number): void;
  /** Lengths, sub-songs, row starts and seeks describe the song at the tempo in force. */
  setTempo(factor: number): void;
  setPitch(factor: number): void;
  /**
   * The output rate, a whole 8000..192000 (RangeError otherwise): the song goes on from the next frame at
   * the new rate, and frames count at it from then on.
   */
  setSampleRate(rate: number): void;
  fadeOut(seconds: number, endSong?: boolean): void;
  mute(channel: number, on?: boolean): void;
  solo(channel: number): void;
  unmuteAll(): void;
  /** Bit i set: channel i muted. */
  readonly mutedChannels: number;
  readonly position: Position;
  /** 0..32767 per channel, for the last rendered block; into `out` when given (no allocation). */
  channelLevels(out?: Uint16Array | null): Uint16Array;
  /** What each channel plays in the last rendered block; into `out`'s objects when given (no allocation once it has them). */
  channelStates(out?: ChannelState[] | null): ChannelState[];
  /** Where every row of one pass of the playing sub-song starts, in playing order. */
  rowStarts(): RowStart[];
  /** The rows that started within the frames of the last render call, oldest first; into `out`'s objects when given. */
  renderedRowStarts(out?: RowStart[] | null): RowStart[];
  /**
   * The module the player plays, null without one: a view without a reference of its own, which ends
   * (its calls throw) when the player loads, unloads, sets another module or is freed.
   */
  readonly module: Module | null;
  /** Plays `module` from its start (holding a reference of its own), replacing the song. */
  setModule(module: Module): void;
  /**
   * Music that follows a game. Each call needs a song (XmplayerError without one); a number out of range
   * or one the song does not have throws a RangeError that names the range, and changes nothing.
   *
   * Jumps to `row` (0) of `order` when `when` comes ('pattern-end' by default), the channels playing on
   * as at a position jump; a new jump replaces the one queued.
   */
  queueJump(order: number, row?: number, when?: JumpWhen): void;
  cancelJump(): void;
  /** A channel's volume 0..1 (1), glided to over a few milliseconds. */
  setChannelVolume(channel: number, volume: number): void;
  /** An offset to a channel's panning, -1 (left) .. 1 (right), 0 by default. */
  setChannelPanning(channel: number, offset: number): void;
  /** Instruments from 1, as the patterns name them; a muted one is heard on no channel. */
  muteInstrument(instrument: number, muted?: boolean): void;
  /** Fades `channels` (an array, or a mask: bit i channel i) to `volume` (0..1) over `seconds` of music. */
  fadeChannels(channels: number[] | number, volume: number, seconds: number): void;
  /**
   * Plays `note` (1..96, 1 = C-0) of `instrument` (from 1) on an extra channel (PlayerOptions.extraChannels;
   * XmplayerError without any), as a pattern cell would start it; returns its id for releaseNote.
   */
  playNote(instrument: number, note: number, options?: PlayNoteOptions): number;
  /** A key off for the note; one that ended or lost its channel is left as it is. */
  releaseNote(id: number): void;
  /** The events rendered since the last poll, oldest first; into `out`'s objects when given (no allocation once it has them). */
  pollEvents(out?: SongEvent[] | null): SongEvent[];
  /** How many events a full queue dropped since the player was created. */
  readonly droppedEvents: number;
  readonly hasEnded: boolean;
  /** Releases the player; it cannot be used afterwards. */
  free(): void;
}

export interface XmplayerLib {
  /** The library's version, "1.0.0". */
  readonly version: string;
  /**
   * How the build mixes: 'wasm-simd' (WebAssembly SIMD, the published build) or 'baseline' (a build
   * without SIMD, for older engines); every player of the library mixes so, with the same output.
   */
  readonly mixerPath: 'wasm-simd' | 'baseline' | 'reference' | 'avx2' | 'avx512' | 'unknown';
  createPlayer(options?: PlayerOptions): Player;
  /** A module of your own from its bytes, to read or to give to players; free() it when done. Throws as Player.load does. */
  loadModule(bytes: ArrayBuffer | Uint8Array): Module;
  /** An xmplayer_result in words. */
  resultText(code: number): string;
}

/** Throws the RangeError createPlayer would for these settings; those left out are not checked. */
export function checkRenderSettings(settings?: RenderSettings, what?: string): void;
/** The same for the settings of music that follows a game. */
export function checkGameSettings(settings?: GameSettings, what?: string): void;

/** Instantiates xmplayer.wasm from its bytes or a compiled module. */
export function loadXmplayer(wasm: ArrayBuffer | Uint8Array | WebAssembly.Module): Promise<XmplayerLib>;
/** The same, synchronously (for an AudioWorkletProcessor's constructor). */
export function loadXmplayerSync(wasm: ArrayBuffer | Uint8Array | WebAssembly.Module): XmplayerLib;
