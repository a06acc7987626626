// Types of audio.mjs ('xmplayer/audio'): the AudioWorklet player, which renders on the audio thread with
// the library's WebAssembly build.
import { JUMP_NEXT_ROW, JUMP_PATTERN_END, XmplayerError, type ChannelState, type GameSettings, type Interpolation,
         type JumpWhen, type PlayNoteOptions, type RenderSettings, type SongEvent } from './xmplayer.js';

export { JUMP_NEXT_ROW, JUMP_PATTERN_END, XmplayerError };
export type { ChannelState, GameSettings, Interpolation, JumpWhen, PlayNoteOptions, RenderSettings };

/** What a page draws of the module, read on the audio thread at the load. */
export interface ModuleSummary {
  /** The pattern each order plays. */
  orders: number[];
  /**
   * Every pattern the library counts (SongInfo.patterns: those the order list names beyond the stored
   * ones too, 64 empty rows each), its cells as Module.patternCells gives them: 5 bytes per cell, row by
   * row, channel by channel.
   */
  patterns: { rows: number; cells: Uint8Array }[];
  /** Instruments from 0 (cells name them from 1), with their sample slots. */
  instruments: { name: string; samples: { name: string; frames: number }[] }[];
}

/** A song as the player describes it after a load or a sub-song choice. */
export interface SongSummary {
  /** The module's name (Latin-1 as stored). */
  title: string;
  tracker: string;
  channels: number;
  orders: number;
  restartOrder: number;
  /** The speed (ticks per row) and tempo (BPM) the song starts with. */
  speed: number;
  tempo: number;
  /** One pass of the playing sub-song. */
  seconds: number;
  /** The sub-song playing. */
  subsong: number;
  subsongs: { startOrder: number; seconds: number }[];
  module: ModuleSummary;
}

/**
 * Where the music is: sent every 20 ms of music while it plays, and after every request. `frame`,
 * `seconds` and `contextTime` are exact for the end of the last quantum rendered; order, row, pattern,
 * speed, tempo, tick, levels and channels describe the library's block of about 20 ms that holds it.
 */
export interface PlaybackStatus {
  playing: boolean;
  order: number;
  row: number;
  pattern: number;
  speed: number;
  tempo: number;
  tick: number;
  /** Frames from the sub-song's start to the end of the last quantum rendered (where a seek went, after one). */
  frame: number;
  /** frame / sampleRate. */
  seconds: number;
  /**
   * The AudioContext time at which frame `frame` is heard, before the output's latency: add
   * context.outputLatency. The music at context time t is at frame + (t - contextTime) * sampleRate
   * while it plays.
   */
  contextTime: number;
  /** 0..32767 per channel, 0 for a muted one. */
  levels: Uint16Array;
  channels: ChannelState[];
}

/** A row starts: sent from the audio thread as it is rendered. */
export interface RowEvent {
  type: 'row';
  order: number;
  row: number;
  pattern: number;
  /** Frames from the sub-song's start. */
  frame: number;
  seconds: number;
  /** When the row is heard, before the output's latency. */
  contextTime: number;
}

/** The order changes (sent before the row event of its first row; also after a load, seek, sub-song choice or restart). */
export interface PatternEvent {
  type: 'pattern';
  order: number;
  pattern: number;
  contextTime: number;
}

/** The song played to its end and playback stopped (onended is called as well). */
export interface EndEvent {
  type: 'end';
  /** When the last frame ends, before the output's latency. */
  contextTime: number;
}

/**
 * The library's events (SongEvent): a queued jump taken, a pass that ends and plays on, a cell with the
 * cue effect; sent with the quantum that plays their frame.
 */
export interface HeardEvent extends SongEvent {
  type: 'jump' | 'loop' | 'cue';
  /** When it is heard, before the output's latency. */
  contextTime: number;
}

export interface PlayerEvents {
  row: RowEvent;
  pattern: PatternEvent;
  end: EndEvent;
  jump: HeardEvent & { type: 'jump' };
  loop: HeardEvent & { type: 'loop' };
  cue: HeardEvent & { type: 'cue' };
}

/**
 * The render settings (interpolation, separation, tempo, pitch) are those every song starts with; a value
 * out of range rejects with a RangeError before the processor starts.
 */
