// xmplayer.mjs needs nothing but the language and WebAssembly: in a context without TextDecoder, fetch,
// timers or Node's objects (what an AudioWorkletGlobalScope offers) it loads the wasm, renders the same
// frames as in Node, and puts a load error into words.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DIST, SONG, playerWith } from './node_support.mjs';

test('in a bare context the module renders as in Node', () => {
  const rate = 48000;
  const frames = rate * 2;
  const child = spawnSync(process.execPath,
                          ['--experimental-vm-modules', '--no-warnings',
                           fileURLToPath(new URL('node_bare_scope.mjs', import.meta.url)), DIST, SONG, String(rate),
                           String(frames)],
                          { maxBuffer: 1 << 26 });
  assert.equal(child.status, 0, child.stderr.toString());
  assert.equal(child.stderr.toString(), 'XmplayerError: not an XM module: it does not start with "Extended Module: "');

  const player = playerWith(readFileSync(SONG), { sampleRate: rate });
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  player.renderPlanar(left, right);
  player.free();
  assert.ok(child.stdout.equals(Buffer.concat([Buffer.from(left.buffer), Buffer.from(right.buffer)])));
});
