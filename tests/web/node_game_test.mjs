// Music that follows a game through the ES module: numbers out of range refused with a RangeError that names
// the range, the events as the library reports them (rows, order changes, cues, jumps, loops) with their
// frames, queued jumps, the layers and notes on extra channels as the mix hears them, and a full queue.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { XmplayerError, lib, playerWith } from './node_support.mjs';
import { buildXm } from './node_xm.mjs';

const RATE = 44100;
const ROW_FRAMES = 3 * 882;  // speed 3 at 125 BPM: ticks of 20 ms
const ROWS = 4;
const CUE = 35;              // Z
const NOTE = 49;

// Two channels, three orders of four rows; a looped square wave starts on channel 0 at each order's first
// row; channel 1 holds cues on order 0 row 2 and order 1 row 1.
const song = buildXm({
  channels: 2, orders: [0, 1, 2], speed: 3, bpm: 125,
  patterns: [
    { rows: ROWS, cells: [[0, 0, NOTE, 1, 0, 0, 0], [2, 1, 0, 0, 0, CUE, 0x12]] },
    { rows: ROWS, cells: [[0, 0, NOTE, 1, 0, 0, 0], [1, 1, 0, 0, 0, CUE, 0x34]] },
    { rows: ROWS, cells: [[0, 0, NOTE, 1, 0, 0, 0]] },
  ],
  instruments: [{ name: 'square', samples: [{ pcm: [...Array(16).fill(100), ...Array(16).fill(-100)], loopType: 1,
                                               loopStart: 0, loopLength: 32 }] }],
});
const PASS_FRAMES = 3 * ROWS * ROW_FRAMES;

function render(player, frames) {
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  assert.equal(player.renderPlanar(left, right), frames);
  return [left, right];
}

const silent = (values) => values.every((value) => value === 0);

test('numbers out of range throw a RangeError that names the range, and the library is not asked', () => {
  const player = playerWith(song, { extraChannels: 1 });
  const cases = [
    [() => player.queueJump(3), /order is a whole 0\.\.2, not 3/],
    [() => player.queueJump(-1), /order is a whole 0\.\.2/],
    [() => player.queueJump(0, 4), /row is a whole 0\.\.3, not 4/],
    [() => player.queueJump(0, 0, 0), /when is 'next-row', 'pattern-end' or a whole number of rows 1\.\./],
    [() => player.queueJump(0, 0, 'soon'), /when is 'next-row'/],
    [() => player.setChannelVolume(2, 1), /channel is a whole 0\.\.1, not 2/],
    [() => player.setChannelVolume(0, 1.5), /volume is 0\.\.1/],
    [() => player.setChannelVolume(0, NaN), /volume is 0\.\.1/],
    [() => player.setChannelPanning(0, -1.01), /panning offset is -1\.\.1/],
    [() => player.muteInstrument(0), /instrument is a whole 1\.\.1, not 0/],
    [() => player.muteInstrument(2), /instrument is a whole 1\.\.1/],
    [() => player.fadeChannels([0, 2], 0, 1), /channel is a whole 0\.\.1, not 2/],
    [() => player.fadeChannels(4, 0, 1), /channel mask is a whole 0\.\.3, not 4/],
    [() => player.fadeChannels([0], 2, 1), /volume is 0\.\.1/],
    [() => player.fadeChannels([0], 0, -1), /time is 0 seconds or more, not -1/],
    [() => player.fadeChannels([0], 0, Infinity), /time is 0 seconds or more/],
    [() => player.playNote(1, 0), /note is a whole 1\.\.96, not 0/],
    [() => player.playNote(1, 97), /note is a whole 1\.\.96/],
    [() => player.playNote(2, NOTE), /instrument is a whole 1\.\.1, not 2/],
    [() => player.playNote(1, NOTE, { volume: -0.1 }), /volume is 0\.\.1/],
    [() => player.playNote(1, NOTE, { panning: 2 }), /panning offset is -1\.\.1/],
    [() => player.releaseNote(0), /ids are whole numbers from 1/],
    [() => player.releaseNote(1000), /gave no note this id/],
    [() => lib.createPlayer({ extraChannels: 33 }), /extraChannels is a whole 0\.\.32/],
    [() => lib.createPlayer({ cueEffect: 36 }), /cueEffect is an effect 0\.\.35 or one of '0'\.\.'9', 'A'\.\.'Z'/],
    [() => lib.createPlayer({ cueEffect: 'ZZ' }), /cueEffect is an effect 0\.\.35/],
    [() => lib.createPlayer({ cueEffect: '?' }), /cueEffect is an effect 0\.\.35/],
    [() => lib.createPlayer({ eventCapacity: 15 }), /eventCapacity is a whole 16\.\.65536/],
    [() => lib.createPlayer({ eventCapacity: 65537 }), /eventCapacity is a whole 16\.\.65536/],
  ];
  for (const [call, words] of cases) {
    assert.throws(call, (error) => error instanceof RangeError && words.test(error.message), String(call));
  }
  // Nothing changed: the song plays as written, every channel heard.
  assert.deepEqual(player.pollEvents(), []);
  assert.ok(!silent(render(player, ROW_FRAMES)[0]));
  player.free();

  // The cue effect by its character, either case, or its number; the ends of the ranges are taken.
  for (const [cueEffect, number] of [['Z', 35], ['z', 35], ['0', 0], [12, 12], [null, null]]) {
    const created = lib.createPlayer({ cueEffect, extraChannels: 32, eventCapacity: 65536 });
    assert.equal(created.settings.cueEffect, number, String(cueEffect));
    created.free();
  }
});

