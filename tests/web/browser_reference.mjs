// The frames the browser's worklet must match, rendered in Node by the same ES module and wasm:
//   node browser_reference.mjs DIST SONG RATE FRAMES [SETTINGS]
// SETTINGS: JSON, { subsong, seekSeconds, gain, repeat, mute, solo, fadeSeconds, jump, channelVolume, note } and
// the player's options (the render settings, extraChannels, cueEffect) as renderOffline of browser_support.py
// takes them, applied as
// the AudioWorklet player applies them: the render settings at the player's creation, gain and repeat with
// the load, the others in that order. Writes the left channel's FRAMES float32 values and then the right
// channel's to standard output (little-endian, as the machine stores them), rendered with renderPlanar in
// one call.
import { readFileSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [dist, song, rate, frames, settings = '{}'] = process.argv.slice(2);
const { subsong = 0, seekSeconds = 0, gain = 1, repeat = 0, mute = [], solo = null, fadeSeconds = 0, jump = null,
        channelVolume = null, note = null, ...renderSettings } = JSON.parse(settings);
const { loadXmplayer } = await import(pathToFileURL(resolve(dist, 'xmplayer.mjs')).href);
const lib = await loadXmplayer(readFileSync(join(dist, 'xmplayer.wasm')));
const player = lib.createPlayer({ sampleRate: Number(rate), stereo: 'normal', ...renderSettings });
player.load(readFileSync(song));
player.setRepeat(repeat);
player.setGain(gain);
if (subsong) player.selectSubsong(subsong);
if (seekSeconds) player.seekSeconds(seekSeconds);
if (solo !== null) player.solo(solo);
for (const channel of mute) player.mute(channel);
if (fadeSeconds) player.fadeOut(fadeSeconds);
if (jump) player.queueJump(...jump);
if (channelVolume) player.setChannelVolume(...channelVolume);
if (note) player.playNote(...note);
const left = new Float32Array(Number(frames));
const right = new Float32Array(Number(frames));
player.renderPlanar(left, right);
player.free();
for (const channel of [left, right]) {
    const bytes = new Uint8Array(channel.buffer);
    for (let done = 0; done < bytes.length;) done += writeSync(1, bytes, done);
}
