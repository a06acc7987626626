// The AudioWorklet processor driven quantum by quantum, as a context drives it: the module it describes at
// a load, the rows and order changes it sends with the context time each is heard at, its statuses every
// 20 ms of music, and the end; and audio.mjs's player over it, through a node whose port passes messages
// on as a real one does, for the listeners of its events. The page in a browser is the browser tests' part.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { DIST, SONG, lib, processorScope, renderQuanta, startProcessor } from './node_support.mjs';
import { buildXm } from './node_xm.mjs';

const RATE = 44100;
const QUANTUM = 128;
const STATUS_QUANTA = 7;  // 20 ms at 44100 Hz, in whole quanta
const song = readFileSync(SONG);
const wasm = readFileSync(join(DIST, 'xmplayer.wasm'));
const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} against ${expected}`);

// What the processor posted since `from`, by type.
const postedSince = (worklet, from, type) => worklet.sent.slice(from).filter((message) => message.type === type);

test('a load describes the module as the library reads it, the patterns the order list names beyond the stored ones too', async () => {
  const worklet = await startProcessor(join(DIST, 'worklet.js'), wasm);
  const bytes = buildXm({
    channels: 2, orders: [0, 2], speed: 3, bpm: 90,
    patterns: [{ rows: 2, cells: [[1, 1, 25, 1, 0, 0xa, 0x0f]] }],
    instruments: [{ name: 'one', samples: [{ name: 'wave', pcm: [1, 2, 3] }] }, { name: 'none' }],
  });
  const { song: summary } = worklet.request({ id: 1, type: 'load', bytes });
  const { module: described, seconds, subsongs, ...info } = summary;
  assert.deepEqual(info, { title: 'test', tracker: 'builder', channels: 2, orders: 2, restartOrder: 0, speed: 3, tempo: 90,
                           subsong: 0 });
  const module = lib.loadModule(bytes);
  assert.deepEqual(described, {
    orders: [0, 2],
    patterns: [0, 1, 2].map((pattern) => ({ rows: module.patternRows(pattern), cells: module.patternCells(pattern) })),
    instruments: [{ name: 'one', samples: [{ name: 'wave', frames: 3 }] }, { name: 'none', samples: [] }],
  });
  assert.equal(described.patterns[2].rows, 64);
  module.free();
  // A sub-song's reply leaves the module out: it is the one the load described.
  assert.equal(worklet.request({ id: 2, type: 'subsong', index: 0 }).song.module, undefined);
});

test('rows come as rendered, each with the context time it is heard at, after the order change they begin', async () => {
  const worklet = await startProcessor(join(DIST, 'worklet.js'), wasm);
  const { song: summary } = worklet.request({ id: 1, type: 'load', bytes: song });
  const player = lib.createPlayer({ sampleRate: RATE });
  player.load(song);
  const pass = player.rowStarts();
  player.free();

  // Played from the start while the context's clock is at 1 s.
  worklet.render(RATE / QUANTUM);
  const startTime = worklet.scope.currentTime;
  let from = worklet.sent.length;
  worklet.request({ id: 2, type: 'play' });
  const quanta = 1500;
  worklet.render(quanta);
  const frames = quanta * QUANTUM;
  const events = worklet.sent.slice(from).filter((message) => message.type === 'row' || message.type === 'pattern');
  const expected = [];
  for (const { order, row, frame } of pass.filter((start) => start.frame < frames)) {
    const pattern = summary.module.orders[order];
    if (order !== expected.at(-1)?.order) expected.push({ type: 'pattern', order, pattern });
    expected.push({ type: 'row', order, row, pattern, frame, seconds: frame / RATE });
  }
  assert.deepEqual(events.map(({ contextTime, ...event }) => event), expected);
  // An order change is heard with the row it begins.
  events.forEach((event, i) => {
    const { frame } = event.type === 'row' ? event : events[i + 1];
    close(event.contextTime, startTime + frame / RATE, `${event.type} of order ${event.order} at frame ${frame}`);
  });

  // Statuses every 7 quanta, each at the end of its quantum, with the position and the channels.
  const statuses = postedSince(worklet, from, 'status').filter((status) => status.frame > 0);
  assert.equal(statuses.length, Math.floor(quanta / STATUS_QUANTA));
  statuses.forEach((status, i) => {
    const frame = (i + 1) * STATUS_QUANTA * QUANTUM;
    assert.deepEqual([status.playing, status.frame, status.seconds], [true, frame, frame / RATE]);
    close(status.contextTime, startTime + frame / RATE, `status ${i}`);
    assert.equal(status.pattern, summary.module.orders[status.order]);
    assert.deepEqual([status.speed, status.tempo, status.channels.length, status.levels.length], [6, 100, 11, 11]);
    assert.ok(status.tick >= 0 && status.tick < status.speed);
  });
  assert.ok(statuses.some((status) => status.channels.some((channel) => channel.sounding && channel.note > 0)));

  // After a seek the rows go on from there, beginning with their order.
  const target = 10 * RATE;
  const seekTime = worklet.scope.currentTime;
  from = worklet.sent.length;
  worklet.request({ id: 3, type: 'seek', seconds: 10 });
  assert.equal(postedSince(worklet, from, 'status')[0].frame, target);
  worklet.render(200);
  const [change, firstRow] = worklet.sent.slice(from).filter((message) => message.type === 'row' || message.type === 'pattern');
  const next = pass.find((start) => start.frame >= target);
  assert.deepEqual([change.type, change.order, firstRow.type, firstRow.order, firstRow.row, firstRow.frame],
                   ['pattern', next.order, 'row', next.order, next.row, next.frame]);
  close(firstRow.contextTime, seekTime + (next.frame - target) / RATE, 'the first row after the seek');
});

test('a song played once ends with the time its last frame is heard, and stops sending rows', async () => {
  const worklet = await startProcessor(join(DIST, 'worklet.js'), wasm);
  worklet.request({ id: 1, type: 'load', bytes: song });
  const player = lib.createPlayer({ sampleRate: RATE });
  player.load(song);
  const { frames } = player.length;
  player.free();
  worklet.request({ id: 2, type: 'repeat', count: 0 });
  const seconds = 63;
  worklet.request({ id: 3, type: 'seek', seconds });
  const seekTime = worklet.scope.currentTime;
  worklet.request({ id: 4, type: 'play' });
  const from = worklet.sent.length;
  worklet.render(Math.ceil((frames - seconds * RATE) / QUANTUM) + 10);
  const ended = postedSince(worklet, from, 'ended');
  assert.equal(ended.length, 1);
  close(ended[0].contextTime, seekTime + (frames - seconds * RATE) / RATE, 'the end');
  const last = postedSince(worklet, from, 'status').at(-1);
  assert.deepEqual([last.playing, last.frame], [false, frames]);
  const afterEnd = worklet.sent.slice(worklet.sent.indexOf(ended[0]));
  assert.ok(!afterEnd.some((message) => message.type === 'row'));
});

test("the library's jumps and cues go out with the quantum that plays them, and the game's requests are answered", async () => {
  // The song's first row sets the speed and tempo with F on channels 0 and 1.
  const worklet = await startProcessor(join(DIST, 'worklet.js'), wasm, { processorOptions: { cueEffect: 'F', extraChannels: 1 } });
  worklet.request({ id: 1, type: 'load', bytes: song });
  worklet.render(10);
  const startTime = worklet.scope.currentTime;
  worklet.request({ id: 2, type: 'play' });
  worklet.request({ id: 3, type: 'queueJump', order: 3, row: 2, when: 'next-row' });
  const heard = [];
  for (let quantum = 0; quantum < 200; ++quantum) {
    const from = worklet.sent.length;
    worklet.render(1);
    for (const message of worklet.sent.slice(from).filter((posted) => ['jump', 'cue', 'loop'].includes(posted.type))) {
      // Sent with the quantum that plays its frame, at the time that frame is heard.
      assert.ok(message.frame >= quantum * QUANTUM && message.frame < (quantum + 1) * QUANTUM, `${message.type} at ${message.frame}`);
      close(message.contextTime, startTime + message.frame / RATE, message.type);
      heard.push(message);
    }
  }
  const player = lib.createPlayer({ sampleRate: RATE });
  player.load(song);
  const rowFrames = player.rowStarts()[1].frame;
  player.free();
  assert.deepEqual(heard.map(({ type, order, row, channel, param, frame }) => ({ type, order, row, channel, param, frame })), [
    { type: 'cue', order: 0, row: 0, channel: 0, param: 0x64, frame: 0 },
    { type: 'cue', order: 0, row: 0, channel: 1, param: 0x06, frame: 0 },
    { type: 'jump', order: 3, row: 2, channel: -1, param: 0, frame: rowFrames },
  ]);
  // The rows show the jump.
  const rows = worklet.sent.filter((message) => message.type === 'row').slice(0, 2);
  assert.deepEqual(rows.map(({ order, row, frame }) => [order, row, frame]), [[0, 0, 0], [3, 2, rowFrames]]);

  assert.equal(worklet.request({ id: 4, type: 'playNote', instrument: 1, note: 49 }).note, 1);
  worklet.request({ id: 5, type: 'releaseNote', note: 1 });
  for (const [id, message] of [[6, { type: 'channelVolume', channel: 99, value: 1 }], [7, { type: 'playNote', instrument: 1, note: 0 }],
                               [8, { type: 'queueJump', order: 0, row: 0, when: 'soon' }]]) {
    worklet.processor.port.onmessage({ data: { id, ...message } });
    const reply = worklet.sent.findLast((posted) => posted.id === id);
    assert.deepEqual([reply.ok, reply.name], [false, 'RangeError'], message.type);
  }
});

// Whether every frame of the quanta has left equal to right.
const isMono = ([left, right]) => left.every((value, i) => value === right[i]);

test('the render settings reach the player at its creation and as messages, and a refused one changes nothing', async () => {
  const worklet = await startProcessor(join(DIST, 'worklet.js'), wasm, {
    processorOptions: { interpolation: 'cubic', separation: 0, tempo: 2, pitch: 0.5 },
  });
  // Without a song the values are kept for the next one.
  worklet.request({ id: 1, type: 'interpolation', value: 'nearest' });
  const { song: summary } = worklet.request({ id: 2, type: 'load', bytes: song });
  const settingsOf = () => {
    const { interpolation, separation, tempo, pitch } = worklet.processor.player.settings;
    return { interpolation, separation, tempo, pitch };
  };
  assert.deepEqual(settingsOf(), { interpolation: 'nearest', separation: 0, tempo: 2, pitch: 0.5 });
  worklet.request({ id: 3, type: 'seek', seconds: 10 });
  worklet.request({ id: 4, type: 'play' });
  assert.ok(isMono(worklet.render(50)));

  // A new tempo describes the song again: one pass at twice the tempo lasts half as long.
  const { song: atOne } = worklet.request({ id: 5, type: 'tempo', value: 1 });
  assert.ok(Math.abs(atOne.seconds - 2 * summary.seconds) < 0.01, `${atOne.seconds} against ${summary.seconds}`);
  assert.equal(atOne.module, undefined);
  worklet.request({ id: 6, type: 'pitch', value: 1 });
  worklet.request({ id: 7, type: 'interpolation', value: 'sinc' });
  // Heard from the next quantum's render on, past what the library rendered ahead (20 ms at most).
  worklet.request({ id: 8, type: 'separation', value: 100 });
  worklet.render(STATUS_QUANTA + 1);
  assert.ok(!isMono(worklet.render(50)));
  assert.deepEqual(settingsOf(), { interpolation: 'sinc', separation: 100, tempo: 1, pitch: 1 });

  const refused = [['separation', 201], ['separation', undefined], ['tempo', 0.1], ['pitch', NaN], ['interpolation', 'cosine']];
  for (const [type, value] of refused) {
    const id = 100 + worklet.sent.length;
    worklet.processor.port.onmessage({ data: { id, type, value } });
    const reply = worklet.sent.findLast((posted) => posted.id === id);
    assert.deepEqual([reply.ok, reply.name], [false, 'RangeError'], `${type} ${value}`);
    assert.match(reply.error, /0\.\.200|0\.25\.\.4|one of linear/, `${type} ${value}`);
  }
  assert.deepEqual(settingsOf(), { interpolation: 'sinc', separation: 100, tempo: 1, pitch: 1 });
  // A refused value is not kept for the next song either.
  worklet.request({ id: 9, type: 'load', bytes: song });
  assert.deepEqual(settingsOf(), { interpolation: 'sinc', separation: 100, tempo: 1, pitch: 1 });
});

// An AudioWorkletNode whose processor runs in a scope of its own: messages cross the port cloned, and
// arrive later, as between threads.
class NodeOverProcessor {
  static last = null;
  constructor(context, name, { processorOptions }) {
    const later = (deliver, message) => setImmediate(() => deliver(structuredClone(message)));
    const { scope, Processor } = processorScope(join(DIST, 'worklet.js'), RATE,
                                                (message) => later((data) => this.port.onmessage?.({ data }), message));
    this.scope = scope;
    this.processor = new Processor({ processorOptions });
    this.port = { onmessage: null, postMessage: (message) => later((data) => this.processor.port.onmessage({ data }), message) };
    NodeOverProcessor.last = this;
  }

  disconnect() {}
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("the page's player hands the processor's rows, order changes and end to the listeners of each", async () => {
  globalThis.AudioWorkletNode = NodeOverProcessor;
  const { createPlayerNode } = await import(join(DIST, 'audio.mjs'));
  let ended = 0;
  const player = await createPlayerNode({ audioWorklet: { addModule: async () => {} } }, song,
                                        { wasm, onEnded: () => ++ended });
  const node = NodeOverProcessor.last;
  const heard = { row: [], pattern: [], end: [] };
  const listeners = Object.fromEntries(Object.keys(heard).map((type) => [type, (event) => heard[type].push(event)]));
  for (const [type, listener] of Object.entries(listeners)) player.on(type, listener);
  assert.throws(() => player.on('tick', () => {}), TypeError);

  // The last second of the song, played once.
  await player.setRepeat(0);
  await player.seek(62);
  await player.play();
  const playTime = node.scope.currentTime;
  renderQuanta(node.processor, node.scope, 200);
  await settle();
  assert.ok(heard.row.length > 3, `${heard.row.length} rows`);
  assert.deepEqual([heard.pattern[0].type, heard.pattern[0].order, heard.row[0].type], ['pattern', heard.row[0].order, 'row']);
  assert.ok(heard.row.every((event, i) => i === 0 || event.frame > heard.row[i - 1].frame));
  assert.deepEqual([heard.end.length, ended], [0, 0]);

  player.off('row', listeners.row);
  const rowsBefore = heard.row.length;
  renderQuanta(node.processor, node.scope, 400);
  await settle();
  assert.equal(heard.row.length, rowsBefore, 'rows after off');
  assert.deepEqual([heard.end.length, ended, heard.end[0]?.type], [1, 1, 'end']);
  assert.ok(heard.end[0].contextTime > playTime + 1 && heard.end[0].contextTime < node.scope.currentTime);

  // A sub-song keeps the module the load described.
  const { module } = player.song;
  assert.equal((await player.selectSubsong(0)).module, module);
  player.close();
  delete globalThis.AudioWorkletNode;
});

test("the page's player sends the game's calls and hands the library's events to their listeners", async () => {
  globalThis.AudioWorkletNode = NodeOverProcessor;
  const { createPlayerNode } = await import(join(DIST, 'audio.mjs'));
  const context = { audioWorklet: { addModule: async () => {} } };
  await assert.rejects(createPlayerNode(context, song, { wasm, cueEffect: 'ZZ' }), RangeError);
  const player = await createPlayerNode(context, song, { wasm, cueEffect: 'F', extraChannels: 2 });
  const node = NodeOverProcessor.last;
  const heard = [];
  for (const type of ['jump', 'cue', 'loop']) player.on(type, (event) => heard.push(event));
  await player.play();
  await player.queueJump(5, 0, 'next-row');
  await player.setChannelVolume(0, 0.5);
  await player.fadeChannels([1, 2], 0, 1);
  await player.setChannelPanning(3, 1);
  await player.muteInstrument(2);
  await assert.rejects(player.muteInstrument(99), RangeError);
  assert.deepEqual([await player.playNote(1, 49, { volume: 0.5 }), await player.playNote(2, 61)], [1, 2]);
  await player.releaseNote(1);
  renderQuanta(node.processor, node.scope, 200);
  await settle();
  // The song's first row, then the jump (and whatever cues the rows after it hold).
  assert.deepEqual(heard.slice(0, 3).map(({ type, order, row, channel }) => [type, order, row, channel]),
                   [['cue', 0, 0, 0], ['cue', 0, 0, 1], ['jump', 5, 0, -1]]);
  await player.cancelJump();
  player.close();
  delete globalThis.AudioWorkletNode;
});

test("the page's player checks the render settings before they are sent, and a new tempo describes the song again", async () => {
  globalThis.AudioWorkletNode = NodeOverProcessor;
  const { createPlayerNode } = await import(join(DIST, 'audio.mjs'));
  const context = { audioWorklet: { addModule: async () => {} } };
  NodeOverProcessor.last = null;
  await assert.rejects(createPlayerNode(context, song, { wasm, separation: -1 }), RangeError);
  assert.equal(NodeOverProcessor.last, null, 'no processor started');

  const player = await createPlayerNode(context, song, { wasm, separation: 0, tempo: 0.5 });
  const { processor } = NodeOverProcessor.last;
  const { seconds, module } = player.song;
  for (const [call, value] of [['setSeparation', 300], ['setTempo', 5], ['setPitch', 0], ['setInterpolation', 'fast']])
    await assert.rejects(player[call](value), RangeError, call);
  assert.deepEqual([processor.player.settings.separation, processor.player.settings.tempo], [0, 0.5]);

  const faster = await player.setTempo(1);
  assert.ok(Math.abs(faster.seconds - seconds / 2) < 0.01, `${faster.seconds} against ${seconds}`);
  assert.equal(faster.module, module);
  await player.setSeparation(150);
  await player.setPitch(2);
  await player.setInterpolation('cubic');
  const { interpolation, separation, tempo, pitch } = processor.player.settings;
  assert.deepEqual({ interpolation, separation, tempo, pitch }, { interpolation: 'cubic', separation: 150, tempo: 1, pitch: 2 });
  player.close();
  delete globalThis.AudioWorkletNode;
});
