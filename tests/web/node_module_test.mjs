// Reading the module and the live state through the ES module: what a module made in code holds reads back
// as written, bad numbers are refused, a player's module and one of your own, what each channel plays, the
// fuller position, and the row starts of a pass against those of the render calls.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { SONG, XmplayerError, corpusModules, lib, playerWith } from './node_support.mjs';
import { buildXm } from './node_xm.mjs';

const RESULT_LOAD = -5;

const eightBit = {
  name: 'eight', pcm: [0, 50, 100, 127, -128, -60, 10, 0], loopType: 1, loopStart: 2, loopLength: 4, volume: 48,
  finetune: -16, panning: 32, relativeNote: 12,
};
const sixteenBit = {
  name: 'sixteen', sixteenBit: true, pcm: [0, 1000, -32768, 32767, 12345, -5], loopType: 2, loopStart: 1,
  loopLength: 5, volume: 64, finetune: 5, panning: 200, relativeNote: -3,
};
const written = {
  name: 'reading', channels: 3, orders: [0, 2, 1, 3], restart: 1, speed: 4, bpm: 140,
  patterns: [
    { rows: 4, cells: [[0, 0, 49, 1, 0x30, 0xc, 0x20], [0, 2, 97], [1, 1, 61, 2, 0, 35, 0xff], [3, 0, 0, 0, 0x10, 0xf, 3]] },
    { rows: 16 },  // stored without cell data
    { rows: 1, cells: [[0, 1, 1, 1, 0x50, 1, 2]] },
  ],
  instruments: [
    {
      name: 'two samples', samples: [eightBit, sixteenBit],
      noteSamples: Array.from({ length: 96 }, (_, note) => (note < 48 ? 0 : 1)),
      volumeEnvelope: { points: [[0, 64], [10, 32], [40, 0]], sustain: 1, loopStart: 0, loopEnd: 1, type: 7 },
      panningEnvelope: { points: [[0, 32], [20, 60]], type: 1 },
      vibrato: { type: 2, sweep: 10, depth: 8, rate: 20 }, fadeout: 1024,
    },
    { name: 'no samples' },
  ],
};
const moduleBytes = buildXm(written);

// A pattern's cells as the builder wrote them: 5 bytes a cell, row by row, channel by channel.
function cellsOf(pattern, channels) {
  const cells = new Uint8Array((pattern?.rows ?? 64) * channels * 5);
  for (const [row, channel, ...values] of pattern?.cells ?? []) cells.set(values, (row * channels + channel) * 5);
  return cells;
}

const envelope = ({ points, sustain = 0, loopStart = 0, loopEnd = 0, type }) => ({
  on: (type & 1) !== 0, sustain: (type & 2) !== 0, loop: (type & 4) !== 0, sustainPoint: sustain, loopStart, loopEnd,
  points: points.map(([tick, value]) => ({ tick, value })),
});

test('a module made in code reads back as written: orders, cells, instruments, samples and their frames', () => {
  const module = lib.loadModule(moduleBytes);
  // Three patterns stored and a fourth that only the order list names.
  assert.deepEqual(module.info, {
    title: 'reading', tracker: 'builder', channels: 3, orders: 4, restartOrder: 1, patterns: 4, instruments: 2,
    linearFrequencies: true, defaultSpeed: 4, defaultTempo: 140,
  });
  assert.deepEqual(module.orders, [0, 2, 1, 3]);
  // Pattern 3 reads as 64 empty rows.
  for (const pattern of [0, 1, 2, 3]) {
    const expected = cellsOf(written.patterns[pattern], 3);
    assert.equal(module.patternRows(pattern), expected.length / 15, `rows of ${pattern}`);
    assert.deepEqual(module.patternCells(pattern), expected, `cells of ${pattern}`);
  }
  assert.deepEqual(module.patternCells(0, 1, 2), cellsOf(written.patterns[0], 3).subarray(15, 45), 'rows 1 and 2');
  assert.deepEqual(module.patternCells(0, 4), new Uint8Array(0), 'from the end');

  const [first, second] = written.instruments;
  assert.deepEqual(module.instrument(0), {
    name: first.name, samples: 2, noteSamples: new Uint8Array(first.noteSamples),
    volumeEnvelope: envelope(first.volumeEnvelope), panningEnvelope: envelope(first.panningEnvelope),
    vibrato: first.vibrato, fadeout: 1024,
  });
  assert.deepEqual([module.instrument(1).name, module.instrument(1).samples], [second.name, 0]);
  for (const [slot, sample] of [eightBit, sixteenBit].entries()) {
    assert.deepEqual(module.sample(0, slot), {
      name: sample.name, frames: sample.pcm.length, loop: ['none', 'forward', 'pingpong'][sample.loopType],
      loopStart: sample.loopStart, loopLength: sample.loopLength, bits: sample.sixteenBit ? 16 : 8,
      volume: sample.volume, panning: sample.panning, finetune: sample.finetune, relativeNote: sample.relativeNote,
    });
    // 8-bit frames come scaled to 16 bits; floats are the 16-bit values over 32768.
    const pcm = Int16Array.from(sample.pcm, (value) => (sample.sixteenBit ? value : value * 256));
    assert.deepEqual(module.sampleFramesInt16(0, slot), pcm, sample.name);
    assert.deepEqual(module.sampleFrames(0, slot), Float32Array.from(pcm, (value) => value / 32768), sample.name);
  }
  const pcm = Int16Array.from(sixteenBit.pcm);
  const cases = [[2, 3, 2, 5], [4, undefined, 4, 6], [5, 100, 5, 6], [6, undefined, 6, 6], [10, 1, 0, 0]];
  for (const [from, count, start, end] of cases) {
    assert.deepEqual(module.sampleFramesInt16(0, 1, from, count), pcm.slice(start, end), `frames from ${from}, ${count}`);
  }
  module.free();
  assert.throws(() => module.orders, (error) => error instanceof XmplayerError && /freed/.test(error.message));
  module.free();  // twice does nothing
});