export interface PlayerNodeOptions extends RenderSettings, GameSettings {
  /**
   * The library's wasm: its bytes, or where to fetch it (fetchWasm). By default xmplayer.wasm beside
   * audio.mjs, which bundlers that handle `new URL(..., import.meta.url)` copy along.
   */
  wasm?: ArrayBuffer | Uint8Array | URL | string;
  /** The master gain every song starts with, 0 to 4; 1 by default. */
  gain?: number;
  /** How often every song repeats: -1 for ever, 0 once (the default), n: once and n more times. */
  repeat?: number;
  onStatus?: ((status: PlaybackStatus) => void) | null;
  /** The song played to its end and playback stopped. */
  onEnded?: (() => void) | null;
}

/**
 * The AudioWorklet player's controls. Every request resolves once the audio thread has done it, and
 * rejects with the reason in words (an XmplayerError for the library's own errors).
 */
export interface PlayerNode {
  /** The processor's node, stereo out, not connected: connect it where the sound should go. */
  readonly node: AudioWorkletNode;
  /** The loaded song; null before one is. */
  readonly song: SongSummary | null;
  /** The newest status the processor sent; null before the first. */
  readonly status: PlaybackStatus | null;
  onstatus: ((status: PlaybackStatus) => void) | null;
  onended: (() => void) | null;
  /** Replaces the song (the bytes are copied); a module the library refuses leaves the song before it. */
  load(bytes: ArrayBuffer | Uint8Array): Promise<SongSummary>;
  /** Starts rendering; after the song's end, from its start again. Resume the context first. */
  play(): Promise<void>;
  pause(): Promise<void>;
  /** An exact seek in the playing sub-song; at or past the end of the pass, to its last frame. */
  seek(seconds: number): Promise<void>;
  /** 0 to 4; kept for the songs loaded after. */
  setGain(value: number): Promise<void>;
  /** Fades out over `seconds` from where the music is; the song ends there unless endSong is false. */
  fadeOut(seconds: number, endSong?: boolean): Promise<void>;
  /** Channels from 0; mutes belong to the song. */
  mute(channel: number, on?: boolean): Promise<void>;
  solo(channel: number): Promise<void>;
  unmuteAll(): Promise<void>;
  /** -1 for ever, 0 once, n: once and n more times; kept for the songs loaded after. */
  setRepeat(count: number): Promise<void>;
  /**
   * The render settings (see RenderSettings): heard from the next quantum the processor renders, kept for
   * the songs loaded after. A value out of range rejects with a RangeError and changes nothing.
   */
  setInterpolation(name: Interpolation): Promise<void>;
  setSeparation(percent: number): Promise<void>;
  setPitch(factor: number): Promise<void>;
  /** Resolves with the song at the new tempo (its lengths change); null before a song is loaded. */
  setTempo(factor: number): Promise<SongSummary | null>;
  /** Plays sub-song `index` from its start. */
  selectSubsong(index: number): Promise<SongSummary>;
  /**
   * Music that follows a game, as the library's Player does it, on the audio thread: heard from the next
   * quantum on; a number out of range rejects with a RangeError that names it.
   */
  queueJump(order: number, row?: number, when?: JumpWhen): Promise<void>;
  cancelJump(): Promise<void>;
  setChannelVolume(channel: number, volume: number): Promise<void>;
  setChannelPanning(channel: number, offset: number): Promise<void>;
  muteInstrument(instrument: number, muted?: boolean): Promise<void>;
  fadeChannels(channels: number[] | number, volume: number, seconds: number): Promise<void>;
  /** Resolves with the note's id. */
  playNote(instrument: number, note: number, options?: PlayNoteOptions): Promise<number>;
  releaseNote(id: number): Promise<void>;
  /** Calls `listener` for every event of `type` from now on. */
  on<K extends keyof PlayerEvents>(type: K, listener: (event: PlayerEvents[K]) => void): void;
  off<K extends keyof PlayerEvents>(type: K, listener: (event: PlayerEvents[K]) => void): void;
  /** Frees the player on the audio thread and disconnects the node; the context goes on. */
  close(): void;
}

/**
 * Adds the player's processor (worklet.js, beside audio.mjs) to `context`, starts the library in it and
 * loads `song` (none when null or left out). A module the library refuses rejects with an XmplayerError
 * in its words; the processor is then closed and the context goes on as it was.
 */
export function createPlayerNode(context: BaseAudioContext, song?: ArrayBuffer | Uint8Array | null,
                                 options?: PlayerNodeOptions): Promise<PlayerNode>;

/** The wasm's bytes, fetched once per address (by default xmplayer.wasm beside audio.mjs). */
export function fetchWasm(url?: URL | string): Promise<ArrayBuffer>;
