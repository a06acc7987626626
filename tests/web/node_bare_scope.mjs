// Run by node_bare_scope_test.mjs under --experimental-vm-modules: loads xmplayer.mjs into a context that
// has the language's own objects and WebAssembly but none of a browser's or Node's (no TextDecoder, no
// fetch, no timers, no performance), as in an AudioWorkletGlobalScope, and renders there.
//   node --experimental-vm-modules node_bare_scope.mjs DIST SONG RATE FRAMES
// Writes the frames as float32 left values then right values; the message of a failed load on stderr.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const [dist, song, rate, frames] = process.argv.slice(2);
const context = vm.createContext({});
const missing = vm.runInContext(
  "['TextDecoder', 'TextEncoder', 'fetch', 'setTimeout', 'performance', 'process', 'require']" +
  '.filter((name) => typeof globalThis[name] !== "undefined")', context);
if (missing.length) throw new Error(`the bare context has ${missing.join(', ')}`);

const module = new vm.SourceTextModule(readFileSync(join(dist, 'xmplayer.mjs'), 'utf8'), { context });
await module.link(() => {
  throw new Error('xmplayer.mjs imports nothing');
});
await module.evaluate();
const { loadXmplayer, loadXmplayerSync } = module.namespace;

// Bytes made in the context's realm, as a worklet's message would bring them.
const inContext = (bytes) => {
  const copy = vm.runInContext(`new Uint8Array(${bytes.length})`, context);
  copy.set(bytes);
  return copy;
};
const wasm = inContext(readFileSync(join(dist, 'xmplayer.wasm')));
const lib = loadXmplayerSync(vm.runInContext('(bytes) => new WebAssembly.Module(bytes)', context)(wasm));
const player = lib.createPlayer({ sampleRate: Number(rate) });
player.load(inContext(readFileSync(song)));
const left = new Float32Array(Number(frames));
const right = new Float32Array(Number(frames));
player.renderPlanar(left, right);
process.stdout.write(Buffer.concat([Buffer.from(left.buffer), Buffer.from(right.buffer)]));

// An ArrayBuffer of the outer realm, which the context's instanceof would not recognise.
try {
  (await loadXmplayer(wasm)).createPlayer().load(new TextEncoder().encode('no module').buffer);
} catch (error) {
  process.stderr.write(`${error.name}: ${error.message}`);
}