test('numbers the module does not have, or that are not whole, throw a RangeError; a bad file an XmplayerError', () => {
  const module = lib.loadModule(moduleBytes.buffer);
  const refused = [
    ['a pattern below 0', () => module.patternRows(-1)],
    ['a pattern past 255', () => module.patternRows(256)],
    ['a fraction', () => module.patternRows(0.5)],
    ['a string', () => module.patternCells('0')],
    ['rows past the end', () => module.patternCells(0, 3, 2)],
    ['a first row past the end', () => module.patternCells(0, 5)],
    ['an instrument past the last', () => module.instrument(2)],
    ['an instrument below 0', () => module.instrument(-1)],
    ['a sample slot past the last', () => module.sample(0, 2)],
    ['a sample of an instrument without any', () => module.sample(1, 0)],
    ['frames from below 0', () => module.sampleFrames(0, 0, -1)],
    ['a count below 0', () => module.sampleFramesInt16(0, 0, 0, -1)],
    ['frames of a sample past the last', () => module.sampleFrames(0, 5)],
  ];
  for (const [what, call] of refused) assert.throws(call, RangeError, what);
  module.free();
  assert.throws(() => lib.loadModule(moduleBytes.subarray(0, 300)), (error) =>
    error instanceof XmplayerError && error.code === RESULT_LOAD && error.loadError.code === 4 && /^truncated/.test(error.message));
  assert.throws(() => lib.loadModule('song.xm'), TypeError);
});

test("a player's module is a view that ends with the song; one of your own plays as a load does", () => {
  const song = readFileSync(SONG);
  const own = lib.loadModule(song);
  const loaded = playerWith(song);
  const view = loaded.module;
  assert.equal(loaded.module, view, 'the same view while the song plays');
  assert.deepEqual(view.orders, own.orders);
  assert.deepEqual(view.patternCells(3), own.patternCells(3));
  loaded.load(moduleBytes);
  assert.throws(() => view.orders, /no longer plays/);
  assert.deepEqual(loaded.module.orders, [0, 2, 1, 3]);
  loaded.unload();
  assert.equal(loaded.module, null);

  const set = lib.createPlayer();
  set.setModule(own);
  own.free();  // the player holds a reference of its own
  loaded.load(song);
  const frames = 44100 * 3;
  const [a, b] = [new Float32Array(frames * 2), new Float32Array(frames * 2)];
  assert.equal(set.renderInterleaved(a), frames);
  loaded.renderInterleaved(b);
  assert.deepEqual(a, b);
  assert.deepEqual(set.module.orders, loaded.module.orders);
  assert.throws(() => set.setModule(own), /freed/);
  assert.throws(() => set.setModule({ handle: 1 }), TypeError);
  set.free();
  loaded.free();
});

test('reading every corpus module over and over leaves the wasm heap as it was', () => {
  const modules = corpusModules().map((path) => lib.loadModule(readFileSync(path)));
  const readAll = () => {
    for (const module of modules) {
      const { instruments } = module.info;
      for (const pattern of new Set(module.orders)) {
        const rows = module.patternRows(pattern);
        // Slices of a pattern make up the whole.
        const half = rows >> 1;
        const whole = module.patternCells(pattern);
        assert.deepEqual([...module.patternCells(pattern, 0, half), ...module.patternCells(pattern, half)], [...whole]);
      }
      for (let instrument = 0; instrument < instruments; ++instrument) {
        for (let slot = 0; slot < module.instrument(instrument).samples; ++slot) {
          const pcm = module.sampleFramesInt16(instrument, slot);
          assert.equal(pcm.length, module.sample(instrument, slot).frames);
          assert.deepEqual(module.sampleFrames(instrument, slot), Float32Array.from(pcm, (value) => value / 32768));
        }
      }
    }
  };
  readAll();
  const heap = lib.exports.memory.buffer.byteLength;
  for (let pass = 0; pass < 3; ++pass) readAll();
  assert.equal(lib.exports.memory.buffer.byteLength, heap, 'the heap grew: a scratch buffer is not freed');
  modules.forEach((module) => module.free());
});

