#!/usr/bin/env node
// render: writes the music of an XM module as raw PCM through the WebAssembly library, in Node.
//
//   node render.mjs IN.xm OUT.raw SECONDS [RATE]
//
// OUT.raw gets SECONDS of the song from its start (the frames rounded down, as xmtool render --seconds
// does), played on without end, as headerless little-endian signed 16-bit stereo at RATE frames per second
// (44100), in normal stereo: the same bytes as `xmtool render IN.xm --raw --seconds SECONDS -o OUT.raw` at
// 44100. OUT.raw "-" is standard output.
// Exit status: 0 done, 1 the module cannot be read or loaded or the output not written, 2 bad arguments.
import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { XmplayerError, loadXmplayer } from './xmplayer.mjs';

const MAX_SECONDS = 86400;
const CHUNK_FRAMES = 16384;

// Beside this file in the package and in build-web/dist; in the source tree web/, the build's copy.
function findWasm() {
  for (const relative of ['./xmplayer.wasm', '../build-web/dist/xmplayer.wasm']) {
    const path = fileURLToPath(new URL(relative, import.meta.url));
    try {
      return readFileSync(path);
    } catch {
      // the next place
    }
  }
  throw new Error('xmplayer.wasm is neither beside render.mjs nor in build-web/dist (run scripts/web-build)');
}

function usage() {
  process.stderr.write('usage: node render.mjs IN.xm OUT.raw SECONDS [RATE]\n' +
                       '  SECONDS 0..86400, RATE 8000..192000 (default 44100)\n');
  process.exit(2);
}

const [input, output, secondsText, rateText = '44100', ...extra] = process.argv.slice(2);
if (!secondsText || extra.length) usage();
const seconds = Number(secondsText);
const rate = Number(rateText);
if (!/^\d+(\.\d*)?$/.test(secondsText) || !(seconds <= MAX_SECONDS)) usage();
if (!/^\d+$/.test(rateText) || rate < 8000 || rate > 192000) usage();

function fail(message) {
  process.stderr.write(`render: ${message}\n`);
  process.exit(1);
}

let bytes;
try {
  bytes = readFileSync(input);
} catch (error) {
  fail(`${input}: cannot read: ${error.message}`);
}

const lib = await loadXmplayer(findWasm());
const player = lib.createPlayer({ sampleRate: rate, stereo: 'normal' });
try {
  player.load(bytes);
} catch (error) {
  if (error instanceof XmplayerError) fail(`${input}: ${error.message}`);
  throw error;
}

let out;
try {
  out = output === '-' ? 1 : openSync(output, 'w');
} catch (error) {
  fail(`${output}: cannot write: ${error.message}`);
}
const pcm = new Int16Array(CHUNK_FRAMES * 2);
const pcmBytes = new Uint8Array(pcm.buffer);
const bigEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 0;

// The values in little-endian order, whatever the host's: written until all are out (a pipe takes part).
function writeFrames(frames) {
  const length = frames * 4;
  if (bigEndian) {
    for (let i = 0; i < length; i += 2) [pcmBytes[i], pcmBytes[i + 1]] = [pcmBytes[i + 1], pcmBytes[i]];
  }
  for (let done = 0; done < length;) {
    try {
      done += writeSync(out, pcmBytes, done, length - done);
    } catch (error) {
      if (error.code !== 'EAGAIN') fail(`${output}: cannot write: ${error.message}`);
    }
  }
}

let framesLeft = Math.floor(seconds * rate);
while (framesLeft > 0) {
  const frames = Math.min(framesLeft, CHUNK_FRAMES);
  const written = player.renderInterleaved(pcm.subarray(0, frames * 2));
  writeFrames(written);
  if (written < frames) break;
  framesLeft -= written;
}
if (out !== 1) closeSync(out);
player.free();
