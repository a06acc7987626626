// What the Node tests of the WebAssembly build share: where things are, the library, the modules, and
// native renders of the plain build to compare with.
//   XMPLAYER_WEB_DIST      the built package (build-web/dist, from scripts/web-build)
//   XMPLAYER_NATIVE_BUILD  the plain native build (build/, from scripts/build plain)
//   XMPLAYER_CORPUS_DIR    the real modules (scripts/fetch-corpus)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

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
