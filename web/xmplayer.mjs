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
// call asks for more frames than any call before it. Channels, orders, rows, patterns, instruments and
// samples count from 0 (the patterns' cells name instruments from 1, as the file does).
//
// What the module holds reads through a Module: lib.loadModule(bytes) loads one of your own (free it),
// player.module is a view of the one the player plays.

const RESULT_OK = 0;
const RESULT_INVALID_ARGUMENT = -1;
const RESULT_OUT_OF_MEMORY = -4;
const RESULT_LOAD = -5;

const FORMAT_F32 = 1;
const STEREO = { normal: 0, reversed: 1 };
// xmplayer_interpolation by name.
const INTERPOLATIONS = { linear: 0, nearest: 1, cubic: 2, sinc: 3 };
const RATE_MIN = 8000;
const RATE_MAX = 192000;
const SEPARATION_MAX = 200;  // percent
const FACTOR_MIN = 0.25;
const FACTOR_MAX = 4;
const CHANNEL_COUNT = 32;
const MAX_SUBSONGS = 256;
const EXTRA_CHANNELS_MAX = 32;
const CUE_NONE = -1;
const CUE_EFFECT_MAX = 35;  // effects 0-9, then A = 10 .. Z = 35
const EVENT_CAPACITY_MIN = 16;
const EVENT_CAPACITY_MAX = 65536;
const EVENT_CAPACITY_DEFAULT = 1024;
const NOTE_MAX = 96;
// xmplayer_queue_jump's `when` for the two names; a positive number counts rows.
const JUMP_WHEN = { 'next-row': 0, 'pattern-end': -1 };
// xmplayer_event_type by number.
const EVENT_TYPES = ['row', 'pattern', 'jump', 'loop', 'end', 'cue'];

// Byte offsets and sizes of the interface's records as the wasm32 build lays them out (web/layout_check.c
// holds the build to them); the calls that fill a record are given its size.
const SETTINGS_BYTES = 64;
const SETTINGS_RATE = 4;
const SETTINGS_FORMAT = 8;
const SETTINGS_STEREO = 12;
const SETTINGS_INTERPOLATION = 24;
const SETTINGS_SEPARATION = 28;
const SETTINGS_TEMPO = 32;
const SETTINGS_PITCH = 40;
const SETTINGS_EXTRA_CHANNELS = 48;
const SETTINGS_CUE_EFFECT = 52;
const SETTINGS_EVENT_CAPACITY = 56;
const LOAD_ERROR_BYTES = 48;
const SONG_INFO_BYTES = 76;
const SONG_LENGTH_BYTES = 40;
const SUBSONG_BYTES = 32;
const POSITION_BYTES = 48;
const CHANNEL_STATE_BYTES = 48;
const ROW_START_BYTES = 16;
const EVENT_BYTES = 32;
const CELL_BYTES = 5;
const ENVELOPE_BYTES = 116;
const ENVELOPE_POINTS_AT = 20;  // the points' offset in the record
const ENVELOPE_MAX_POINTS = 12;
const INSTRUMENT_BYTES = 376;
const INSTRUMENT_NOTE_SAMPLES = 28;
const INSTRUMENT_VOLUME_ENVELOPE = 124;
const INSTRUMENT_PANNING_ENVELOPE = INSTRUMENT_VOLUME_ENVELOPE + ENVELOPE_BYTES;
const INSTRUMENT_VIBRATO = INSTRUMENT_PANNING_ENVELOPE + ENVELOPE_BYTES;
const SAMPLE_BYTES = 60;
const NOTES = 96;
const MAX_ORDERS = 256;
const MESSAGE_BYTES = 512;
const LOADED_MODULE = LOAD_ERROR_BYTES + MESSAGE_BYTES;  // where a module load leaves the handle
// One scratch area per library for the records the calls fill; the subsong table is the largest.
const RECORD_SCRATCH_BYTES = Math.max(MAX_SUBSONGS * SUBSONG_BYTES, LOADED_MODULE + 4);
const SCRATCH_ROW_STARTS = Math.floor(RECORD_SCRATCH_BYTES / ROW_START_BYTES);
const SCRATCH_EVENTS = Math.floor(RECORD_SCRATCH_BYTES / EVENT_BYTES);

const ENVELOPE_ON = 1;
const ENVELOPE_SUSTAIN = 2;
const ENVELOPE_LOOP = 4;
const LOOP_TYPES = ['none', 'forward', 'pingpong'];
// The mixer paths by the numbers xmplayer_wasm_mixer_path() returns (MixerPath in player/mixer.h).
const MIXER_PATHS = ['reference', 'baseline', 'avx2', 'avx512', 'wasm-simd'];

