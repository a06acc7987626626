// Rendering speed of the WebAssembly build in Node against the native build's mixer paths (reference,
// baseline, AVX2, AVX-512), per voice frame (a frame of one voice mixed), on the same modules and the same
// frames.
//
//   node bench/web_bench.mjs --xmbench XMBENCH [--dist FOLDER] [--seconds N] [--runs N] [--native LIST]
//                            [--clock cpu|wall] [--interpolations LIST] FILE...
//
// The native numbers come from `xmbench`, run once per path of LIST on all the modules (comma-separated;
// default reference,baseline,avx2,avx512; a path the processor lacks shows as -), which also counts the
// voice frames; the engine is the same, so the WebAssembly build mixes the same voice frames in the same frames:
// its time per voice frame is its time over that count. It renders whole blocks' worth of frames (the
// frames xmbench renders) through renderInterleaved() into a Float32Array, in calls of 882 frames (a block
// at 44100 Hz) and of 128 (an AudioWorklet's quantum); median of the runs, after one render not counted
// (in which the engine compiles the wasm with its optimising tier). The clock is CPU time by default
// (xmbench --cpu-time, the calling thread's; Node's process.cpuUsage(), the process's, which adds little
// beyond the rendering thread once the wasm is compiled), which the machine's other load changes far less
// than wall time. bench/run-web builds both and runs this on the demo song and the corpus.
//
// With --interpolations (comma-separated: linear,nearest,cubic,sinc) the table is per module and
// interpolation instead: the native numbers are those of xmbench's interpolation table (one run of it, CPU
// time, every path the processor has), the wasm renders with each interpolation, and the last column is
// the wasm's time per voice frame over the AVX2 path's. The voice frames are the same with every
// interpolation: it changes the values mixed, never which voices play.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const RATE = 44100;
const BLOCK_FRAMES = 882;  // the library's block at 44100 Hz: 20 ms, a multiple of 4
const QUANTUM_FRAMES = 128;

const options = { xmbench: null, dist: fileURLToPath(new URL('../build-web/dist', import.meta.url)), seconds: 60, runs: 5,
                  native: 'reference,baseline,avx2,avx512', clock: 'cpu', interpolations: '' };
const files = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
  const name = args[i].replace(/^--/, '');
  if (args[i].startsWith('--') && name in options && i + 1 < args.length) {
    options[name] = typeof options[name] === 'number' ? Number(args[++i]) : args[++i];
  } else if (args[i].startsWith('--')) {
    process.stderr.write('usage: node bench/web_bench.mjs --xmbench XMBENCH [--dist FOLDER] [--seconds N] [--runs N] ' +
                         '[--native LIST] [--clock cpu|wall] [--interpolations LIST] FILE...\n');
    process.exit(2);
  } else {
    files.push(args[i]);
  }
}
if (!['cpu', 'wall'].includes(options.clock)) {
  process.stderr.write('web_bench: --clock is cpu or wall\n');
  process.exit(2);
}
const INTERPOLATION_NAMES = ['linear', 'nearest', 'cubic', 'sinc'];
const interpolations = options.interpolations.split(',').filter(Boolean);
for (const interpolation of interpolations) {
  if (!INTERPOLATION_NAMES.includes(interpolation)) {
    process.stderr.write(`web_bench: no interpolation ${interpolation} (${INTERPOLATION_NAMES.join(', ')})\n`);
    process.exit(2);
  }
}
if (!options.xmbench || files.length === 0) {
  process.stderr.write('web_bench: needs --xmbench and at least one module\n');
  process.exit(2);
}

const { loadXmplayer } = await import(pathToFileURL(join(options.dist, 'xmplayer.mjs')));
const lib = await loadXmplayer(readFileSync(join(options.dist, 'xmplayer.wasm')));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// xmbench's words for the paths it can be asked for (XMPLAYER_MIXER), to see that it ran the one asked.
const NATIVE_PATH_NAMES = { reference: 'reference', baseline: 'baseline', avx2: 'AVX2', avx512: 'AVX-512' };
const nativePaths = options.native.split(',').filter(Boolean);
for (const path of nativePaths) {
  if (!(path in NATIVE_PATH_NAMES)) {
    process.stderr.write(`web_bench: no native mixer path ${path} (${Object.keys(NATIVE_PATH_NAMES).join(', ')})\n`);
    process.exit(2);
  }
}

