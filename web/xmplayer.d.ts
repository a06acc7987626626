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

export interface Position {
  order: number;
  row: number;
  /** The song clock in milliseconds. */
  timeMs: number;
  /** Frames since the song's start at the end of the last rendered block. */
  frame: number;
}

export interface PlayerOptions {
  /** 8000 to 192000; 44100 by default. */
  sampleRate?: number;
  /** 'normal' (a sample panned left plays on the left, the default) or 'reversed'. */
  stereo?: 'normal' | 'reversed';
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
  fadeOut(seconds: number, endSong?: boolean): void;
  mute(channel: number, on?: boolean): void;
  solo(channel: number): void;
  unmuteAll(): void;
  /** Bit i set: channel i muted. */
  readonly mutedChannels: number;
  readonly position: Position;
  /** 0..32767 per channel, for the last rendered block; into `out` when given (no allocation). */
  channelLevels(out?: Uint16Array | null): Uint16Array;
  readonly hasEnded: boolean;
  /** Releases the player; it cannot be used afterwards. */
  free(): void;
}

export interface XmplayerLib {
  /** The library's version, "1.0.0". */
  readonly version: string;
  createPlayer(options?: PlayerOptions): Player;
  /** An xmplayer_result in words. */
  resultText(code: number): string;
}

/** Instantiates xmplayer.wasm from its bytes or a compiled module. */
export function loadXmplayer(wasm: ArrayBuffer | Uint8Array | WebAssembly.Module): Promise<XmplayerLib>;
/** The same, synchronously (for an AudioWorkletProcessor's constructor). */
export function loadXmplayerSync(wasm: ArrayBuffer | Uint8Array | WebAssembly.Module): XmplayerLib;