/** When a queued jump is taken (Player.queueJump): at the end of the row playing, or of the pattern playing. */
export const JUMP_NEXT_ROW = 'next-row';
export const JUMP_PATTERN_END = 'pattern-end';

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
    this.mixerPath = MIXER_PATHS[exports.xmplayer_wasm_mixer_path?.()] ?? 'unknown';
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

  /**
   * A new player: `sampleRate` 8000..192000 (44100), `stereo` 'normal' or 'reversed', and the render
   * settings (see checkRenderSettings): `interpolation` ('linear'), `separation` (100), `tempo` and
   * `pitch` (1); and for music that follows a game (see checkGameSettings): `extraChannels` (0),
   * `cueEffect` (none) and `eventCapacity` (1024).
   */
  createPlayer({ sampleRate = 44100, stereo = 'normal', interpolation = 'linear', separation = 100, tempo = 1,
                 pitch = 1, extraChannels = 0, cueEffect = null, eventCapacity = EVENT_CAPACITY_DEFAULT } = {}) {
    if (!Number.isInteger(sampleRate)) {
      throw new XmplayerError(`createPlayer: the sample rate must be a whole number, not ${sampleRate}`,
                              RESULT_INVALID_ARGUMENT);
    }
    if (!Object.hasOwn(STEREO, stereo)) {
      throw new XmplayerError(`createPlayer: stereo must be 'normal' or 'reversed', not ${stereo}`,
                              RESULT_INVALID_ARGUMENT);
    }
    checkRenderSettings({ interpolation, separation, tempo, pitch }, 'createPlayer');
    checkGameSettings({ extraChannels, cueEffect, eventCapacity }, 'createPlayer');
    const settings = this.records;
    this.exports.xmplayer_default_settings_sized(settings, SETTINGS_BYTES);
    const data = this.view();
    data.setInt32(settings + SETTINGS_RATE, sampleRate, true);
    data.setInt32(settings + SETTINGS_FORMAT, FORMAT_F32, true);
    data.setInt32(settings + SETTINGS_STEREO, STEREO[stereo], true);
    data.setInt32(settings + SETTINGS_INTERPOLATION, INTERPOLATIONS[interpolation], true);
    data.setInt32(settings + SETTINGS_SEPARATION, separation, true);
    data.setFloat64(settings + SETTINGS_TEMPO, tempo, true);
    data.setFloat64(settings + SETTINGS_PITCH, pitch, true);
    data.setInt32(settings + SETTINGS_EXTRA_CHANNELS, extraChannels, true);
    data.setInt32(settings + SETTINGS_CUE_EFFECT, cueEffectNumber(cueEffect), true);
    data.setInt32(settings + SETTINGS_EVENT_CAPACITY, eventCapacity, true);
    const handleOut = settings + SETTINGS_BYTES;
    this.check(this.exports.xmplayer_create(settings, handleOut), `createPlayer at ${sampleRate} Hz`);
    return new Player(this, this.view().getUint32(handleOut, true), sampleRate);
  }

  /** A module of your own from its bytes, for reading or for players (setModule); free it when done. */
  loadModule(bytes) {
    const handleOut = this.records + LOADED_MODULE;
    this.loadBytes(bytes, 'loadModule', (data, size, error) =>
      this.exports.xmplayer_module_load_memory_sized(data, size, handleOut, error, LOAD_ERROR_BYTES));
    return new Module(this, this.view().getUint32(handleOut, true), true);
  }

  // Runs use(address) on `bytes` bytes of wasm memory, freed afterwards.
  withScratch(bytes, what, use) {
    const address = this.exports.malloc(Math.max(bytes, 1));
    if (!address) throw new XmplayerError(`${what}: out of memory`, RESULT_OUT_OF_MEMORY);
    try {
      return use(address);
    } finally {
      this.exports.free(address);
    }
  }

  // Copies a module's bytes into wasm memory for load(data, size, error), which returns an
  // xmplayer_result; a refused module throws with the library's words and the load error's details.
  loadBytes(bytes, what, load) {
    const source = isArrayBuffer(bytes) ? new Uint8Array(bytes)
      : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : null;
    if (!source) throw new TypeError(`${what}: expected an ArrayBuffer or a Uint8Array`);
    this.withScratch(source.length, what, (copy) => {
      this.view();
      this.bytes.set(source, copy);
      const error = this.records;
      const result = load(copy, source.length, error);
      if (result === RESULT_LOAD) {
        const text = error + LOAD_ERROR_BYTES;
        this.exports.xmplayer_error_message_sized(error, LOAD_ERROR_BYTES, text, MESSAGE_BYTES);
        throw new XmplayerError(this.string(text), result, readLoadError(this, error));
      }
      this.check(result, what);
    });
  }
}

// A whole number for an index or a count; anything else is a RangeError rather than the nearest integer
// the wasm call would make of it.
function wholeNumber(value, what) {
  if (!Number.isInteger(value) || value < -0x80000000 || value > 0x7fffffff)
    throw new RangeError(`${what}: ${value} is not a whole number in range`);
  return value;
}

function checkInterpolation(name, what) {
  if (typeof name !== 'string' || !Object.hasOwn(INTERPOLATIONS, name)) {
    throw new RangeError(`${what}: the interpolation is one of ${Object.keys(INTERPOLATIONS).join(', ')}, not ${name}`);
  }
}

function checkSeparation(percent, what) {
  if (!Number.isInteger(percent) || percent < 0 || percent > SEPARATION_MAX)
    throw new RangeError(`${what}: the separation is a whole percent 0..${SEPARATION_MAX}, not ${percent}`);
}

// A tempo or pitch factor; NaN fails both comparisons and is refused.
function checkFactor(factor, name, what) {
  if (typeof factor !== 'number' || !(factor >= FACTOR_MIN && factor <= FACTOR_MAX))
    throw new RangeError(`${what}: the ${name} factor is ${FACTOR_MIN}..${FACTOR_MAX}, not ${factor}`);
}

