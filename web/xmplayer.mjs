// xmplayer for JavaScript: the library's WebAssembly build (xmplayer.wasm) behind a small player API.
//
// The same file runs in Node, on a page and inside an AudioWorkletGlobalScope, so it uses nothing those
// places do not all have: no fetch, no TextDecoder, no dynamic import, no generated glue. The caller
// brings the wasm (bytes or a compiled WebAssembly.Module) and this module instantiates it itself, with
// stubs for the few system calls the C library links (the build has no files, no threads, no device).
//
//   const lib = await loadXmplayer(wasmBytes);
//   const player = lib.createPlayer({ sampleRate: 48000 });
//   player.load(moduleBytes);
//   const frames = player.renderPlanar(left, right);
//
// Rendering allocates nothing: every player keeps one scratch buffer in wasm memory, grown only when a
// call asks for more frames than any call before it. Channels, orders and rows count from 0.

const RESULT_OK = 0;
const RESULT_INVALID_ARGUMENT = -1;
const RESULT_OUT_OF_MEMORY = -4;
const RESULT_LOAD = -5;

const FORMAT_F32 = 1;
const STEREO = { normal: 0, reversed: 1 };
const CHANNEL_COUNT = 32;
const MAX_SUBSONGS = 256;

// Byte offsets and sizes of the interface's records as the wasm32 build lays them out (web/layout_check.c
// holds the build to them); the calls that fill a record are given its size.
const SETTINGS_BYTES = 24;
const SETTINGS_RATE = 4;
const SETTINGS_FORMAT = 8;
const SETTINGS_STEREO = 12;
const LOAD_ERROR_BYTES = 48;
const SONG_INFO_BYTES = 76;
const SONG_LENGTH_BYTES = 40;
const SUBSONG_BYTES = 32;
const POSITION_BYTES = 24;
const MESSAGE_BYTES = 512;
// One scratch area per library for the records the calls fill; the subsong table is the largest.
const RECORD_SCRATCH_BYTES = Math.max(MAX_SUBSONGS * SUBSONG_BYTES, LOAD_ERROR_BYTES + MESSAGE_BYTES);

const WASI_ERRNO_BADF = 8;
const WASI_ERRNO_NOSYS = 52;

/** A failed call, with its xmplayer_result in `code` and, for a load, the details in `loadError`. */
export class XmplayerError extends Error {
  constructor(message, code, loadError = null) {
    super(message);
    this.name = 'XmplayerError';
    this.code = code;
    this.loadError = loadError;
  }
}

// What the wasm imports: the system calls of the C library that the build keeps but never needs (no
// file is ever opened, nothing printed), answered as a system without them would, plus a clock.
function systemImports(module, state) {
  const wasi = {
    proc_exit(code) {
      throw new Error(`xmplayer.wasm exited with status ${code}`);
    },
    clock_time_get(clockId, precision, timeOut) {
      new DataView(state.memory.buffer).setBigUint64(timeOut, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    fd_close: () => WASI_ERRNO_BADF,
    fd_write: () => WASI_ERRNO_BADF,
    fd_seek: () => WASI_ERRNO_BADF,
    fd_read: () => WASI_ERRNO_BADF,
  };
  const env = {
    // The memory grew: views made on the old buffer are stale (XmplayerLib checks before each use).
    emscripten_notify_memory_growth() {},
  };
  const imports = { wasi_snapshot_preview1: wasi, env };
  // Anything else another Emscripten version may link: unsupported, like the calls above.
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function') continue;
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] ??= () => WASI_ERRNO_NOSYS;
  }
  return imports;
}