test('without a song, or a note without extra channels, the library refuses with its state error', () => {
  const empty = lib.createPlayer({ extraChannels: 1 });
  const calls = [() => empty.queueJump(0), () => empty.cancelJump(), () => empty.setChannelVolume(0, 1),
                 () => empty.setChannelPanning(0, 0), () => empty.muteInstrument(1), () => empty.fadeChannels([0], 0, 1),
                 () => empty.playNote(1, NOTE)];
  for (const call of calls) {
    assert.throws(call, (error) => error instanceof XmplayerError && error.code === -3, String(call));
  }
  empty.free();
  const player = playerWith(song);
  assert.throws(() => player.playNote(1, NOTE), (error) => error instanceof XmplayerError && error.code === -3);
  player.free();
});

test('events come oldest first with their frames: rows, order changes, cues and the loop', () => {
  const player = playerWith(song, { cueEffect: 'Z' });
  const pass = player.rowStarts();
  const frames = PASS_FRAMES + ROW_FRAMES;
  render(player, frames);
  const out = [];
  const events = player.pollEvents(out);
  assert.equal(events, out);
  const expected = [];
  for (const { order, row, frame } of [...pass, { order: 0, row: 0, frame: PASS_FRAMES }]) {
    const at = { order, row, pattern: order, frame, seconds: frame / RATE, channel: -1, param: 0 };
    if (frame === PASS_FRAMES) expected.push({ type: 'loop', ...at });
    if (row === 0) expected.push({ type: 'pattern', ...at });
    expected.push({ type: 'row', ...at });
    const cue = { '0 2': 0x12, '1 1': 0x34 }[`${order} ${row}`];
    if (cue !== undefined) expected.push({ type: 'cue', ...at, channel: 1, param: cue });
  }
  // Those of one frame in any order.
  const byFrame = (list) => list.map((event) => ({ ...event })).sort((a, b) => a.frame - b.frame || a.type.localeCompare(b.type));
  assert.deepEqual(byFrame(events.filter((event) => event.frame < frames)), byFrame(expected));
  assert.ok(events.every((event, i) => i === 0 || event.frame >= events[i - 1].frame));
  assert.equal(player.pollEvents(out).length, 0);
  assert.equal(player.droppedEvents, 0);
  player.free();
});