/**
 * Throws the RangeError createPlayer would for render settings out of range, naming the range or the
 * choices: `interpolation` one of 'linear', 'nearest', 'cubic', 'sinc'; `separation` a whole percent
 * 0..200 (0 mono, 100 as the song pans, 200 twice as wide); `tempo` and `pitch` factors 0.25..4. Settings
 * left out are not checked.
 */
export function checkRenderSettings({ interpolation, separation, tempo, pitch } = {}, what = 'render settings') {
  if (interpolation !== undefined) checkInterpolation(interpolation, what);
  if (separation !== undefined) checkSeparation(separation, what);
  if (tempo !== undefined) checkFactor(tempo, 'tempo', what);
  if (pitch !== undefined) checkFactor(pitch, 'pitch', what);
}

// The effect number of a cue effect given as a number 0..35 or as the character the patterns show ('0'..'9',
// 'A'..'Z'); null or undefined is none.
function cueEffectNumber(effect) {
  if (effect === null || effect === undefined) return CUE_NONE;
  if (typeof effect === 'string' && /^[0-9A-Za-z]$/.test(effect)) return parseInt(effect, 36);
  return effect;
}

/**
 * Throws the RangeError createPlayer would for the settings of music that follows a game: `extraChannels`
 * a whole 0..32 (channels beside the song's for playNote), `cueEffect` the effect whose cells are
 * reported as 'cue' events (a number 0..35 or its character '0'..'9', 'A'..'Z'; null for none),
 * `eventCapacity` a whole 16..65536 (events kept until polled). Settings left out are not checked.
 */
export function checkGameSettings({ extraChannels, cueEffect = null, eventCapacity } = {}, what = 'game settings') {
  if (extraChannels !== undefined && !(Number.isInteger(extraChannels) && extraChannels >= 0 &&
                                       extraChannels <= EXTRA_CHANNELS_MAX))
    throw new RangeError(`${what}: extraChannels is a whole 0..${EXTRA_CHANNELS_MAX}, not ${extraChannels}`);
  const cue = cueEffectNumber(cueEffect);
  if (!(cue === CUE_NONE || (Number.isInteger(cue) && cue >= 0 && cue <= CUE_EFFECT_MAX)))
    throw new RangeError(`${what}: cueEffect is an effect 0..${CUE_EFFECT_MAX} or one of '0'..'9', 'A'..'Z' (or null), not ${cueEffect}`);
  if (eventCapacity !== undefined && !(Number.isInteger(eventCapacity) && eventCapacity >= EVENT_CAPACITY_MIN &&
                                       eventCapacity <= EVENT_CAPACITY_MAX))
    throw new RangeError(`${what}: eventCapacity is a whole ${EVENT_CAPACITY_MIN}..${EVENT_CAPACITY_MAX}, not ${eventCapacity}`);
}

// A number within [low, high] (NaN fails both comparisons and is refused).
function checkBetween(value, low, high, name, what) {
  if (typeof value !== 'number' || !(value >= low && value <= high))
    throw new RangeError(`${what}: the ${name} is ${low}..${high}, not ${value}`);
}

// A whole number `first`..`first + count - 1`: an index of something the song has `count` of.
function checkIndex(value, first, count, name, what) {
  if (count <= 0 && Number.isInteger(value)) throw new RangeError(`${what}: the song has no ${name}`);
  if (!Number.isInteger(value) || value < first || value >= first + count)
    throw new RangeError(`${what}: the ${name} is a whole ${first}..${first + count - 1}, not ${value}`);
}

// xmplayer_queue_jump's `when` from a name or a positive number of rows.
function jumpWhen(when, what) {
  if (typeof when === 'string' && Object.hasOwn(JUMP_WHEN, when)) return JUMP_WHEN[when];
  if (Number.isInteger(when) && when >= 1 && when <= 0x7fffffff) return when;
  throw new RangeError(`${what}: when is 'next-row', 'pattern-end' or a whole number of rows 1..${0x7fffffff}, not ${when}`);
}

/**
 * A loaded module, read-only: what the file holds, as stored. Numbers the module does not have throw a
 * RangeError; the library's other errors an XmplayerError.
 */
class Module {
  constructor(lib, handle, owned) {
    this.lib = lib;
    this.exports = lib.exports;
    this.handle = handle;
    this.owned = owned;  // false: a player's module, seen through player.module
  }

  alive() {
    if (this.handle) return this.handle;
    throw new XmplayerError(this.owned ? 'the module has been freed' : 'the player no longer plays this module',
                            RESULT_INVALID_ARGUMENT);
  }

  // A reading call's result: a refused number is a RangeError, as the module itself is known to be good.
  checkRead(result, what) {
    if (result === RESULT_INVALID_ARGUMENT) throw new RangeError(`${what}: the module has no such item`);
    return this.lib.check(result, what);
  }

  get info() {
    return readSongInfo(this.lib, (at) => this.exports.xmplayer_module_get_info_sized(this.alive(), at, SONG_INFO_BYTES));
  }

  /** The pattern each order plays. */
  get orders() {
    const { lib } = this;
    const at = lib.records;
    const count = lib.check(this.exports.xmplayer_module_get_orders(this.alive(), at, MAX_ORDERS), 'orders');
    lib.view();
    return Array.from(lib.bytes.subarray(at, at + Math.min(count, MAX_ORDERS)));
  }

  patternRows(pattern) {
    wholeNumber(pattern, 'patternRows');
    return this.checkRead(this.exports.xmplayer_module_get_pattern_rows(this.alive(), pattern),
                          `patternRows(${pattern})`);
  }