// Two notes on two of three channels: a square wave looping, at C-4 (8363 Hz) and C-5.
const notes = buildXm({
  channels: 3,
  patterns: [{ rows: 8, cells: [[0, 0, 49, 1, 0x30, 0x8, 0x40], [0, 1, 61, 1]] }],
  instruments: [{
    name: 'square',
    samples: [{ sixteenBit: true, pcm: Array.from({ length: 64 }, (_, i) => (i < 32 ? 8000 : -8000)), loopType: 1, loopLength: 64 }],
  }],
});

test('channel states after a render: the note, instrument, sample, volume, panning, effect and pitch each channel plays', () => {
  const player = playerWith(notes);
  // Before anything is rendered, nothing plays (the library may report no channels yet).
  assert.ok(player.channelStates().every(({ sample, note, sounding }) => sample === -1 && note === 0 && !sounding));
  player.renderInterleaved(new Float32Array(2000));
  const states = player.channelStates();
  assert.equal(states.length, 3);
  const [first, second, silent] = states;
  assert.deepEqual({ ...first, frequency: Math.round(first.frequency), level: first.level > 0 },
                   { note: 49, instrument: 1, sample: 0, volume: 32, panning: 0x40, effect: 8, param: 0x40, sounding: true,
                     frequency: 8363, level: true });
  assert.deepEqual({ ...second, frequency: Math.round(second.frequency), level: second.level > 0 },
                   { note: 61, instrument: 1, sample: 0, volume: 64, panning: 128, effect: 0, param: 0, sounding: true,
                     frequency: 16726, level: true });
  assert.deepEqual([silent.note, silent.instrument, silent.sample, silent.sounding, silent.frequency, silent.level],
                   [0, 0, -1, false, 0, 0]);
  assert.deepEqual(states.map((state) => state.level), [...player.channelLevels()]);
  // A muted channel plays on unheard.
  player.mute(1);
  player.renderInterleaved(new Float32Array(2000));
  const out = [];
  assert.equal(player.channelStates(out), out, 'fills the array it is given');
  assert.deepEqual([out[1].note, out[1].sounding, out[1].level], [61, false, 0]);
  player.free();
});

test('the position tells the pattern, speed, tempo and tick; seconds are frames over the rate', () => {
  // Speed 5 and tempo 40 from the first row on: ticks of 62.5 ms, longer than the library's blocks of 20 ms,
  // so that every tick shows.
  const player = playerWith(buildXm({
    channels: 2, orders: [1, 0],
    patterns: [{ rows: 2 }, { rows: 2, cells: [[0, 0, 0, 0, 0, 0xf, 5], [0, 1, 0, 0, 0, 0xf, 40]] }],
  }));
  const seen = new Set();
  for (let block = 0; block < 300; ++block) {
    player.renderInterleaved(new Float32Array(441 * 2));
    const { order, pattern, speed, tempo, tick, frame, seconds } = player.position;
    assert.deepEqual({ pattern, speed, tempo, seconds }, { pattern: [1, 0][order], speed: 5, tempo: 40, seconds: frame / 44100 });
    seen.add(`${order} ${tick}`);
  }
  assert.deepEqual([...seen].sort(), ['0 0', '0 1', '0 2', '0 3', '0 4', '1 0', '1 1', '1 2', '1 3', '1 4']);
  player.free();
});

test('the rows each render call started make up the row starts of the pass, whatever the call sizes', () => {
  const player = playerWith(readFileSync(SONG));
  const pass = player.rowStarts();
  const { frames, rows, loopFrame } = player.length;
  assert.equal(pass.length, rows);
  assert.deepEqual(pass[0], { order: 0, row: 0, frame: 0 });

  const sizes = [1, 128, 4093, 882, 30000];
  const started = [];
  const out = [];
  for (let done = 0, call = 0; done < frames + 44100; ++call) {
    const count = sizes[call % sizes.length];
    done += player.renderInterleaved(new Float32Array(count * 2));
    assert.equal(player.renderedRowStarts(out), out);
    started.push(...out.map((start) => ({ ...start })));
  }
  assert.deepEqual(started.filter((start) => start.frame < frames), pass);
  // The pass goes on where the song comes back to.
  const again = started.find((start) => start.frame >= frames);
  const loopRow = pass.find((start) => start.frame === loopFrame);
  assert.deepEqual(again, { order: loopRow.order, row: loopRow.row, frame: frames });

  // One call of two passes: more rows than the scratch records hold.
  player.restart();
  player.renderInterleaved(new Float32Array(frames * 4));
  const both = player.renderedRowStarts();
  assert.ok(both.length > 512, `${both.length} rows`);
  assert.deepEqual(both.slice(0, rows), pass, 'one call');
  player.free();
});
