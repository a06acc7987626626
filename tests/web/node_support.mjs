// What the Node tests of the WebAssembly build share: where things are, the library, the modules, and
// native renders of the plain build to compare with.
//   XMPLAYER_WEB_DIST      the built package (build-web/dist, from scripts/web-build)
//   XMPLAYER_NATIVE_BUILD  the plain native build (build/, from scripts/build plain)
//   XMPLAYER_CORPUS_DIR    the real modules (scripts/fetch-corpus)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

export const TOP = fileURLToPath(new URL('../..', import.meta.url));
export const DIST = process.env.XMPLAYER_WEB_DIST ?? join(TOP, 'build-web', 'dist');
export const NATIVE_BUILD = process.env.XMPLAYER_NATIVE_BUILD ?? join(TOP, 'build');
export const SONG = join(TOP, 'assets', 'song.xm');
const CORPUS = process.env.XMPLAYER_CORPUS_DIR ?? join(TOP, '.cache', 'corpus', 'usr', 'share', 'games', 'heroes', 'mod');

const { loadXmplayer, XmplayerError } = await import(pathToFileURL(join(DIST, 'xmplayer.mjs')));
export { XmplayerError };
export const lib = await loadXmplayer(readFileSync(join(DIST, 'xmplayer.wasm')));

/** The corpus modules, sorted; fails when there are none. */
export function corpusModules() {
  const names = existsSync(CORPUS) ? readdirSync(CORPUS).filter((name) => name.endsWith('.xm')).sort() : [];
  if (names.length === 0) throw new Error(`no XM modules in ${CORPUS}: run scripts/fetch-corpus`);
  return names.map((name) => join(CORPUS, name));
}

/** A player with `bytes` loaded; the caller frees it. */
export function playerWith(bytes, options = {}) {
  const player = lib.createPlayer(options);
  player.load(bytes);
  return player;
}

/** `frames` 16-bit frames of a player from where it is, pulled in calls of `chunk` frames. */
export function renderPcm(player, frames, chunk = frames) {
  const pcm = new Int16Array(frames * 2);
  for (let done = 0; done < frames;) {
    const count = Math.min(chunk, frames - done);
    const written = player.renderInterleaved(pcm.subarray(done * 2, (done + count) * 2));
    done += written;
    if (written < count) return pcm.subarray(0, done * 2);
  }
  return pcm;
}

/** The render as little-endian bytes, as the native programs write it. */
export function littleEndianBytes(pcm) {
  const bytes = new Uint8Array(pcm.length * 2);
  const view = new DataView(bytes.buffer);
  pcm.forEach((value, i) => view.setInt16(i * 2, value, true));
  return bytes;
}

// The C interface's own example program (examples/render.c), built against the plain build's shared
// library: xmtool renders at 44100 Hz only, the example at any rate.
let nativeExample = null;
function nativeRenderExample() {
  if (nativeExample) return nativeExample;
  const library = join(NATIVE_BUILD, 'player');
  const folder = join(DIST, '..', 'native');
  mkdirSync(folder, { recursive: true });
  nativeExample = join(folder, 'render');
  execFileSync('cc', ['-std=c99', '-O2', '-o', nativeExample, join(TOP, 'examples', 'render.c'),
                      '-I', join(TOP, 'include'), '-I', join(NATIVE_BUILD, 'include'),  // and the version header
                      '-L', library, '-lxmplayer', `-Wl,-rpath,${library}`]);
  return nativeExample;
}

/**
 * The native render of a module's first `seconds` at `rate`, 16-bit little-endian stereo: xmtool render
 * --raw of the plain build at 44100 Hz, the render example at other rates.
 */
export function nativeRender(path, seconds, rate) {
  if (rate === 44100) {
    const xmtool = join(NATIVE_BUILD, 'bin', 'xmtool');
    return execFileSync(xmtool, ['render', path, '--raw', '--seconds', String(seconds), '-o', '-'],
                        { maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] });
  }
  return execFileSync(nativeRenderExample(), [path, '-', String(seconds), String(rate)], { maxBuffer: 1 << 30 });
}

/**
 * The AudioWorklet processor class of a built worklet.js, run alone as a script in a scope with the
 * language and WebAssembly only, plus what an AudioWorkletGlobalScope adds: sampleRate, currentTime and
 * currentFrame (moved on by the caller), a processor class whose port's postMessage calls post(message),
 * and registerProcessor. Run so, worklet.js could not import anything: bundlers copy it alone.
 */
export function processorScope(worklet, sampleRate, post) {
  const scope = vm.createContext({ sampleRate, currentTime: 0, currentFrame: 0, post });
  vm.runInContext(`
    class AudioWorkletProcessor { constructor() { this.port = { postMessage: (message) => post(message) }; } }
    const registered = {};
    const registerProcessor = (name, processor) => { registered[name] = processor; };`, scope);
  vm.runInContext(readFileSync(worklet, 'utf8'), scope, { filename: 'worklet.js' });
  const Processor = vm.runInContext('registered.xmplayer', scope);
  if (typeof Processor !== 'function') throw new Error('worklet.js registers no processor named xmplayer');
  return { scope, Processor };
}

/** Renders `quanta` quanta of 128 frames, moving the scope's clock on as a context does; returns [left, right]. */
export function renderQuanta(processor, scope, quanta) {
  const out = [new Float32Array(128 * quanta), new Float32Array(128 * quanta)];
  for (let quantum = 0; quantum < quanta; ++quantum) {
    const block = out.map((channel) => channel.subarray(quantum * 128, (quantum + 1) * 128));
    if (!processor.process([], [block])) throw new Error('the processor stopped');
    scope.currentFrame += 128;
    scope.currentTime = scope.currentFrame / scope.sampleRate;
  }
  return out;
}

/**
 * The processor of a built worklet.js (see processorScope), once its library runs. What it posts arrives
 * in `sent`, cloned as a port clones it; request() answers at once, as the processor handles requests.
 */
export async function startProcessor(worklet, wasm, { sampleRate = 44100, processorOptions = {} } = {}) {
  const sent = [];
  const { scope, Processor } = processorScope(worklet, sampleRate, (message) => sent.push(structuredClone(message)));
  const processor = new Processor({ processorOptions: { wasm, ...processorOptions } });
  // Instantiating the library takes a few turns of the event loop, many more on a busy machine: wait by the
  // clock, not by a count of turns.
  const deadline = Date.now() + 60_000;
  while (!sent.some((message) => message.type === 'ready')) {
    if (Date.now() > deadline) throw new Error('the processor did not become ready within a minute');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  return {
    processor,
    sent,
    scope,
    /** Sends a request and returns its reply; throws with the reply when it failed. */
    request(message) {
      processor.port.onmessage({ data: message });
      const reply = sent.findLast((posted) => posted.id === message.id);
      if (!reply?.ok) throw new Error(`request ${JSON.stringify(message.type)}: ${JSON.stringify(reply)}`);
      return reply;
    },
    render: (quanta) => renderQuanta(processor, scope, quanta),
  };
}