  /**
   * The cells of rows [firstRow, firstRow + rowCount), row by row, channel by channel, five bytes each:
   * note, instrument, volume, effect, param.
   */
  patternCells(pattern, firstRow = 0, rowCount = this.patternRows(pattern) - firstRow) {
    const what = `patternCells(${pattern}, ${firstRow}, ${rowCount})`;
    wholeNumber(pattern, what);
    wholeNumber(firstRow, what);
    wholeNumber(rowCount, what);
    const handle = this.alive();
    const cells = Math.max(0, rowCount) * this.info.channels;
    const { lib } = this;
    return lib.withScratch(cells * CELL_BYTES, what, (at) => {
      const count = this.checkRead(this.exports.xmplayer_module_get_pattern_cells(handle, pattern, firstRow, rowCount,
                                                                                  at, cells), what);
      lib.view();
      return lib.bytes.slice(at, at + count * CELL_BYTES);
    });
  }

  /** Instrument `index`, from 0 (the patterns name it index + 1). */
  instrument(index) {
    const what = `instrument(${index})`;
    wholeNumber(index, what);
    const { lib } = this;
    const at = lib.records;
    this.checkRead(this.exports.xmplayer_module_get_instrument_sized(this.alive(), index, at, INSTRUMENT_BYTES), what);
    const data = lib.view();
    const int = (offset) => data.getInt32(at + offset, true);
    return {
      name: lib.string(at, 23),
      samples: int(24),
      noteSamples: lib.bytes.slice(at + INSTRUMENT_NOTE_SAMPLES, at + INSTRUMENT_NOTE_SAMPLES + NOTES),
      volumeEnvelope: readEnvelope(data, at + INSTRUMENT_VOLUME_ENVELOPE),
      panningEnvelope: readEnvelope(data, at + INSTRUMENT_PANNING_ENVELOPE),
      vibrato: {
        type: int(INSTRUMENT_VIBRATO),
        sweep: int(INSTRUMENT_VIBRATO + 4),
        depth: int(INSTRUMENT_VIBRATO + 8),
        rate: int(INSTRUMENT_VIBRATO + 12),
      },
      fadeout: int(INSTRUMENT_VIBRATO + 16),
    };
  }

  /** Sample slot `sample` (from 0) of instrument `instrument` (from 0). */
  sample(instrument, sample) {
    const what = `sample(${instrument}, ${sample})`;
    wholeNumber(instrument, what);
    wholeNumber(sample, what);
    const { lib } = this;
    const at = lib.records;
    this.checkRead(this.exports.xmplayer_module_get_sample_sized(this.alive(), instrument, sample, at, SAMPLE_BYTES),
                   what);
    const data = lib.view();
    const int = (offset) => data.getInt32(at + offset, true);
    return {
      name: lib.string(at, 23),
      frames: int(24),
      loop: LOOP_TYPES[int(28)] ?? 'none',
      loopStart: int(32),
      loopLength: int(36),
      bits: int(40),
      volume: int(44),
      panning: int(48),
      finetune: int(52),
      relativeNote: int(56),
    };
  }

  /** The sample's frames [first, first + count) as decoded, -1.0 .. 1.0; cut at the sample's end. */
  sampleFrames(instrument, sample, first = 0, count = undefined) {
    return this.readFrames(instrument, sample, first, count, Float32Array, 'xmplayer_module_get_sample_frames_f32');
  }

  /** The same as 16-bit values (8-bit samples scaled to 16 bits). */
  sampleFramesInt16(instrument, sample, first = 0, count = undefined) {
    return this.readFrames(instrument, sample, first, count, Int16Array, 'xmplayer_module_get_sample_frames_s16');
  }

  readFrames(instrument, sample, first, count, Type, call) {
    const what = `${Type === Float32Array ? 'sampleFrames' : 'sampleFramesInt16'}(${instrument}, ${sample}, ${first})`;
    const frames = this.sample(instrument, sample).frames;
    wholeNumber(first, what);
    if (first < 0) throw new RangeError(`${what}: the first frame is below 0`);
    const wanted = wholeNumber(count ?? frames - first, what);
    if (wanted < 0) throw new RangeError(`${what}: the count is below 0`);
    // Only what the sample has is read, so a large count asks for no more memory than that.
    const length = Math.min(wanted, Math.max(0, frames - first));
    const { lib } = this;
    return lib.withScratch(length * Type.BYTES_PER_ELEMENT, what, (at) => {
      const read = this.checkRead(this.exports[call](this.alive(), instrument, sample, first, at, length), what);
      lib.view();
      return new Type(lib.bytes.buffer.slice(at, at + read * Type.BYTES_PER_ELEMENT));
    });
  }

  /** Releases your reference (a player that plays the module keeps its own); a player's view has none. */
  free() {
    if (this.owned && this.handle) this.exports.xmplayer_module_release(this.handle);
    this.handle = 0;
  }
}

class Player {
  constructor(lib, handle, sampleRate) {
    this.lib = lib;
    this.exports = lib.exports;
    this.handle = handle;
    this.sampleRate = sampleRate;
    this.scratch = 0;        // float frames, in wasm memory: interleaved, or the left then the right values
    this.scratchFrames = 0;
    this.scratchViews = null;
    this.moduleView = null;
  }