// An ArrayBuffer of any realm (a worklet's, a frame's): instanceof sees only this realm's.
function isArrayBuffer(value) {
  return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

function checkedBytes(wasm) {
  if (isArrayBuffer(wasm) || ArrayBuffer.isView(wasm)) return wasm;
  throw new TypeError('loadXmplayer: expected an ArrayBuffer, a Uint8Array or a WebAssembly.Module');
}

function libraryOf(instance, state) {
  state.memory = instance.exports.memory;
  instance.exports._initialize?.();  // the library's static constructors
  return new XmplayerLib(instance.exports);
}

/** Instantiates xmplayer.wasm (its bytes or a compiled module) and returns the library. */
export async function loadXmplayer(wasm) {
  const module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(checkedBytes(wasm));
  const state = { memory: null };
  return libraryOf(await WebAssembly.instantiate(module, systemImports(module, state)), state);
}

/** The same, synchronously: for an AudioWorkletProcessor's constructor, given a compiled module. */
export function loadXmplayerSync(wasm) {
  const module = wasm instanceof WebAssembly.Module ? wasm : new WebAssembly.Module(checkedBytes(wasm));
  const state = { memory: null };
  return libraryOf(new WebAssembly.Instance(module, systemImports(module, state)), state);
}

class XmplayerLib {
  constructor(exports) {
    this.exports = exports;
    this.buffer = null;
    this.records = exports.malloc(RECORD_SCRATCH_BYTES);
    if (!this.records) throw new XmplayerError('out of memory', RESULT_OUT_OF_MEMORY);
    this.version = this.string(exports.xmplayer_version_string());
  }

  // Views on the memory, made again after it grew.
  view() {
    const buffer = this.exports.memory.buffer;
    if (buffer !== this.buffer) {
      this.buffer = buffer;
      this.bytes = new Uint8Array(buffer);
      this.data = new DataView(buffer);
      this.floats = new Float32Array(buffer);
      this.halves = new Uint16Array(buffer);
    }
    return this.data;
  }

  // A terminated string in memory, byte by byte as Latin-1 (the module's names are stored so; the
  // library's own words are ASCII).
  string(address, limit = Infinity) {
    this.view();
    let text = '';
    for (let i = address; i < address + limit && this.bytes[i] !== 0; ++i) text += String.fromCharCode(this.bytes[i]);
    return text;
  }

  resultText(code) {
    return this.string(this.exports.xmplayer_result_text(code));
  }

  // Throws for a negative result; returns it otherwise.
  check(result, what) {
    if (result < RESULT_OK) throw new XmplayerError(`${what}: ${this.resultText(result)}`, result);
    return result;
  }

  /** A new player: `sampleRate` 8000..192000 (44100), `stereo` 'normal' or 'reversed'. */
  createPlayer({ sampleRate = 44100, stereo = 'normal' } = {}) {
    if (!Number.isInteger(sampleRate)) {
      throw new XmplayerError(`createPlayer: the sample rate must be a whole number, not ${sampleRate}`,
                              RESULT_INVALID_ARGUMENT);
    }
    if (!Object.hasOwn(STEREO, stereo)) {
      throw new XmplayerError(`createPlayer: stereo must be 'normal' or 'reversed', not ${stereo}`,
                              RESULT_INVALID_ARGUMENT);
    }
    const settings = this.records;
    this.exports.xmplayer_default_settings(settings);
    const data = this.view();
    data.setInt32(settings + SETTINGS_RATE, sampleRate, true);
    data.setInt32(settings + SETTINGS_FORMAT, FORMAT_F32, true);
    data.setInt32(settings + SETTINGS_STEREO, STEREO[stereo], true);
    const handleOut = settings + SETTINGS_BYTES;
    this.check(this.exports.xmplayer_create(settings, handleOut), `createPlayer at ${sampleRate} Hz`);
    return new Player(this, this.view().getUint32(handleOut, true), sampleRate);
  }
}

class Player {
  constructor(lib, handle, sampleRate) {
    this.lib = lib;
    this.exports = lib.exports;
    this.handle = handle;
    this.sampleRate = sampleRate;
    this.scratch = 0;        // interleaved float frames, in wasm memory
    this.scratchFrames = 0;
  }

  alive() {
    if (!this.handle) throw new XmplayerError('the player has been freed', RESULT_INVALID_ARGUMENT);
    return this.handle;
  }

  /** Loads a module from its bytes; throws XmplayerError with the reason in words. */
  load(bytes) {
    const handle = this.alive();
    const source = isArrayBuffer(bytes) ? new Uint8Array(bytes)
      : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : null;
    if (!source) throw new TypeError('load: expected an ArrayBuffer or a Uint8Array');
    const { exports, lib } = this;
    const copy = exports.malloc(Math.max(source.length, 1));
    if (!copy) throw new XmplayerError('load: out of memory', RESULT_OUT_OF_MEMORY);
    try {
      lib.view();
      lib.bytes.set(source, copy);
      const error = lib.records;
      const result = exports.xmplayer_load_memory_sized(handle, copy, source.length, error, LOAD_ERROR_BYTES);
      if (result === RESULT_LOAD) {
        const text = error + LOAD_ERROR_BYTES;
        exports.xmplayer_error_message_sized(error, LOAD_ERROR_BYTES, text, MESSAGE_BYTES);
        throw new XmplayerError(lib.string(text), result, readLoadError(lib, error));
      }
      lib.check(result, 'load');
    } finally {
      exports.free(copy);
    }
  }

  unload() {
    this.lib.check(this.exports.xmplayer_unload(this.alive()), 'unload');
  }

  get info() {
    const { lib } = this;
    const at = lib.records;
    lib.check(this.exports.xmplayer_get_song_info_sized(this.alive(), at, SONG_INFO_BYTES), 'info');
    const data = lib.view();
    const int = (offset) => data.getInt32(at + offset, true);
    return {
      title: lib.string(at, 21),
      tracker: lib.string(at + 21, 21),
      channels: int(44),
      orders: int(48),
      restartOrder: int(52),
      patterns: int(56),
      instruments: int(60),
      linearFrequencies: int(64) !== 0,
      defaultSpeed: int(68),
      defaultTempo: int(72),
    };
  }

  /** One pass of the selected sub-song: { frames, seconds, rows, timeMs, complete, loopFrame }. */
  get length() {
    const { lib } = this;
    const at = lib.records;
    lib.check(this.exports.xmplayer_get_song_length_sized(this.alive(), at, SONG_LENGTH_BYTES), 'length');
    const data = lib.view();
    return {
      frames: Number(data.getBigInt64(at, true)),
      seconds: data.getFloat64(at + 8, true),
      rows: data.getInt32(at + 16, true),
      timeMs: data.getInt32(at + 20, true),
      complete: data.getInt32(at + 24, true) !== 0,
      loopFrame: Number(data.getBigInt64(at + 32, true)),
    };
  }

  get subsongs() {
    const { lib } = this;
    const at = lib.records;
    const count = lib.check(this.exports.xmplayer_get_subsongs_sized(this.alive(), at, MAX_SUBSONGS, SUBSONG_BYTES), 'subsongs');
    const data = lib.view();
    const list = [];
    for (let i = 0; i < Math.min(count, MAX_SUBSONGS); ++i) {
      const entry = at + i * SUBSONG_BYTES;
      list.push({
        startOrder: data.getInt32(entry, true),
        frames: Number(data.getBigInt64(entry + 8, true)),
        seconds: data.getFloat64(entry + 16, true),
        complete: data.getInt32(entry + 24, true) !== 0,
      });
    }
    return list;
  }

  /** The sub-song playing, 0 until another is selected. */
  get subsong() {
    return this.exports.xmplayer_get_subsong(this.alive());
  }

  selectSubsong(index) {
    this.lib.check(this.exports.xmplayer_select_subsong(this.alive(), index), `selectSubsong(${index})`);
  }

  // Renders up to `frames` frames into the scratch buffer; returns the frames written.
  renderScratch(frames) {
    const handle = this.alive();
    if (frames > this.scratchFrames) {
      const grown = this.exports.malloc(frames * 8);
      if (!grown) throw new XmplayerError('render: out of memory', RESULT_OUT_OF_MEMORY);
      this.exports.free(this.scratch);
      this.scratch = grown;
      this.scratchFrames = frames;
    }
    return this.lib.check(this.exports.xmplayer_render(handle, this.scratch, frames * 8, frames), 'render');
  }

  /**
   * Fills `out` (Float32Array or Int16Array of 2 * n values, left and right) with the next frames; returns
   * the frames written, fewer than n only at the song's end. Floats are on a scale of 1.0 = 32768 in 16-bit
   * terms; 16-bit values are those of the library's 16-bit output.
   */
  renderInterleaved(out) {
    if (!(out instanceof Float32Array || out instanceof Int16Array))
      throw new TypeError('renderInterleaved: expected a Float32Array or an Int16Array');
    const frames = out.length >> 1;
    if (frames === 0) return 0;
    const written = this.renderScratch(frames);
    this.lib.view();
    const floats = this.lib.floats;
    const from = this.scratch >> 2;
    // Copied value by value: a subarray view would be an object made on every call.
    if (out instanceof Float32Array) {
      for (let i = 0; i < 2 * written; ++i) out[i] = floats[from + i];
    } else {
      for (let i = 0; i < 2 * written; ++i) out[i] = toPcm16(floats[from + i]);
    }
    return written;
  }

  /** Fills two Float32Arrays of n values each (an AudioWorklet's outputs); returns the frames written. */
  renderPlanar(left, right) {
    const frames = Math.min(left.length, right.length);
    if (frames === 0) return 0;
    const written = this.renderScratch(frames);
    this.lib.view();
    const floats = this.lib.floats;
    let from = this.scratch >> 2;
    for (let i = 0; i < written; ++i, from += 2) {
      left[i] = floats[from];
      right[i] = floats[from + 1];
    }
    return written;
  }

  /** Starts the selected sub-song over from its start. */
  restart() {
    this.lib.check(this.exports.xmplayer_restart(this.alive()), 'restart');
  }

  /**
   * Makes every later seek inside the selected sub-song's pass cheap (under a millisecond) by moving over
   * the pass once now, without mixing; call it once after loading where a seek bar is offered.
   */
  prepareSeeking() {
    this.lib.check(this.exports.xmplayer_prepare_seeking(this.alive()), 'prepareSeeking');
  }

  seekSeconds(seconds) {
    this.lib.check(this.exports.xmplayer_seek_seconds(this.alive(), seconds), `seekSeconds(${seconds})`);
  }

  /** Exact: the next frame rendered is frame `frame` of a render from the sub-song's start. */
  seekFrame(frame) {
    if (!Number.isInteger(frame)) throw new XmplayerError(`seekFrame(${frame}): not a whole frame`, RESULT_INVALID_ARGUMENT);
    this.lib.check(this.exports.xmplayer_seek_frame(this.alive(), BigInt(frame)), `seekFrame(${frame})`);
  }

  seekOrder(order, row = 0) {
    this.lib.check(this.exports.xmplayer_seek_order(this.alive(), order, row), `seekOrder(${order}, ${row})`);
  }

  /** -1 for ever (the default), 0 once, n: once and n more times. */
  setRepeat(count) {
    this.lib.check(this.exports.xmplayer_set_repeat(this.alive(), count), `setRepeat(${count})`);
  }

  setGain(gain) {
    this.lib.check(this.exports.xmplayer_set_gain(this.alive(), gain), `setGain(${gain})`);
  }

  fadeOut(seconds, endSong = true) {
    this.lib.check(this.exports.xmplayer_fade_out(this.alive(), seconds, endSong ? 1 : 0), `fadeOut(${seconds})`);
  }

  mute(channel, on = true) {
    this.lib.check(this.exports.xmplayer_mute_channel(this.alive(), channel, on ? 1 : 0), `mute(${channel})`);
  }

  solo(channel) {
    this.lib.check(this.exports.xmplayer_solo_channel(this.alive(), channel), `solo(${channel})`);
  }

  unmuteAll() {
    this.lib.check(this.exports.xmplayer_set_muted_channels(this.alive(), 0), 'unmuteAll');
  }

  /** Bit i set: channel i muted. */
  get mutedChannels() {
    return this.exports.xmplayer_get_muted_channels(this.alive()) >>> 0;
  }

  /** Where the last rendered block was: { order, row, timeMs, frame }. */
  get position() {
    const { lib } = this;
    const at = lib.records;
    lib.check(this.exports.xmplayer_get_position_sized(this.alive(), at, POSITION_BYTES), 'position');
    const data = lib.view();
    return {
      order: data.getInt32(at, true),
      row: data.getInt32(at + 4, true),
      timeMs: data.getInt32(at + 8, true),
      frame: Number(data.getBigInt64(at + 16, true)),
    };
  }

  /**
   * How loud each channel was in the last rendered block, 0..32767: into `out` (a Uint16Array, which
   * then allocates nothing) or a new array of the song's channel count.
   */
  channelLevels(out = null) {
    const { lib } = this;
    const at = lib.records;
    const channels = lib.check(this.exports.xmplayer_get_channel_levels(this.alive(), at, CHANNEL_COUNT),
                               'channelLevels');
    lib.view();
    const first = at >> 1;
    if (!out) return lib.halves.slice(first, first + channels);
    const count = Math.min(out.length, channels);
    for (let i = 0; i < count; ++i) out[i] = lib.halves[first + i];
    return out;
  }

  get hasEnded() {
    return this.exports.xmplayer_has_ended(this.alive()) === 1;
  }

  /** Releases the player and its song; the player cannot be used afterwards. */
  free() {
    if (!this.handle) return;
    this.exports.xmplayer_destroy(this.handle);
    this.exports.free(this.scratch);
    this.handle = 0;
    this.scratch = 0;
    this.scratchFrames = 0;
  }
}

// The library's 16-bit conversion of a float output value: times 32768 (exact), rounded to nearest with
// ties to even, limited to -32768..32767; a NaN gives -32768 as in the library.
function toPcm16(value) {
  const scaled = value * 32768;
  if (!(scaled > -32768)) return -32768;
  if (scaled >= 32767) return 32767;
  let rounded = Math.round(scaled);  // ties go up here
  if (rounded - scaled === 0.5 && (rounded & 1) !== 0) rounded -= 1;
  return rounded;
}

function readLoadError(lib, at) {
  const data = lib.view();
  return {
    code: data.getInt32(at, true),
    item: lib.string(data.getUint32(at + 4, true)),
    pattern: data.getInt32(at + 8, true),
    instrument: data.getInt32(at + 12, true),
    sample: data.getInt32(at + 16, true),
    offset: Number(data.getBigInt64(at + 24, true)),
    value: Number(data.getBigInt64(at + 32, true)),
    streamSize: Number(data.getBigInt64(at + 40, true)),
  };
}
