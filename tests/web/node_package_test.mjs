// The npm package as a project gets it: `npm pack` of build-web/dist, installed from the tarball into an
// empty project, imported by name from Node and from TypeScript (its declarations checked by the compiler
// pinned in web/package-lock.json, installed by `npm ci` in web/), its renderer run from node_modules/.bin
// and its AudioWorklet processor run alone; its manifest, its one version, and a dry run of publishing it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { DIST, SONG, TOP, lib, playerWith, renderPcm, startProcessor } from './node_support.mjs';

const work = mkdtempSync(join(tmpdir(), 'xmplayer-package-'));
after(() => rmSync(work, { recursive: true, force: true }));
const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
                                        { cwd, encoding: 'utf8' });

const packed = JSON.parse(npm(['pack', DIST, '--json', '--pack-destination', work], work))[0];
const consumer = join(work, 'consumer');
mkdirSync(consumer);
writeFileSync(join(consumer, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
npm(['install', '--offline', join(work, packed.filename)], consumer);

const installedPackage = join(consumer, 'node_modules', 'xmplayer');

test('the tarball holds the module, the AudioWorklet player, their types, the wasm, the renderer and the license', () => {
  const expected = ['README.md', 'audio.d.ts', 'audio.mjs', 'package.json', 'render.mjs', 'worklet.js',
                    'xmplayer.d.ts', 'xmplayer.mjs', 'xmplayer.wasm'];
  // The repository's license goes into the package once the repository has one.
  if (existsSync(join(TOP, 'LICENSE'))) expected.push('LICENSE');
  assert.deepEqual(packed.files.map((file) => file.path).sort(), expected.sort());
});

test('one version: the packed manifest, web/package.json and its lock file, and the library say what CMakeLists.txt says', () => {
  const project = readFileSync(join(TOP, 'CMakeLists.txt'), 'utf8').match(/^project\(xmplayer VERSION (\d+\.\d+\.\d+)/m);
  assert.ok(project, 'no project(xmplayer VERSION x.y.z line in CMakeLists.txt');
  const version = project[1];
  const source = JSON.parse(readFileSync(join(TOP, 'web', 'package.json'), 'utf8'));
  const lock = JSON.parse(readFileSync(join(TOP, 'web', 'package-lock.json'), 'utf8'));
  assert.deepEqual({ packed: packed.version, installed: JSON.parse(readFileSync(join(installedPackage, 'package.json'))).version,
                     source: source.version, lock: lock.version, lockRoot: lock.packages[''].version, library: lib.version },
                   { packed: version, installed: version, source: version, lock: version, lockRoot: version, library: version });
});

test('the manifest is publishable: MIT, public, without side effects, and a dry run of npm publish passes offline', () => {
  const manifest = JSON.parse(readFileSync(join(installedPackage, 'package.json'), 'utf8'));
  assert.equal(manifest.license, 'MIT');
  assert.equal(manifest.private, undefined);
  assert.equal(manifest.sideEffects, false);
  assert.ok(manifest.keywords.includes('xm'));
  // Every file the exports name is in the package.
  for (const target of Object.values(manifest.exports).flatMap((entry) => typeof entry === 'string' ? [entry] : Object.values(entry))) {
    assert.ok(existsSync(join(installedPackage, target)), `exports name ${target}, which the package lacks`);
  }
  // --offline keeps npm from the registry (without it, the dry run asks for the package's published
  // versions); the unreachable registry makes sure, and the http log would show any attempt.
  const published = spawnSync('npm', ['publish', '--dry-run', '--offline', '--registry=http://127.0.0.1:9/',
                                      '--loglevel=http', '--no-audit', '--no-fund'],
                              { cwd: DIST, encoding: 'utf8', timeout: 60000 });
  assert.equal(published.status, 0, published.stdout + published.stderr);
  assert.doesNotMatch(published.stderr, /http fetch/);
  assert.match(published.stdout, /^\+ xmplayer@/m);
});

test('installed, it imports by name and renders what the built module renders', () => {
  const script = `
    import { readFileSync } from 'node:fs';
    import { createRequire } from 'node:module';
    import { loadXmplayer, XmplayerError } from 'xmplayer';
    import { createPlayerNode, XmplayerError as AudioXmplayerError } from 'xmplayer/audio';
    // The AudioWorklet player's errors are the library's class, so that instanceof holds for them.
    if (AudioXmplayerError !== XmplayerError || typeof createPlayerNode !== 'function') process.exit(3);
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

test('its AudioWorklet processor is one file: it runs alone in a bare scope and renders what the library renders', async () => {
  const worklet = await startProcessor(join(installedPackage, 'worklet.js'), readFileSync(join(installedPackage, 'xmplayer.wasm')));
  assert.deepEqual([worklet.sent[0].type, worklet.sent[0].version], ['ready', lib.version]);
  worklet.request({ id: 1, type: 'load', bytes: readFileSync(SONG) });
  worklet.request({ id: 2, type: 'play' });
  const quanta = 8;
  const got = worklet.render(quanta);
  const player = playerWith(readFileSync(SONG), { sampleRate: 44100 });
  const want = [new Float32Array(128 * quanta), new Float32Array(128 * quanta)];
  player.renderPlanar(want[0], want[1]);
  player.free();
  assert.ok(want[0].some((value) => value !== 0), 'the reference render is silent');
  assert.deepEqual(got, want);
});

test('its declarations type a consumer in TypeScript', () => {
  const tsc = join(TOP, 'web', 'node_modules', '.bin', 'tsc');
  assert.ok(existsSync(tsc), `no TypeScript compiler at ${tsc}: run npm ci in web/`);
  writeFileSync(join(consumer, 'use.ts'), `
    import { checkGameSettings, checkRenderSettings, JUMP_NEXT_ROW, loadXmplayer, loadXmplayerSync, XmplayerError,
             type ChannelState, type InstrumentInfo, type Interpolation, type Module, type Player, type PlayerSettings,
             type RowStart, type SampleInfo, type SongEvent, type SongInfo, type XmplayerLib } from 'xmplayer';
    export async function play(wasm: Uint8Array, song: ArrayBuffer): Promise<number> {
      const lib = await loadXmplayer(wasm);
      const player: Player = lib.createPlayer({ sampleRate: 48000, stereo: 'reversed', interpolation: 'cubic', separation: 50,
                                                tempo: 1.5, pitch: 0.5 });
      const chosen: Interpolation = 'sinc';
      checkRenderSettings({ interpolation: chosen, separation: 0 });
      player.setInterpolation(chosen);
      player.setSeparation(200);
      player.setTempo(1);
      player.setPitch(2);
      player.setSampleRate(44100);
      const settings: PlayerSettings = player.settings;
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
      const { order, row, timeMs, frame, pattern, speed, tempo, tick, seconds } = player.position;
      const states: ChannelState[] = player.channelStates();
      const rows: RowStart[] = [...player.rowStarts(), ...player.renderedRowStarts([])];
      const module: Module = player.module ?? lib.loadModule(song);
      const cells: Uint8Array = module.patternCells(module.orders[0], 0, 1);
      const instrument: InstrumentInfo = module.instrument(0);
      const sample: SampleInfo = module.sample(0, instrument.noteSamples[48]);
      const wave: Float32Array = module.sampleFrames(0, 0, 0, sample.frames);
      const pcm: Int16Array = module.sampleFramesInt16(0, 0);
      player.setModule(module);
      player.free();
      return frames + levels[0] + order + row + timeMs + frame + player.subsongs[0].startOrder + pattern + speed +
        tempo + tick + seconds + (states[0].sounding ? states[0].frequency : states[0].level) + rows[0].frame +
        cells[0] + module.patternRows(0) + instrument.volumeEnvelope.points.length + (sample.loop === 'pingpong' ? 1 : 0) +
        wave[0] + pcm[0] + module.info.channels + settings.separation + settings.tempo + settings.sampleRate;
    }
    export function game(lib: XmplayerLib, song: Uint8Array): number {
      checkGameSettings({ extraChannels: 2, cueEffect: 'Z' });
      const player = lib.createPlayer({ extraChannels: 4, cueEffect: 35, eventCapacity: 256 });
      player.load(song);
      player.queueJump(1, 0, 'pattern-end');
      player.queueJump(2, 4, JUMP_NEXT_ROW);
      player.queueJump(0, 0, 8);
      player.cancelJump();
      player.setChannelVolume(0, 0.5);
      player.setChannelPanning(1, -0.25);
      player.muteInstrument(1, true);
      player.fadeChannels([0, 1], 0, 2);
      player.fadeChannels(0b11, 1, 0.5);
      const id: number = player.playNote(1, 49, { volume: 0.8, panning: 0.1 });
      player.releaseNote(id);
      const events: SongEvent[] = player.pollEvents(player.pollEvents());
      const cue = events.find((event) => event.type === 'cue');
      const settings: PlayerSettings = player.settings;
      return (cue ? cue.channel + cue.param + cue.seconds : 0) + player.droppedEvents + settings.extraChannels +
        (settings.cueEffect ?? -1) + settings.eventCapacity;
    }
    // @ts-expect-error: a jump's time is a name or a count of rows
    export const later = (player: Player) => player.queueJump(0, 0, 'later');
    export const sync = (module: WebAssembly.Module): string => loadXmplayerSync(module).version;
    // @ts-expect-error: the stereo setting takes two words only
    export const wrong = (wasm: Uint8Array) => loadXmplayerSync(wasm).createPlayer({ stereo: 'mono' });
    // @ts-expect-error: the interpolations are named
    export const unnamed = (player: Player) => player.setInterpolation('hermite');
  `);
  writeFileSync(join(consumer, 'page.ts'), `
    import { createPlayerNode, fetchWasm, XmplayerError, type HeardEvent, type ModuleSummary, type PlayerNode,
             type PlaybackStatus, type RowEvent, type SongSummary } from 'xmplayer/audio';
    export async function start(context: AudioContext, song: ArrayBuffer): Promise<string> {
      let player: PlayerNode;
      try {
        player = await createPlayerNode(context, song, {
          wasm: await fetchWasm(), gain: 0.8, repeat: -1, interpolation: 'nearest', separation: 150, tempo: 0.5, pitch: 1.25,
          extraChannels: 2, cueEffect: 'Z', eventCapacity: 64,
          onStatus: (status: PlaybackStatus) => console.log(status.order, status.row, status.seconds, status.levels[0],
                                                            status.pattern, status.tick, status.contextTime, status.channels[0].note),
          onEnded: () => console.log('ended'),
        });
      } catch (error) {
        if (error instanceof XmplayerError) return error.message + (error.loadError?.item ?? '');
        throw error;
      }
      player.node.connect(context.destination);
      const onRow = (event: RowEvent) => console.log(event.order, event.row, event.pattern, event.contextTime + context.outputLatency);
      player.on('row', onRow);
      player.on('pattern', ({ order, pattern }) => console.log(order, pattern));
      player.on('end', ({ contextTime }) => console.log(contextTime));
      player.off('row', onRow);
      const module: ModuleSummary = player.song!.module;
      console.log(module.orders[0], module.patterns[0].cells[0], module.patterns[0].rows, module.instruments[0].samples[0].frames,
                  player.song!.speed, player.song!.tempo, player.song!.restartOrder);
      player.onstatus = (status) => { if (!status.playing) console.log('paused'); };
      await player.play();
      await player.seek(10);
      await Promise.all([player.setGain(1), player.fadeOut(3, false), player.mute(0), player.mute(1, false),
                         player.solo(2), player.unmuteAll(), player.setRepeat(0), player.pause()]);
      await Promise.all([player.setInterpolation('cubic'), player.setSeparation(0), player.setPitch(1)]);
      const faster: SongSummary | null = await player.setTempo(2);
      player.on('jump', ({ order, row, contextTime }) => console.log(order, row, contextTime));
      player.on('cue', (event: HeardEvent) => console.log(event.channel, event.param, event.frame));
      player.on('loop', ({ seconds }) => console.log(seconds));
      await Promise.all([player.queueJump(1, 0, 'next-row'), player.cancelJump(), player.setChannelVolume(0, 0),
                         player.setChannelPanning(0, 1), player.muteInstrument(1, false), player.fadeChannels([1], 1, 0.5)]);
      const note: number = await player.playNote(1, 60, { volume: 0.5 });
      await player.releaseNote(note);
      const song2: SongSummary = await player.selectSubsong(player.song!.subsongs.length - 1);
      const later: SongSummary = await player.load(new Uint8Array(song));
      const seconds = player.status ? player.status.seconds : 0;
      player.close();
      return song2.title + later.tracker + seconds + (faster?.seconds ?? 0);
    }
    export const offline = (context: OfflineAudioContext, song: Uint8Array) => createPlayerNode(context, song, { wasm: '/lib/xmplayer.wasm' });
    // @ts-expect-error: the player takes the module's bytes, not its name
    export const wrong = (context: AudioContext) => createPlayerNode(context, 'song.xm');
    // @ts-expect-error: the player sends rows, patterns, the end, jumps, loops and cues only
    export const unknown = (player: PlayerNode) => player.on('tick', () => {});
  `);
  const checked = spawnSync(tsc, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                                  '--moduleResolution', 'nodenext', 'use.ts', 'page.ts'],
                            { cwd: consumer, encoding: 'utf8' });
  assert.equal(checked.status, 0, checked.stdout + checked.stderr);
});