test('a full queue keeps the newest events and counts those it dropped', () => {
  const frames = 2 * PASS_FRAMES;
  const all = playerWith(song);
  render(all, frames);
  const events = all.pollEvents();
  all.free();
  const small = playerWith(song, { eventCapacity: 16 });
  render(small, frames);
  assert.deepEqual(small.pollEvents(), events.slice(-16));
  assert.equal(small.droppedEvents, events.length - 16);
  small.free();
});

test('a queued jump is taken when asked and shows in the events and rendered rows; a cancelled one is not', () => {
  // [when, the rows played before the jump]
  const cases = [['next-row', 1], [1, 1], [3, 3], ['pattern-end', ROWS]];
  for (const [when, rows] of cases) {
    const player = playerWith(song);
    player.queueJump(2, 1, when);
    render(player, (rows + 1) * ROW_FRAMES);
    const jumps = player.pollEvents().filter((event) => event.type === 'jump');
    assert.deepEqual(jumps.map(({ order, row, frame }) => ({ order, row, frame })),
                     [{ order: 2, row: 1, frame: rows * ROW_FRAMES }], `when ${when}`);
    assert.deepEqual(player.renderedRowStarts().at(-1), { order: 2, row: 1, frame: rows * ROW_FRAMES }, `when ${when}`);
    player.free();
  }
  const player = playerWith(song);
  player.queueJump(2, 0, 'next-row');
  player.cancelJump();
  render(player, 2 * ROW_FRAMES);
  assert.deepEqual(player.pollEvents().filter((event) => event.type === 'jump'), []);
  assert.deepEqual(player.renderedRowStarts().map(({ order, row }) => [order, row]), [[0, 0], [0, 1]]);
  player.free();
});

test('the layers reach the mix: a channel silenced by volume, fade or muted instrument, panned to one side', () => {
  const [LEFT, RIGHT] = [0, 1];
  // [what, the call, which sides are silent at the end]
  const cases = [
    ['nothing', () => {}, []],
    ['volume 0', (player) => player.setChannelVolume(0, 0), [LEFT, RIGHT]],
    ['a muted instrument', (player) => player.muteInstrument(1), [LEFT, RIGHT]],
    ['a fade of a list', (player) => player.fadeChannels([0, 1], 0, 0.1), [LEFT, RIGHT]],
    ['a fade of a mask', (player) => player.fadeChannels(0b01, 0, 0.1), [LEFT, RIGHT]],
    ['panned left', (player) => player.setChannelPanning(0, -1), [RIGHT]],
    ['panned right', (player) => player.setChannelPanning(0, 1), [LEFT]],
  ];
  for (const [what, call, silentSides] of cases) {
    const player = playerWith(song);
    render(player, ROW_FRAMES);
    call(player);
    render(player, Math.round(0.2 * RATE));
    const end = render(player, Math.round(0.05 * RATE));
    assert.deepEqual([LEFT, RIGHT].filter((side) => silent(end[side])), silentSides, what);
    player.free();
  }
});

test('a note on an extra channel sounds until released, with ids from 1', () => {
  const player = playerWith(song, { extraChannels: 2 });
  player.setChannelVolume(0, 0);
  render(player, Math.round(0.05 * RATE));
  assert.ok(silent(render(player, ROW_FRAMES)[0]), 'the song silenced');
  const id = player.playNote(1, NOTE, { volume: 0.5, panning: 0 });
  assert.equal(id, 1);
  render(player, 2 * ROW_FRAMES);
  assert.ok(!silent(render(player, ROW_FRAMES)[0]), 'the note heard');
  player.releaseNote(id);
  // Without a volume envelope a key off silences the note at its next tick.
  render(player, 2 * ROW_FRAMES);
  assert.ok(silent(render(player, ROW_FRAMES)[0]), 'the note released');
  assert.equal(player.playNote(1, NOTE), 2);
  player.releaseNote(id);  // ended already: left as it is
  player.free();
});
