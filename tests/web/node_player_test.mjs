// The ES module's player in Node: load errors in words, pull renders whatever the call sizes, exact seeks,
// the stereo setting, the end of the song, and the command-line renderer's exits.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { DIST, SONG, XmplayerError, corpusModules, lib, playerWith, renderPcm } from './node_support.mjs';

const song = readFileSync(SONG);
const corpusModule = readFileSync(corpusModules().find((path) => path.endsWith('heroes01.xm')) ?? corpusModules()[0]);
const RESULT_LOAD = -5;
const RESULT_STATE = -3;
const RESULT_UNSUPPORTED = -7;

// `frames` float frames from where the player is, pulled in calls that cycle through `sizes`, through
// both render calls in turn; fewer at the song's end.
function renderFloats(player, frames, sizes) {
  const out = new Float32Array(frames * 2);
  const left = new Float32Array(Math.max(...sizes));
  const right = new Float32Array(left.length);
  let done = 0;
  for (let call = 0; done < frames; ++call) {
    const count = Math.min(sizes[call % sizes.length], frames - done);
    let written;
    if (call % 2 === 0) {
      written = player.renderInterleaved(out.subarray(done * 2, (done + count) * 2));
    } else {
      written = player.renderPlanar(left.subarray(0, count), right.subarray(0, count));
      for (let i = 0; i < written; ++i) {
        out[(done + i) * 2] = left[i];
        out[(done + i) * 2 + 1] = right[i];
      }
    }
    done += written;
    if (written < count) break;
  }
  return out.subarray(0, done * 2);
}

// Same values, bit for bit (NaN or -0 would slip through a plain comparison of numbers).
function assertSameFloats(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  const a = new Uint32Array(actual.buffer, actual.byteOffset, actual.length);
  const b = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
  const at = a.findIndex((value, i) => value !== b[i]);
  assert.equal(at, -1, `${what}: first difference at value ${at}`);
}