  alive() {
    if (!this.handle) throw new XmplayerError('the player has been freed', RESULT_INVALID_ARGUMENT);
    return this.handle;
  }

  /** Loads a module from its bytes; throws XmplayerError with the reason in words. */
  load(bytes) {
    const handle = this.alive();
    this.forgetModule();
    this.lib.loadBytes(bytes, 'load', (data, size, error) =>
      this.exports.xmplayer_load_memory_sized(handle, data, size, error, LOAD_ERROR_BYTES));
  }

  /** Plays `module` (a lib.loadModule one) from its start, with a reference of the player's own. */
  setModule(module) {
    if (!(module instanceof Module) || module.lib !== this.lib)
      throw new TypeError('setModule: expected a Module of this library');
    const handle = this.alive();
    const given = module.alive();
    this.forgetModule();
    this.lib.check(this.exports.xmplayer_set_module(handle, given), 'setModule');
  }

  /** The module the player plays, as a view that lives until the player loads, unloads or is freed; null without one. */
  get module() {
    const found = this.exports.xmplayer_get_module(this.alive());
    if (!found) return null;
    if (this.moduleView?.handle !== found) this.moduleView = new Module(this.lib, found, false);
    return this.moduleView;
  }

  // The view of the module the player played ends with it.
  forgetModule() {
    if (this.moduleView) this.moduleView.handle = 0;
    this.moduleView = null;
  }

  unload() {
    const handle = this.alive();
    this.forgetModule();
    this.lib.check(this.exports.xmplayer_unload(handle), 'unload');
  }

