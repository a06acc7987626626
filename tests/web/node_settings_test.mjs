// The render settings through the ES module: options and setters read back from the library, values out
// of range refused with a RangeError that changes nothing, what separation, tempo, pitch and a rate change
// do to the output, and neutral values that render the golden bytes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import { SONG, TOP, corpusModules, lib, littleEndianBytes, playerWith, renderPcm } from './node_support.mjs';

const song = readFileSync(SONG);
const DEFAULTS = { sampleRate: 44100, stereo: 'normal', interpolation: 'linear', separation: 100, tempo: 1, pitch: 1,
                   extraChannels: 0, cueEffect: null, eventCapacity: 1024 };

// 64-bit FNV-1a over the bytes, as the golden render test hashes its renders.
function fnv1a64(bytes) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of bytes) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 0x100000001b3n);
  return hash.toString(16).padStart(16, '0');
}

function goldenHashes() {
  const lines = readFileSync(join(TOP, 'tests', 'player', 'golden_hashes.txt'), 'utf8').split('\n');
  return new Map(lines.filter((line) => line && !line.startsWith('#')).map((line) => line.split(' ')));
}

// `frames` float frames from where the player is, as [left, right].
function renderChannels(player, frames) {
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  assert.equal(player.renderPlanar(left, right), frames);
  return [left, right];
}

test('options and setters reach the library and read back', () => {
  const player = lib.createPlayer();
  assert.deepEqual(player.settings, DEFAULTS);
  player.free();

  const fixed = { extraChannels: 32, cueEffect: 35, eventCapacity: 16 };
  const options = { sampleRate: 48000, stereo: 'reversed', interpolation: 'cubic', separation: 0, tempo: 0.25, pitch: 4, ...fixed };
  const created = lib.createPlayer(options);
  assert.deepEqual(created.settings, options);
  created.setInterpolation('nearest');
  created.setSeparation(200);
  created.setTempo(1.5);
  created.setPitch(0.75);
  created.setSampleRate(22050);
  assert.deepEqual(created.settings,
                   { sampleRate: 22050, stereo: 'reversed', interpolation: 'nearest', separation: 200, tempo: 1.5, pitch: 0.75,
                     ...fixed });
  assert.equal(created.sampleRate, 22050);
  // They need no song and stay with the player across loads.
  created.load(song);
  created.setInterpolation('sinc');
  created.unload();
  created.load(song);
  assert.equal(created.settings.interpolation, 'sinc');
  assert.equal(created.settings.tempo, 1.5);
  created.free();
  assert.throws(() => created.settings, /freed/);
  assert.throws(() => created.setSeparation(50), /freed/);
});

test('values out of range and unknown names throw a RangeError naming the range and change nothing', () => {
  const interpolations = /one of linear, nearest, cubic, sinc/;
  const separations = /whole percent 0\.\.200/;
  const tempos = /tempo factor is 0\.25\.\.4/;
  const pitches = /pitch factor is 0\.25\.\.4/;
  const rates = /whole 8000\.\.192000 Hz/;
  const cases = [
    ['interpolation', 'setInterpolation', ['Linear', 'toString', 'hermite', 0, null], interpolations],
    ['separation', 'setSeparation', [-1, 201, 50.5, NaN, '50'], separations],
    ['tempo', 'setTempo', [0.2499, 4.0001, 0, NaN, Infinity, '2'], tempos],
    ['pitch', 'setPitch', [0.1, 5, -1, NaN, '1'], pitches],
  ];
  const player = playerWith(song);
  const before = player.settings;
  for (const [option, setter, values, words] of cases) {
    for (const value of values) {
      const what = `${option} ${String(value)}`;
      assert.throws(() => lib.createPlayer({ [option]: value }), (error) => error instanceof RangeError && words.test(error.message), what);
      assert.throws(() => player[setter](value), (error) => error instanceof RangeError && words.test(error.message), what);
    }
  }
  for (const rate of [7999, 192001, 44100.5, '44100'])
    assert.throws(() => player.setSampleRate(rate), (error) => error instanceof RangeError && rates.test(error.message), String(rate));
  assert.deepEqual(player.settings, before);
  assert.equal(player.sampleRate, 44100);
  // The ends of the ranges are taken.
  const ends = [['setSeparation', 0], ['setSeparation', 200], ['setTempo', 0.25], ['setTempo', 4], ['setPitch', 0.25],
                ['setPitch', 4], ['setSampleRate', 8000], ['setSampleRate', 192000]];
  for (const [setter, value] of ends) player[setter](value);
  player.free();
});

