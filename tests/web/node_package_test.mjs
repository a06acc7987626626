// The npm package as a project gets it: `npm pack` of build-web/dist, installed from the tarball into an
// empty project, imported by name from Node and from TypeScript (its declarations checked by the compiler
// pinned in web/package-lock.json, installed by `npm ci` in web/), and its renderer run from node_modules/.bin.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { DIST, SONG, TOP, lib, playerWith, renderPcm } from './node_support.mjs';

const work = mkdtempSync(join(tmpdir(), 'xmplayer-package-'));
after(() => rmSync(work, { recursive: true, force: true }));
const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
                                        { cwd, encoding: 'utf8' });

const packed = JSON.parse(npm(['pack', DIST, '--json', '--pack-destination', work], work))[0];
const consumer = join(work, 'consumer');
mkdirSync(consumer);
writeFileSync(join(consumer, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
npm(['install', '--offline', join(work, packed.filename)], consumer);

test('the tarball holds the module, its types, the wasm and the renderer', () => {
  assert.deepEqual(packed.files.map((file) => file.path).sort(),
                   ['package.json', 'render.mjs', 'xmplayer.d.ts', 'xmplayer.mjs', 'xmplayer.wasm']);
  assert.equal(packed.version, lib.version);
});

test('installed, it imports by name and renders what the built module renders', () => {
  const script = `
    import { readFileSync } from 'node:fs';
    import { createRequire } from 'node:module';
    import { loadXmplayer } from 'xmplayer';
    const wasm = readFileSync(createRequire(import.meta.url).resolve('xmplayer/xmplayer.wasm'));
    const player = (await loadXmplayer(wasm)).createPlayer({ sampleRate: 32000 });
    player.load(readFileSync(${JSON.stringify(SONG)}));
    const pcm = new Int16Array(32000 * 2);
    player.renderInterleaved(pcm);
    process.stdout.write(Buffer.from(pcm.buffer));`;
  writeFileSync(join(consumer, 'use.mjs'), script);
  const installed = execFileSync(process.execPath, ['use.mjs'], { cwd: consumer });
  const player = playerWith(readFileSync(SONG), { sampleRate: 32000 });
  assert.ok(installed.equals(Buffer.from(renderPcm(player, 32000).buffer)));
  player.free();

  const rendered = execFileSync(join(consumer, 'node_modules', '.bin', 'xmplayer-render'), [SONG, '-', '1', '32000']);
  assert.ok(rendered.equals(installed), 'xmplayer-render from node_modules/.bin');
});

test('its declarations type a consumer in TypeScript', () => {
  const tsc = join(TOP, 'web', 'node_modules', '.bin', 'tsc');
  assert.ok(existsSync(tsc), `no TypeScript compiler at ${tsc}: run npm ci in web/`);
  writeFileSync(join(consumer, 'use.ts'), `
    import { loadXmplayer, loadXmplayerSync, XmplayerError, type Player, type SongInfo } from 'xmplayer';
    export async function play(wasm: Uint8Array, song: ArrayBuffer): Promise<number> {
      const lib = await loadXmplayer(wasm);
      const player: Player = lib.createPlayer({ sampleRate: 48000, stereo: 'reversed' });
      try {
        player.load(song);
      } catch (error) {
        if (error instanceof XmplayerError) return error.code + (error.loadError?.offset ?? 0);
        throw error;
      }
      const info: SongInfo = player.info;
      player.seekFrame(player.length.frames - 1);
      player.seekOrder(0, 0);
      player.mute(info.channels - 1, true);
      player.fadeOut(2);
      const levels: Uint16Array = player.channelLevels(new Uint16Array(32));
      const left = new Float32Array(128), right = new Float32Array(128);
      const frames = player.renderPlanar(left, right) + player.renderInterleaved(new Int16Array(256));
      const { order, row, timeMs, frame } = player.position;
      player.free();
      return frames + levels[0] + order + row + timeMs + frame + player.subsongs[0].startOrder;
    }
    export const sync = (module: WebAssembly.Module): string => loadXmplayerSync(module).version;
    // @ts-expect-error: the stereo setting takes two words only
    export const wrong = (wasm: Uint8Array) => loadXmplayerSync(wasm).createPlayer({ stereo: 'mono' });
  `);
  const checked = spawnSync(tsc, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                                  '--moduleResolution', 'nodenext', 'use.ts'],
                            { cwd: consumer, encoding: 'utf8' });
  assert.equal(checked.status, 0, checked.stdout + checked.stderr);
});