// The native numbers of every module with one mixer path, { name: { voiceFrames, nsPerVoiceFrame } }, or
// null when the processor lacks the path. One xmbench per path for all the modules (each run of it also
// measures its built module, seeks and queries, which take longer than the renders).
function runXmbench(path) {
  const clock = options.clock === 'cpu' ? ['--cpu-time'] : [];
  const environment = path ? { ...process.env, XMPLAYER_MIXER: path } : process.env;
  return execFileSync(options.xmbench, ['--seconds', String(options.seconds), '--runs', String(options.runs),
                                        '--play-seconds', '0.1', ...clock, ...files],
                      { encoding: 'utf8', env: environment, maxBuffer: 1 << 26 });
}

// The modules' lines of xmbench's first table: { name: { voiceFrames, nsPerVoiceFrame } }.
function moduleNumbers(output) {
  const numbers = {};
  for (const line of output.split('\n')) {
    const fields = line.trim().split(/\s+/);
    // module, music, "s", speed, voice frames, ns/vframe, pull64, ...
    if (fields[2] === 's' && /^\d+$/.test(fields[4]) && !(fields[0] in numbers)) {
      numbers[fields[0]] = { voiceFrames: Number(fields[4]), nsPerVoiceFrame: Number(fields[5]) };
    }
  }
  return numbers;
}

function nativeNumbers(path) {
  const output = runXmbench(path);
  if (!output.match(/mixer path ([^;]+);/)?.[1].startsWith(NATIVE_PATH_NAMES[path])) return null;
  return moduleNumbers(output);
}

// xmbench's interpolation table: { name: { path: [ns of linear, nearest, cubic, sinc] } }, the paths by
// XMPLAYER_MIXER's names; only the paths the processor has.
function interpolationNumbers(output) {
  const table = output.slice(output.indexOf('\ninterpolations:'));
  const numbers = {};
  for (const line of table.split('\n')) {
    const fields = line.trim().split(/\s+/);
    if (fields.length !== 7 || !(fields[1] in NATIVE_PATH_NAMES) || !fields.slice(2).every((field) => /^[\d.]+$/.test(field)))
      continue;
    numbers[fields[0]] ??= {};
    numbers[fields[0]][fields[1]] ??= fields.slice(2, 6).map(Number);
  }
  return numbers;
}

// Nanoseconds on the chosen clock.
const clockNs = options.clock === 'cpu'
  ? () => { const used = process.cpuUsage(); return (used.user + used.system) * 1000; }
  : () => Number(process.hrtime.bigint());

// Nanoseconds to render `frames` frames of the module in calls of `callFrames`, median of the runs.
function timeRender(bytes, frames, callFrames, interpolation = 'linear') {
  const out = new Float32Array(callFrames * 2);
  const times = [];
  for (let run = -1; run < options.runs; ++run) {
    const player = lib.createPlayer({ sampleRate: RATE, interpolation });
    player.load(bytes);
    const start = clockNs();
    for (let done = 0; done < frames; done += callFrames) {
      player.renderInterleaved(frames - done < callFrames ? out.subarray(0, (frames - done) * 2) : out);
    }
    if (run >= 0) times.push(clockNs() - start);
    player.free();
  }
  return median(times);
}

const blocks = Math.floor((options.seconds * RATE) / BLOCK_FRAMES) + 1;
const frames = blocks * BLOCK_FRAMES;
const geometricMean = (values) => Math.exp(values.reduce((sum, value) => sum + Math.log(value), 0) / values.length);
const column = (text, width = 10) => String(text).padStart(width);
console.log(`${frames / RATE} s of music per module at ${RATE} Hz, median of ${options.runs} runs in ${options.clock} time; ` +
            'native: xmbench; ' +
            `wasm: Node ${process.version}, mixer path ${lib.mixerPath}, renderInterleaved into floats`);
if (interpolations.length > 0) {
  interpolationTable();
} else {
  pathTable();
}