test('a file that is no module, or is cut short, is refused with the reason in words', () => {
  const cases = [
    { name: 'text', bytes: new TextEncoder().encode('just some text, no module at all'), code: 3,
      words: /not an XM module: it does not start with "Extended Module: "/ },
    { name: 'empty', bytes: new Uint8Array(0), code: 3, words: /not an XM module/ },
    { name: 'cut inside its patterns', bytes: song.subarray(0, 5000), code: 4,
      words: /^truncated: the module ends \(after 5000 bytes\) inside the pattern cells of pattern \d+/ },
    { name: 'cut inside its samples', bytes: song.subarray(0, song.length - 100), code: 4,
      words: /^truncated: .* sample data of instrument \d+, sample \d+/ },
  ];
  const player = lib.createPlayer();
  for (const { name, bytes, code, words } of cases) {
    player.load(song);
    assert.throws(() => player.load(bytes), (error) => {
      assert.ok(error instanceof XmplayerError, name);
      assert.equal(error.code, RESULT_LOAD, name);
      assert.match(error.message, words, name);
      assert.equal(error.loadError.code, code, name);
      assert.equal(error.loadError.streamSize, bytes.length, name);
      return true;
    });
    // The song that was there is gone: nothing to render.
    assert.throws(() => player.renderInterleaved(new Float32Array(2)),
                  (error) => error.code === RESULT_STATE && /player's state/.test(error.message), name);
  }
  player.free();
  assert.throws(() => lib.createPlayer({ sampleRate: 1000 }), /invalid argument/);
  for (const options of [{ sampleRate: 44100.5 }, { sampleRate: '44100' }, { stereo: 'mono' }, { stereo: 'toString' }])
    assert.throws(() => lib.createPlayer(options), XmplayerError, JSON.stringify(options));
});

test('the song and its info read as the library reports them', () => {
  const player = playerWith(song);
  assert.equal(lib.version, '1.0.0');
  assert.deepEqual(player.info, {
    title: 'xmplayer demo song', tracker: 'xmplayer make_song', channels: 11, orders: 8, restartOrder: 1,
    patterns: 8, instruments: 10, linearFrequencies: true, defaultSpeed: 6, defaultTempo: 100,
  });
  const { frames, seconds, complete } = player.length;
  assert.deepEqual(player.subsongs, [{ startOrder: 0, frames, seconds, complete }]);
  assert.equal(frames, 2799276);
  assert.throws(() => player.selectSubsong(1), /invalid argument/);
  // No threads and no device in this build.
  assert.equal(lib.exports.xmplayer_play(player.handle), RESULT_UNSUPPORTED);
  player.free();
  assert.throws(() => player.info, /freed/);
});

test('renders in uneven calls, interleaved and planar, equal one call', () => {
  const frames = 48000 * 6;
  for (const bytes of [song, corpusModule]) {
    const whole = playerWith(bytes, { sampleRate: 48000 });
    const expected = renderFloats(whole, frames, [frames]);
    const pieces = playerWith(bytes, { sampleRate: 48000 });
    assertSameFloats(renderFloats(pieces, frames, [1, 127, 128, 959, 960, 961, 4093, 2]), expected, 'floats');
    // 16-bit output in uneven calls: the same frames as one call.
    pieces.restart();
    whole.restart();
    assert.deepEqual(renderPcm(pieces, frames, 333), renderPcm(whole, frames));
    whole.free();
    pieces.free();
  }
});

// The copies out of wasm memory go through views of it, which a growth of the memory leaves empty: the
// call after one must read the new memory, with the same call size as before it.
test('renders after the wasm memory grew carry on from the new memory', () => {
  const frames = 128;
  const reference = playerWith(song);
  const expected = renderFloats(reference, frames * 4, [frames]);
  reference.free();
  const player = playerWith(song);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const out = new Float32Array(frames * 2);
  const got = new Float32Array(frames * 4 * 2);
  for (let call = 0; call < 4; ++call) {
    const pages = lib.exports.memory.grow(1);
    assert.ok(pages > 0);
    if (call % 2 === 0) {
      assert.equal(player.renderInterleaved(out), frames);
      got.set(out, call * frames * 2);
    } else {
      assert.equal(player.renderPlanar(left, right), frames);
      for (let i = 0; i < frames; ++i) {
        got[(call * frames + i) * 2] = left[i];
        got[(call * frames + i) * 2 + 1] = right[i];
      }
    }
  }
  assertSameFloats(got, expected, 'floats');
  assert.throws(() => player.renderPlanar([0, 0], new Float32Array(2)), TypeError);
  player.free();
});

test('a song played once ends at its length, whatever the call sizes', () => {
  const player = playerWith(song);
  player.setRepeat(0);
  const { frames } = player.length;
  player.seekFrame(frames - 5000);
  assert.equal(player.hasEnded, false);
  assert.equal(renderFloats(player, 10000, [3, 1000, 129]).length, 5000 * 2);
  assert.equal(player.hasEnded, true);
  assert.equal(player.renderInterleaved(new Int16Array(20)), 0);
  player.free();
});

test('a seek lands exactly: frames F on equal those of a render from the start', () => {
  const rate = 48000;
  const player = playerWith(song, { sampleRate: rate });
  const pass = player.length.frames;
  const fromStart = renderFloats(player, pass + rate * 2, [65536]);
  const cases = [
    ['the first frame', 0],
    ['inside the first block', 1],
    ['mid-song, off every block edge', 1234567],
    ['the pass\'s last frame, into the next pass', pass - 1],
    ['inside the second pass', pass + 12345],
  ];
  const frames = rate / 2;
  for (const [what, frame] of cases) {
    player.seekFrame(frame);
    assertSameFloats(renderFloats(player, frames, [1000]), fromStart.subarray(frame * 2, (frame + frames) * 2), what);
  }
  // A time lands on the frame it falls in.
  player.seekSeconds(25.00001);
  assertSameFloats(renderFloats(player, 100, [100]), fromStart.subarray(25 * rate * 2, (25 * rate + 100) * 2),
                   'seekSeconds');
  assert.throws(() => player.seekFrame(-1), /invalid argument/);
  assert.throws(() => player.seekFrame(1.5), XmplayerError);
  player.free();
});

test('mutes, solo, gain, fade and levels reach the library', () => {
  const frames = 44100 * 4;
  const plain = renderFloats(playerWith(song), frames, [frames]);
  const player = playerWith(song);
  player.solo(3);
  assert.equal(player.mutedChannels, 0b11111110111);
  const solo = renderFloats(player, frames, [frames]);
  player.restart();
  player.unmuteAll();
  for (let channel = 0; channel < 11; ++channel) player.mute(channel, channel !== 3);
  assertSameFloats(renderFloats(player, frames, [frames]), solo, 'every other channel muted');
  assert.throws(() => player.mute(11, true), /invalid argument/);
  player.restart();
  player.unmuteAll();
  player.setGain(1);
  assertSameFloats(renderFloats(player, frames, [frames]), plain, 'every channel on again, gain 1');

  player.restart();
  player.setGain(0);
  assert.ok(renderFloats(player, 4410, [4410]).every((value) => value === 0), 'gain 0 is silence');
  player.setGain(1);
  const levels = player.channelLevels();
  assert.equal(levels.length, 11);
  assert.deepEqual(player.channelLevels(new Uint16Array(32)).subarray(0, 11), levels);
  // A fade that ends the song: it ends a second's frames later, whatever the call sizes.
  player.fadeOut(1);
  assert.equal(renderFloats(player, 44100 * 2, [1000, 7]).length, 44100 * 2);
  assert.equal(player.hasEnded, true);
  player.free();
});

test('reversed stereo is normal stereo with left and right exchanged', () => {
  const frames = 44100 * 3;
  const normal = renderFloats(playerWith(corpusModule), frames, [frames]);
  const reversed = renderFloats(playerWith(corpusModule, { stereo: 'reversed' }), frames, [frames]);
  const exchanged = new Float32Array(normal.length);
  for (let i = 0; i < normal.length; i += 2) [exchanged[i], exchanged[i + 1]] = [normal[i + 1], normal[i]];
  assertSameFloats(reversed, exchanged, 'reversed');
  assert.ok(normal.some((value, i) => value !== exchanged[i]), 'the module has stereo to exchange');
});

test('render.mjs writes the raw song, and says what is wrong with a bad file or bad arguments', () => {
  const render = (...args) => spawnSync(process.execPath, [join(DIST, 'render.mjs'), ...args], { encoding: 'latin1' });
  const ok = render(SONG, '-', '1', '22050');
  assert.equal(ok.status, 0, ok.stderr);
  const player = playerWith(song, { sampleRate: 22050 });
  assert.deepEqual(Buffer.from(ok.stdout, 'latin1'), Buffer.from(renderPcm(player, 22050).buffer));
  player.free();

  const bad = render(join(DIST, 'xmplayer.mjs'), '-', '1');
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /xmplayer\.mjs: not an XM module: it does not start with "Extended Module: "/);
  for (const args of [[SONG, '-'], [SONG, '-', 'ten'], [SONG, '-', '1', '1000'], [SONG, '-', '1', '44100', 'x']]) {
    const usage = render(...args);
    assert.equal(usage.status, 2, args.join(' '));
    assert.match(usage.stderr, /^usage: /, args.join(' '));
  }
});
