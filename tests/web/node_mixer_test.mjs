// The WebAssembly build mixes with its SIMD loops, and they match the scalar reference byte for byte: the
// mixer paths test (tests/player/mixer_paths_test.cpp) compiled to wasm, in the build configured with
// -DXMPLAYER_WEB_TESTS=ON (scripts/test does so), runs here on the fixtures and the real modules.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { DIST, lib } from './node_support.mjs';

// A build that lost -msimd128 still renders the same bytes, only slower: only the path it reports shows it.
test('the library mixes with the WebAssembly SIMD loops', () => {
  assert.equal(lib.mixerPath, 'wasm-simd');
});

const MIXER_PATHS_TEST = join(DIST, '..', 'cmake', 'mixer_paths_test.js');
test('the mixer paths test passes in wasm, the SIMD path compared',
     { skip: !existsSync(MIXER_PATHS_TEST) && 'not built: configure the web build with -DXMPLAYER_WEB_TESTS=ON' },
     () => {
       const run = spawnSync(process.execPath, [MIXER_PATHS_TEST], { encoding: 'utf8', maxBuffer: 1 << 26 });
       assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
       assert.doesNotMatch(run.stdout, /mixer path wasm-simd cannot run/);
       assert.doesNotMatch(run.stdout, /no corpus modules/);
     });