// Per module, the wasm against every native path asked for, linear interpolation.
function pathTable() {
  console.log('nanoseconds per voice frame:');
  console.log(['module'.padEnd(16), column('voice frames', 12), ...nativePaths.map((path) => column(path)), column('wasm'),
               column('q128'), column('wasm speed')].join(' '));
  const nativeTables = nativePaths.map(nativeNumbers);
  // Per native path, the wasm's time per voice frame over the path's, one ratio per module.
  const ratios = Object.fromEntries(nativePaths.map((path) => [path, []]));
  for (const file of files) {
    const name = basename(file);
    const natives = nativeTables.map((table) => table?.[name] ?? null);
    const counted = natives.find((numbers) => numbers && numbers.voiceFrames > 0);
    if (!counted) {
      console.log(`${name.padEnd(16)} (no native numbers)`);
      continue;
    }
    const bytes = readFileSync(file);
    const blockNs = timeRender(bytes, frames, BLOCK_FRAMES);
    const quantumNs = timeRender(bytes, frames, QUANTUM_FRAMES);
    const wasmPerVoiceFrame = blockNs / counted.voiceFrames;
    nativePaths.forEach((path, i) => {
      if (natives[i]) ratios[path].push(wasmPerVoiceFrame / natives[i].nsPerVoiceFrame);
    });
    console.log([name.padEnd(16), column(counted.voiceFrames, 12),
                 ...natives.map((numbers) => column(numbers ? numbers.nsPerVoiceFrame.toFixed(2) : '-')),
                 column(wasmPerVoiceFrame.toFixed(2)), column((quantumNs / counted.voiceFrames).toFixed(2)),
                 column(`${Math.round((frames / RATE) * 1e9 / blockNs)}x`)].join(' '));
  }
  for (const path of nativePaths) {
    if (ratios[path].length === 0) continue;
    console.log(`wasm / native ${path} per voice frame, geometric mean over ${ratios[path].length} modules: ` +
                `${geometricMean(ratios[path]).toFixed(2)}x`);
  }
}

// Per module and interpolation, the wasm against every native path in xmbench's interpolation table.
function interpolationTable() {
  const output = runXmbench(null);
  const voiceFrames = moduleNumbers(output);
  const natives = interpolationNumbers(output);
  const paths = Object.keys(NATIVE_PATH_NAMES);
  console.log('nanoseconds per voice frame (native: xmbench\'s interpolation table, CPU time); wasm / avx2 in the last column:');
  console.log(['module'.padEnd(16), 'interpolation'.padEnd(13), ...paths.map((path) => column(path)), column('wasm'),
               column('q128'), column('wasm/avx2')].join(' '));
  const ratios = Object.fromEntries(interpolations.map((interpolation) => [interpolation, []]));
  for (const file of files) {
    const name = basename(file);
    const counted = voiceFrames[name]?.voiceFrames;
    if (!counted || !natives[name]) {
      console.log(`${name.padEnd(16)} (no native numbers)`);
      continue;
    }
    const bytes = readFileSync(file);
    for (const interpolation of interpolations) {
      const index = INTERPOLATION_NAMES.indexOf(interpolation);
      const wasm = timeRender(bytes, frames, BLOCK_FRAMES, interpolation) / counted;
      const quantum = timeRender(bytes, frames, QUANTUM_FRAMES, interpolation) / counted;
      const avx2 = natives[name].avx2?.[index];
      if (avx2) ratios[interpolation].push(wasm / avx2);
      console.log([name.padEnd(16), interpolation.padEnd(13),
                   ...paths.map((path) => column(natives[name][path] ? natives[name][path][index].toFixed(2) : '-')),
                   column(wasm.toFixed(2)), column(quantum.toFixed(2)),
                   column(avx2 ? `${(wasm / avx2).toFixed(2)}x` : '-')].join(' '));
    }
  }
  for (const interpolation of interpolations) {
    if (ratios[interpolation].length === 0) continue;
    console.log(`wasm / native avx2 per voice frame, ${interpolation}, geometric mean over ${ratios[interpolation].length} ` +
                `modules: ${geometricMean(ratios[interpolation]).toFixed(2)}x`);
  }
}
