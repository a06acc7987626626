// Types of audio.mjs ('xmplayer/audio'): the AudioWorklet player, which renders on the audio thread with
// the library's WebAssembly build.
import { XmplayerError } from './xmplayer.js';

export { XmplayerError };

/** A song as the player describes it after a load or a sub-song choice. */
export interface SongSummary {
  /** The module's name (Latin-1 as stored). */
  title: string;
  tracker: string;
  channels: number;
  orders: number;
  /** One pass of the playing sub-song. */
  seconds: number;
  /** The sub-song playing. */
  subsong: number;
  subsongs: { startOrder: number; seconds: number }[];
}

/** Where the music is: sent every 40 ms of music while it plays, and after every request. */
export interface PlaybackStatus {
  playing: boolean;
  order: number;
  row: number;
  /** From the sub-song's start; where a seek went until the next quantum is rendered. */
  seconds: number;
  /** 0..32767 per channel for the last rendered quantum, 0 for a muted one. */
  levels: Uint16Array;
}

export interface PlayerNodeOptions {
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
  /** Plays sub-song `index` from its start. */
  selectSubsong(index: number): Promise<SongSummary>;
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