  get info() {
    return readSongInfo(this.lib, (at) => this.exports.xmplayer_get_song_info_sized(this.alive(), at, SONG_INFO_BYTES));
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

  // A scratch buffer in wasm memory for `frames` float frames, grown when a call asks for more frames than
  // any call before it; returns its address.
  scratchFor(frames) {
    if (frames > this.scratchFrames) {
      const grown = this.exports.malloc(frames * 8);
      if (!grown) throw new XmplayerError('render: out of memory', RESULT_OUT_OF_MEMORY);
      this.exports.free(this.scratch);
      this.scratch = grown;
      this.scratchFrames = frames;
    }
    return this.scratch;
  }

  // Views of the scratch buffer's first `frames` frames, interleaved and as two planes, made again only when
  // the memory grew, the buffer moved or the count changed: a host that asks for the same count every call
  // (an AudioWorklet's 128 frames) copies out with typed arrays' set() and allocates nothing.
  viewsOf(frames) {
    const buffer = this.exports.memory.buffer;
    const views = this.scratchViews;
    if (views && views.buffer === buffer && views.at === this.scratch && views.frames === frames) return views;
    this.scratchViews = {
      buffer, at: this.scratch, frames,
      interleaved: new Float32Array(buffer, this.scratch, 2 * frames),
      left: new Float32Array(buffer, this.scratch, frames),
      right: new Float32Array(buffer, this.scratch + 4 * frames, frames),
    };
    return this.scratchViews;
  }

  // Renders up to `frames` frames into the scratch buffer, interleaved; returns the frames written.
  renderScratch(frames) {
    const at = this.scratchFor(frames);
    return this.lib.check(this.exports.xmplayer_render(this.alive(), at, frames * 8, frames), 'render');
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
    // After the render, which may have grown the memory.
    const { interleaved } = this.viewsOf(frames);
    if (out instanceof Float32Array && written === frames) {
      out.set(interleaved);
    } else if (out instanceof Float32Array) {
      for (let i = 0; i < 2 * written; ++i) out[i] = interleaved[i];  // the song's end: no view made for it
    } else {
      for (let i = 0; i < 2 * written; ++i) out[i] = toPcm16(interleaved[i]);
    }
    return written;
  }

  /** Fills two Float32Arrays of n values each (an AudioWorklet's outputs); returns the frames written. */
  renderPlanar(left, right) {
    if (!isFloat32Array(left) || !isFloat32Array(right)) throw new TypeError('renderPlanar: expected two Float32Arrays');
    const frames = Math.min(left.length, right.length);
    if (frames === 0) return 0;
    const at = this.scratchFor(frames);
    const written = this.lib.check(this.exports.xmplayer_render_planar(this.alive(), at, at + 4 * frames, frames),
                                   'renderPlanar');
    const views = this.viewsOf(frames);
    if (written === frames) {
      left.set(views.left);
      right.set(views.right);
    } else {
      for (let i = 0; i < written; ++i) {
        left[i] = views.left[i];
        right[i] = views.right[i];
      }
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

  /**
   * The render settings as the player has them now, read from the library: { sampleRate, stereo,
   * interpolation, separation, tempo, pitch }, and those it was created with for music that follows a
   * game: { extraChannels, cueEffect (the effect's number, or null), eventCapacity }.
   */
  get settings() {
    const { lib } = this;
    const at = lib.records;
    lib.check(this.exports.xmplayer_get_settings_sized(this.alive(), at, SETTINGS_BYTES), 'settings');
    const data = lib.view();
    const int = (offset) => data.getInt32(at + offset, true);
    const nameOf = (table, value) => Object.keys(table).find((name) => table[name] === value);
    return {
      sampleRate: int(SETTINGS_RATE),
      stereo: nameOf(STEREO, int(SETTINGS_STEREO)),
      interpolation: nameOf(INTERPOLATIONS, int(SETTINGS_INTERPOLATION)),
      separation: int(SETTINGS_SEPARATION),
      tempo: data.getFloat64(at + SETTINGS_TEMPO, true),
      pitch: data.getFloat64(at + SETTINGS_PITCH, true),
      extraChannels: int(SETTINGS_EXTRA_CHANNELS),
      cueEffect: int(SETTINGS_CUE_EFFECT) === CUE_NONE ? null : int(SETTINGS_CUE_EFFECT),
      eventCapacity: int(SETTINGS_EVENT_CAPACITY),
    };
  }

  // The render settings act from the next block the library renders (within 20 ms of music) and stay
  // with the player across loads; a value out of range throws a RangeError and changes nothing.

  /** 'linear' (the default), 'nearest', 'cubic' or 'sinc'. */
  setInterpolation(name) {
    const what = `setInterpolation(${name})`;
    checkInterpolation(name, what);
    this.lib.check(this.exports.xmplayer_set_interpolation(this.alive(), INTERPOLATIONS[name]), what);
  }

  /** Stereo separation, a whole percent 0..200: 0 mono, 100 (the default) as the song pans it. */
  setSeparation(percent) {
    const what = `setSeparation(${percent})`;
    checkSeparation(percent, what);
    this.lib.check(this.exports.xmplayer_set_separation(this.alive(), percent), what);
  }

  /** The tempo alone, 0.25..4 (1): 2 plays the music twice as fast at the same pitch; lengths follow it. */
  setTempo(factor) {
    const what = `setTempo(${factor})`;
    checkFactor(factor, 'tempo', what);
    this.lib.check(this.exports.xmplayer_set_tempo_factor(this.alive(), factor), what);
  }

  /** The pitch alone, 0.25..4 (1): 2 plays an octave higher at the same tempo. */
  setPitch(factor) {
    const what = `setPitch(${factor})`;
    checkFactor(factor, 'pitch', what);
    this.lib.check(this.exports.xmplayer_set_pitch_factor(this.alive(), factor), what);
  }

  /**
   * The output rate, a whole 8000..192000: the song goes on from the next frame at the new rate, and
   * frames (positions, lengths, seeks) count at it from then on.
   */
  setSampleRate(rate) {
    const what = `setSampleRate(${rate})`;
    if (!Number.isInteger(rate) || rate < RATE_MIN || rate > RATE_MAX)
      throw new RangeError(`${what}: the rate is a whole ${RATE_MIN}..${RATE_MAX} Hz`);
    const result = this.exports.xmplayer_set_rate(this.alive(), rate);
    // Out of memory for the new rate's buffers still changes the rate (the song starts over).
    if (result === RESULT_OK || result === RESULT_OUT_OF_MEMORY) this.sampleRate = rate;
    this.lib.check(result, what);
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

  /**
   * Where the last rendered block was: { order, row, pattern, speed, tempo, tick, frame, seconds, timeMs }
   * (frame at the block's end, seconds = frame / rate; timeMs is the song's own clock, a little slow).
   */
  get position() {
    const { lib } = this;
    const at = lib.records;
    lib.check(this.exports.xmplayer_get_position_sized(this.alive(), at, POSITION_BYTES), 'position');
    const data = lib.view();
    const int = (offset) => data.getInt32(at + offset, true);
    return {
      order: int(0),
      row: int(4),
      timeMs: int(8),
      frame: readInt64(data, at + 16),
      pattern: int(24),
      speed: int(28),
      tempo: int(32),
      tick: int(36),
      seconds: data.getFloat64(at + 40, true),
    };
  }

  /**
   * What each channel plays in the last rendered block: into `out` (an array whose objects are filled
   * again, which then allocates nothing once it has them) or a new array.
   */
  channelStates(out = null) {
    const { lib } = this;
    const at = lib.records;
    const channels = lib.check(this.exports.xmplayer_get_channel_states_sized(this.alive(), at, CHANNEL_COUNT,
                                                                              CHANNEL_STATE_BYTES), 'channelStates');
    const data = lib.view();
    const states = out ?? [];
    states.length = Math.min(channels, CHANNEL_COUNT);
    for (let i = 0; i < states.length; ++i) {
      const entry = at + i * CHANNEL_STATE_BYTES;
      const state = states[i] ?? (states[i] = {});
      state.note = data.getInt32(entry, true);
      state.instrument = data.getInt32(entry + 4, true);
      state.sample = data.getInt32(entry + 8, true);
      state.volume = data.getInt32(entry + 12, true);
      state.panning = data.getInt32(entry + 16, true);
      state.effect = data.getInt32(entry + 20, true);
      state.param = data.getInt32(entry + 24, true);
      state.sounding = data.getInt32(entry + 28, true) !== 0;
      state.frequency = data.getFloat64(entry + 32, true);
      state.level = data.getInt32(entry + 40, true);
    }
    return states;
  }

  /** Where every row of one pass of the playing sub-song starts: [{ order, row, frame }], in playing order. */
  rowStarts() {
    const { lib, exports } = this;
    const handle = this.alive();
    const count = lib.check(exports.xmplayer_get_row_starts_sized(handle, 0, 0, ROW_START_BYTES), 'rowStarts');
    return lib.withScratch(count * ROW_START_BYTES, 'rowStarts', (at) => {
      lib.check(exports.xmplayer_get_row_starts_sized(handle, at, count, ROW_START_BYTES), 'rowStarts');
      return readRowStarts(lib, at, count, []);
    });
  }

  /**
   * The rows that started within the frames of the last render call, oldest first: into `out` (an array
   * whose objects are filled again) or a new array.
   */
  renderedRowStarts(out = null) {
    const { lib, exports } = this;
    const handle = this.alive();
    const what = 'renderedRowStarts';
    const count = lib.check(exports.xmplayer_get_rendered_row_starts_sized(handle, lib.records, SCRATCH_ROW_STARTS,
                                                                           ROW_START_BYTES), what);
    if (count <= SCRATCH_ROW_STARTS) return readRowStarts(lib, lib.records, count, out ?? []);
    return lib.withScratch(count * ROW_START_BYTES, what, (at) => {
      lib.check(exports.xmplayer_get_rendered_row_starts_sized(handle, at, count, ROW_START_BYTES), what);
      return readRowStarts(lib, at, count, out ?? []);
    });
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

  // Music that follows a game. Each call needs a song (an XmplayerError without one); a number the song
  // does not have, or one out of its range, throws a RangeError that names the range and changes nothing.
  // The changes are heard from the next block the library renders (a jump from the row it is taken at).

  // The song's counts for checking a call's numbers; null without a song, whose call the library refuses.
  songCounts() {
    const at = this.lib.records;
    if (this.exports.xmplayer_get_song_info_sized(this.alive(), at, SONG_INFO_BYTES) < RESULT_OK) return null;
    const data = this.lib.view();
    return { channels: data.getInt32(at + 44, true), orders: data.getInt32(at + 48, true),
             instruments: data.getInt32(at + 60, true) };
  }

  /**
   * Jumps to `row` of `order` when `when` comes: 'next-row' (the end of the row playing), 'pattern-end'
   * (the default: after the last row the pattern plays) or after that many rows (1 is the next row). The
   * channels play on as they would at a position jump; a new jump replaces the one queued.
   */
  queueJump(order, row = 0, when = JUMP_PATTERN_END) {
    const what = `queueJump(${order}, ${row}, ${when})`;
    const whenNumber = jumpWhen(when, what);
    const counts = this.songCounts();
    if (counts) {
      checkIndex(order, 0, counts.orders, 'order', what);
      checkIndex(row, 0, this.module.patternRows(this.module.orders[order]), 'row', what);
    }
    this.lib.check(this.exports.xmplayer_queue_jump(this.alive(), order, row, whenNumber), what);
  }

  /** Forgets the queued jump, if any. */
  cancelJump() {
    this.lib.check(this.exports.xmplayer_cancel_jump(this.alive()), 'cancelJump');
  }

  /** A channel's volume, 0..1 (1), glided to over a few milliseconds. */
  setChannelVolume(channel, volume) {
    const what = `setChannelVolume(${channel}, ${volume})`;
    checkBetween(volume, 0, 1, 'volume', what);
    const counts = this.songCounts();
    if (counts) checkIndex(channel, 0, counts.channels, 'channel', what);
    this.lib.check(this.exports.xmplayer_set_channel_volume(this.alive(), channel, volume), what);
  }

  /** An offset to a channel's panning, -1 (left) .. 1 (right), 0 by default. */
  setChannelPanning(channel, offset) {
    const what = `setChannelPanning(${channel}, ${offset})`;
    checkBetween(offset, -1, 1, 'panning offset', what);
    const counts = this.songCounts();
    if (counts) checkIndex(channel, 0, counts.channels, 'channel', what);
    this.lib.check(this.exports.xmplayer_set_channel_panning(this.alive(), channel, offset), what);
  }

  /** Instruments from 1, as the patterns name them: a muted one is heard on no channel. */
  muteInstrument(instrument, muted = true) {
    const what = `muteInstrument(${instrument})`;
    const counts = this.songCounts();
    if (counts) checkIndex(instrument, 1, counts.instruments, 'instrument', what);
    this.lib.check(this.exports.xmplayer_mute_instrument(this.alive(), instrument, muted ? 1 : 0), what);
  }

  /**
   * Fades the volume of `channels` (an array of channels, or a mask: bit i for channel i) from where each
   * is to `volume` (0..1) over `seconds` of music; setChannelVolume on one of them ends its fade there.
   */
  fadeChannels(channels, volume, seconds) {
    const what = `fadeChannels(${channels}, ${volume}, ${seconds})`;
    checkBetween(volume, 0, 1, 'volume', what);
    if (typeof seconds !== 'number' || !(seconds >= 0 && seconds < Infinity))
      throw new RangeError(`${what}: the time is 0 seconds or more, not ${seconds}`);
    const counts = this.songCounts();
    const limit = counts ? counts.channels : CHANNEL_COUNT;
    let mask = 0;
    if (Array.isArray(channels)) {
      for (const channel of channels) {
        checkIndex(channel, 0, limit, 'channel', what);
        mask |= 1 << channel;
      }
    } else {
      checkIndex(channels, 0, 2 ** limit, 'channel mask', what);
      mask = channels;
    }
    this.lib.check(this.exports.xmplayer_fade_channels(this.alive(), mask, volume, seconds), what);
  }

  /**
   * Plays `note` (1..96, 1 = C-0) of `instrument` (from 1) on one of the extra channels (the player's
   * extraChannels) as a pattern cell would start it; `volume` (0..1) scales the sample's own volume,
   * `panning` (-1..1) offsets its panning. Returns the note's id for releaseNote. The oldest note gives up
   * its channel when every extra channel is busy.
   */
  playNote(instrument, note, { volume = 1, panning = 0 } = {}) {
    const what = `playNote(${instrument}, ${note})`;
    checkIndex(note, 1, NOTE_MAX, 'note', what);
    checkBetween(volume, 0, 1, 'volume', what);
    checkBetween(panning, -1, 1, 'panning offset', what);
    const counts = this.songCounts();
    if (counts) checkIndex(instrument, 1, counts.instruments, 'instrument', what);
    const idOut = this.lib.records;
    this.lib.check(this.exports.xmplayer_play_note(this.alive(), instrument, note, volume, panning, idOut), what);
    return this.lib.view().getInt32(idOut, true);
  }

  /** Releases a note of playNote (a key off); one that has ended or lost its channel is left as it is. */
  releaseNote(id) {
    const what = `releaseNote(${id})`;
    if (!Number.isInteger(id) || id < 1 || id > 0x7fffffff) throw new RangeError(`${what}: ids are whole numbers from 1`);
    const result = this.exports.xmplayer_release_note(this.alive(), id);
    if (result === RESULT_INVALID_ARGUMENT) throw new RangeError(`${what}: the player gave no note this id`);
    this.lib.check(result, what);
  }

  /**
   * The events rendered since the last poll, oldest first: { type ('row', 'pattern', 'jump', 'loop',
   * 'end' or 'cue'), order, row, pattern, frame (when it is heard, counted as position.frame), seconds,
   * channel and param (a cue's; -1 and 0 otherwise) }. Into `out` (an array whose objects are filled
   * again, which then allocates nothing once it has them) or a new array.
   */
  pollEvents(out = null) {
    const { lib, exports } = this;
    const handle = this.alive();
    const at = lib.records;
    const list = out ?? [];
    let count = 0;
    for (;;) {
      const taken = lib.check(exports.xmplayer_poll_events_sized(handle, at, SCRATCH_EVENTS, EVENT_BYTES), 'pollEvents');
      const data = lib.view();
      for (let i = 0; i < taken; ++i) {
        const entry = at + i * EVENT_BYTES;
        const event = list[count] ?? (list[count] = {});
        event.type = EVENT_TYPES[data.getInt32(entry, true)] ?? 'unknown';
        event.order = data.getInt32(entry + 4, true);
        event.row = data.getInt32(entry + 8, true);
        event.pattern = data.getInt32(entry + 12, true);
        event.frame = readInt64(data, entry + 16);
        event.seconds = event.frame / this.sampleRate;
        event.channel = data.getInt32(entry + 24, true);
        event.param = data.getInt32(entry + 28, true);
        ++count;
      }
      if (taken < SCRATCH_EVENTS) break;
    }
    list.length = count;
    return list;
  }

  /** How many events the queue dropped, full, since the player was created. */
  get droppedEvents() {
    return Number(this.exports.xmplayer_get_dropped_events(this.alive()));
  }

  get hasEnded() {
    return this.exports.xmplayer_has_ended(this.alive()) === 1;
  }

  /** Releases the player and its song; the player cannot be used afterwards. */
  free() {
    if (!this.handle) return;
    this.forgetModule();
    this.exports.xmplayer_destroy(this.handle);
    this.exports.free(this.scratch);
    this.handle = 0;
    this.scratch = 0;
    this.scratchFrames = 0;
  }
}

// By its tag rather than instanceof, so that typed arrays made in another realm (another vm context's)
// pass too.
function isFloat32Array(value) {
  return Object.prototype.toString.call(value) === '[object Float32Array]';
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

// xmplayer_song_info, as fill(address) writes it.
function readSongInfo(lib, fill) {
  const at = lib.records;
  lib.check(fill(at), 'info');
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

// `count` xmplayer_row_start records into `list`, whose objects are filled again where it has them.
function readRowStarts(lib, at, count, list) {
  const data = lib.view();
  list.length = count;
  for (let i = 0; i < count; ++i) {
    const entry = at + i * ROW_START_BYTES;
    const start = list[i] ?? (list[i] = {});
    start.order = data.getInt32(entry, true);
    start.row = data.getInt32(entry + 4, true);
    start.frame = readInt64(data, entry + 8);
  }
  return list;
}

// An int64_t as a number, without making a BigInt (frames stay far below 2^53).
function readInt64(data, at) {
  return data.getInt32(at + 4, true) * 0x100000000 + data.getUint32(at, true);
}

// xmplayer_envelope: the flags as words, the points in use.
function readEnvelope(data, at) {
  const int = (offset) => data.getInt32(at + offset, true);
  const flags = int(0);
  const points = [];
  for (let i = 0; i < Math.min(int(4), ENVELOPE_MAX_POINTS); ++i) {
    points.push({ tick: int(ENVELOPE_POINTS_AT + i * 8), value: int(ENVELOPE_POINTS_AT + i * 8 + 4) });
  }
  return {
    on: (flags & ENVELOPE_ON) !== 0,
    sustain: (flags & ENVELOPE_SUSTAIN) !== 0,
    loop: (flags & ENVELOPE_LOOP) !== 0,
    sustainPoint: int(8),
    loopStart: int(12),
    loopEnd: int(16),
    points,
  };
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
