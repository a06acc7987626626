// The WebAssembly build renders what the native build renders, to the byte: the demo song and every
// corpus module, 20 s from the start, at 44100 and 48000 Hz, against the plain build's programs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { test } from 'node:test';

import { SONG, corpusModules, littleEndianBytes, nativeRender, playerWith, renderPcm } from './node_support.mjs';

const SECONDS = 20;
const RATES = [44100, 48000];

// Where two renders first differ, for the message.
function firstDifference(actual, expected) {
  const length = Math.min(actual.length, expected.length);
  for (let i = 0; i < length; ++i) {
    if (actual[i] !== expected[i]) return `first at byte ${i} (frame ${Math.floor(i / 4)})`;
  }
  return `lengths ${actual.length} and ${expected.length}`;
}

for (const path of [SONG, ...corpusModules()]) {
  for (const rate of RATES) {
    test(`${basename(path)} at ${rate} Hz is the native render`, () => {
      const player = playerWith(readFileSync(path), { sampleRate: rate });
      const wasm = Buffer.from(littleEndianBytes(renderPcm(player, SECONDS * rate, 4096)));
      player.free();
      const native = nativeRender(path, SECONDS, rate);
      assert.equal(native.length, SECONDS * rate * 4, 'the native render has every frame');
      assert.ok(wasm.equals(native), `the renders differ: ${firstDifference(wasm, native)}`);
    });
  }
}