test('neutral values render the golden bytes, also when set again after others', () => {
  const golden = goldenHashes();
  const seconds = 20;
  // The golden renders are in the engine's own stereo orientation.
  const neutral = { stereo: 'reversed', interpolation: 'linear', separation: 100, tempo: 1, pitch: 1 };
  for (const path of [SONG, corpusModules()[0]]) {
    const name = basename(path);
    const bytes = readFileSync(path);
    const given = playerWith(bytes, neutral);
    assert.equal(fnv1a64(littleEndianBytes(renderPcm(given, seconds * 44100, 4096))), golden.get(name), `${name}: options`);
    given.free();

    const changed = playerWith(bytes, { stereo: 'reversed', interpolation: 'cubic', separation: 0, tempo: 2, pitch: 0.5 });
    changed.setInterpolation('linear');
    changed.setSeparation(100);
    changed.setTempo(1);
    changed.setPitch(1);
    assert.equal(fnv1a64(littleEndianBytes(renderPcm(changed, seconds * 44100, 4096))), golden.get(name), `${name}: setters`);
    changed.free();
  }
});

test('separation 0 makes left equal right, from the option and mid-song', () => {
  const frames = 44100 * 2;
  const mono = playerWith(song, { separation: 0 });
  mono.seekSeconds(10);
  const [left, right] = renderChannels(mono, frames);
  assert.deepEqual(left, right);
  mono.free();

  const player = playerWith(song);
  player.seekSeconds(10);
  const [wideLeft, wideRight] = renderChannels(player, frames);
  assert.notDeepEqual(wideLeft, wideRight, 'the song is stereo');
  player.setSeparation(0);
  // The library has up to a block of about 20 ms rendered ahead; from the next one on it is mono.
  renderChannels(player, 44100 / 25);
  const [laterLeft, laterRight] = renderChannels(player, frames);
  assert.deepEqual(laterLeft, laterRight);
  player.free();
});

test('tempo 2 halves a pass, and the render ends at that length; pitch leaves the length and doubles the voices\' rates', () => {
  const player = playerWith(song);
  const { frames, rows } = player.length;
  player.setTempo(2);
  const fast = player.length;
  assert.equal(fast.rows, rows);
  // Every tick lasts half as long, rounded down: at most a frame shorter than half, per tick.
  assert.ok(fast.frames <= Math.ceil(frames / 2) && fast.frames > frames / 2 - rows * 32, `${fast.frames} of ${frames}`);
  player.setRepeat(0);
  player.restart();
  assert.equal(renderPcm(player, frames, 8192).length / 2, fast.frames);
  assert.equal(player.hasEnded, true);
  player.free();

  const pitched = [1, 2].map((pitch) => {
    const voices = playerWith(song, { pitch });
    renderChannels(voices, 44100 * 5);
    const states = voices.channelStates();
    assert.equal(voices.length.frames, frames, `pitch ${pitch}`);
    voices.free();
    return states;
  });
  const sounding = pitched[0].filter((state) => state.sounding);
  assert.ok(sounding.length > 0);
  // The rate goes through the mixer's fixed-point step on its way to the channel state.
  pitched[0].forEach((state, channel) => {
    const doubled = pitched[1][channel].frequency;
    assert.ok(Math.abs(doubled - state.frequency * 2) <= state.frequency * 1e-6, `channel ${channel}: ${doubled}`);
  });
});

test('a new rate before the first frame renders what a player made at that rate renders', () => {
  const made = playerWith(song, { sampleRate: 48000 });
  const expected = { length: made.length.frames, pcm: renderPcm(made, 48000 * 3, 4096) };
  made.free();
  const player = playerWith(song);
  player.setSampleRate(48000);
  assert.equal(player.length.frames, expected.length);
  assert.deepEqual(renderPcm(player, 48000 * 3, 4096), expected.pcm);
  player.free();
});
