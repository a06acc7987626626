// Rendering speed of the WebAssembly build in Node against the native build's baseline mixer path, per
// voice frame (a frame of one voice mixed), on the same modules and the same frames.
//
//   node bench/web_bench.mjs --xmbench XMBENCH [--dist FOLDER] [--seconds N] [--runs N] FILE...
//
// The native numbers come from `xmbench` (XMPLAYER_MIXER=baseline), which also counts the voice frames;
// the engine is the same, so the WebAssembly build mixes the same voice frames in the same frames: its
// time per voice frame is its time over that count. It renders whole blocks' worth of frames (the frames
// xmbench renders) through renderInterleaved() into a Float32Array, in calls of 882 frames (a block at
// 44100 Hz) and of 128 (an AudioWorklet's quantum); median of the runs. bench/run-web builds both and runs
// this on the demo song and the corpus.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const RATE = 44100;
const BLOCK_FRAMES = 882;  // the library's block at 44100 Hz: 20 ms, a multiple of 4
const QUANTUM_FRAMES = 128;

const options = { xmbench: null, dist: fileURLToPath(new URL('../build-web/dist', import.meta.url)), seconds: 60, runs: 5 };
const files = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
  const name = args[i].replace(/^--/, '');
  if (args[i].startsWith('--') && name in options && i + 1 < args.length) {
    options[name] = typeof options[name] === 'number' ? Number(args[++i]) : args[++i];
  } else if (args[i].startsWith('--')) {
    process.stderr.write('usage: node bench/web_bench.mjs --xmbench XMBENCH [--dist FOLDER] [--seconds N] [--runs N] FILE...\n');
    process.exit(2);
  } else {
    files.push(args[i]);
  }
}
if (!options.xmbench || files.length === 0) {
  process.stderr.write('web_bench: needs --xmbench and at least one module\n');
  process.exit(2);
}

const { loadXmplayer } = await import(pathToFileURL(join(options.dist, 'xmplayer.mjs')));
const lib = await loadXmplayer(readFileSync(join(options.dist, 'xmplayer.wasm')));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The native numbers of one module, { voiceFrames, nsPerVoiceFrame }, or null. One xmbench per module,
// right before the module's wasm runs, so that a change in the machine's load falls on both.
function nativeNumbers(file) {
  const output = execFileSync(options.xmbench, ['--seconds', String(options.seconds), '--runs', String(options.runs),
                                                '--play-seconds', '0.1', file],
                              { encoding: 'utf8', env: { ...process.env, XMPLAYER_MIXER: 'baseline' } });
  for (const line of output.split('\n')) {
    const fields = line.trim().split(/\s+/);
    // module, music, "s", speed, voice frames, ns/vframe, pull64, ...
    if (fields[0] === basename(file) && fields[2] === 's' && /^\d+$/.test(fields[4])) {
      return { voiceFrames: Number(fields[4]), nsPerVoiceFrame: Number(fields[5]) };
    }
  }
  return null;
}

// Nanoseconds to render `frames` frames of the module in calls of `callFrames`, median of the runs.
function timeRender(bytes, frames, callFrames) {
  const out = new Float32Array(callFrames * 2);
  const times = [];
  for (let run = 0; run < options.runs; ++run) {
    const player = lib.createPlayer({ sampleRate: RATE });
    player.load(bytes);
    const start = process.hrtime.bigint();
    for (let done = 0; done < frames; done += callFrames) {
      player.renderInterleaved(frames - done < callFrames ? out.subarray(0, (frames - done) * 2) : out);
    }
    times.push(Number(process.hrtime.bigint() - start));
    player.free();
  }
  return median(times);
}

const blocks = Math.floor((options.seconds * RATE) / BLOCK_FRAMES) + 1;
const frames = blocks * BLOCK_FRAMES;
console.log(`${frames / RATE} s of music per module at ${RATE} Hz, median of ${options.runs} runs; ` +
            `native: xmbench, mixer path baseline; wasm: Node ${process.version}, renderInterleaved into floats`);
console.log(['module', 'voice frames', 'native ns/vf', 'wasm ns/vf', 'wasm/native', 'wasm speed', 'q128 ns/vf']
  .map((title, i) => (i === 0 ? title.padEnd(16) : title.padStart(12))).join(' '));
const ratios = [];
for (const file of files) {
  const name = basename(file);
  const counted = nativeNumbers(file);
  if (!counted || counted.voiceFrames === 0) {
    console.log(`${name.padEnd(16)} (no native numbers)`);
    continue;
  }
  const bytes = readFileSync(file);
  const blockNs = timeRender(bytes, frames, BLOCK_FRAMES);
  const quantumNs = timeRender(bytes, frames, QUANTUM_FRAMES);
  const wasmPerVoiceFrame = blockNs / counted.voiceFrames;
  ratios.push(wasmPerVoiceFrame / counted.nsPerVoiceFrame);
  console.log([name.padEnd(16), String(counted.voiceFrames).padStart(12), counted.nsPerVoiceFrame.toFixed(2).padStart(12),
               wasmPerVoiceFrame.toFixed(2).padStart(12), `${ratios.at(-1).toFixed(2)}x`.padStart(12),
               `${Math.round((frames / RATE) * 1e9 / blockNs)}x`.padStart(12),
               (quantumNs / counted.voiceFrames).toFixed(2).padStart(12)].join(' '));
}
if (ratios.length) {
  const geometricMean = Math.exp(ratios.reduce((sum, ratio) => sum + Math.log(ratio), 0) / ratios.length);
  console.log(`wasm / native per voice frame, geometric mean over ${ratios.length} modules: ${geometricMean.toFixed(2)}x`);
}
