// The audio-thread half of the AudioWorklet player: an AudioWorkletProcessor that renders the song with
// the library's WebAssembly build at the context's own rate, straight into the output buffers. The main
// thread (audio.mjs) sends it controls as port messages and gets back, a few dozen times a second, where
// the music is.
//
// scripts/web-build puts xmplayer.mjs inside the packaged copy of this file, so that the worklet is one
// file without imports: a bundler that copies it as an asset need not know what it imports.
//
// processorOptions: { wasm, gain = 1, repeat = 0 }: the library's bytes (or compiled module), and the
// settings every song starts with.
// Messages from the main thread carry an id and get one reply with the same id: { id, ok: true, ... } or
// { id, ok: false, error, code, loadError } (code and loadError as an XmplayerError has them, for the
// library's own errors). Requests:
//   { type: 'load', bytes }            a module's bytes; the reply describes the song (see describeSong)
//   { type: 'play' } / { type: 'pause' }
//   { type: 'seek', seconds }
//   { type: 'gain', value }            0 to 4; 1 leaves the output as the library renders it
//   { type: 'fade', seconds, endSong } fades out over `seconds`; the song ends there unless endSong is false
//   { type: 'mute', channel, on }, { type: 'solo', channel }, { type: 'unmuteAll' }   channels from 0
//   { type: 'repeat', count }          -1 for ever, 0 once (the default), n: once and n more times
//   { type: 'subsong', index }         selects that sub-song from its start; the reply describes the song
//   { type: 'close' }                  frees the player; the processor stops for good
// Gain and repeat carry over to the next song; mutes and fades belong to the song.
// Messages without an id, from here to the main thread:
//   { type: 'ready', version }         the library is instantiated; requests are answered from now on
//   { type: 'failed', error }          it could not be; nothing will play
//   { type: 'status', ... }            see postStatus
//   { type: 'ended' }                  the song played to its end and playback stopped
import { loadXmplayer } from './xmplayer.mjs';

// How often the main thread hears where the music is while it plays: often enough for smooth meters.
const STATUS_INTERVAL_SECONDS = 0.04;

class XmplayerProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { wasm, gain = 1, repeat = 0 } = options.processorOptions;
        this.lib = null;
        this.player = null;
        this.playing = false;
        this.closed = false;
        this.gain = gain;
        this.repeat = repeat;
        // Where a seek or a sub-song choice went, until the next render: the player's position describes
        // the last block it rendered.
        this.movedToSeconds = null;
        this.quantaSinceStatus = 0;
        // Counted in render quanta of 128 frames, the length every browser uses.
        this.quantaPerStatus = Math.max(1, Math.round(STATUS_INTERVAL_SECONDS * sampleRate / 128));
        this.port.onmessage = (event) => this.receive(event.data);
        loadXmplayer(wasm).then(
            (lib) => {
                this.lib = lib;
                this.port.postMessage({ type: 'ready', version: lib.version });
            },
            (error) => this.port.postMessage({ type: 'failed', error: errorText(error) }));
    }

    receive(message) {
        let reply;
        try {
            if (this.closed) throw new Error('the player has been closed');
            // A processor whose library could not start can still be closed.
            if (!this.lib && message.type !== 'close') throw new Error('the player is not ready yet');
            reply = this.handle(message);
        } catch (error) {
            // The library's errors keep their result code and load details across the port.
            const library = error?.name === 'XmplayerError';
            this.port.postMessage({ id: message.id, ok: false, error: errorText(error),
                                    code: library ? error.code : undefined,
                                    loadError: library ? error.loadError : undefined });
            return;
        }
        this.port.postMessage({ id: message.id, ok: true, ...reply });
        this.postStatus();
    }

    handle(message) {
        switch (message.type) {
            case 'load': return this.load(message.bytes);
            case 'play': return this.setPlaying(true);
            case 'pause': return this.setPlaying(false);
            case 'seek': return this.seek(message.seconds);
            case 'gain': return this.setGain(message.value);
            case 'fade': return this.fade(message.seconds, message.endSong ?? true);
            case 'mute': this.requirePlayer().mute(message.channel, message.on ?? true); return {};
            case 'solo': this.requirePlayer().solo(message.channel); return {};
            case 'unmuteAll': this.requirePlayer().unmuteAll(); return {};
            case 'repeat': return this.setRepeat(message.count);
            case 'subsong': return this.selectSubsong(message.index);
            case 'close': return this.close();
            default: throw new Error(`unknown request "${message.type}"`);
        }
    }

    // A new player for every module, so that a file that fails to load leaves the song before it as it was.
    load(bytes) {
        const player = this.lib.createPlayer({ sampleRate, stereo: 'normal' });
        try {
            player.load(bytes);
            player.setRepeat(this.repeat);
            player.prepareSeeking();  // once, before it plays: every seek of a bar is cheap afterwards
            player.setGain(this.gain);
        } catch (error) {
            player.free();
            throw error;
        }
        if (this.player) this.player.free();
        this.player = player;
        this.playing = false;
        this.movedToSeconds = null;
        return describeSong(player, 0);
    }

    setPlaying(on) {
        const player = this.requirePlayer();
        // Play after the end starts the song again.
        if (on && player.hasEnded) {
            player.restart();
            this.movedToSeconds = 0;
        }
        this.playing = on;
        return {};
    }

    // A seek to the end of the pass or past it (a bar's far end) goes to its last frame, so that the song
    // ends there rather than the seek being refused.
    seek(seconds) {
        const player = this.requirePlayer();
        const lastFrame = player.length.frames - 1;
        if (seconds * sampleRate >= lastFrame) player.seekFrame(lastFrame);
        else player.seekSeconds(Math.max(0, seconds));
        this.movedToSeconds = Math.min(Math.max(0, seconds), lastFrame / sampleRate);
        return {};
    }

    // Checked by the player first when there is one, so that a refused value is not kept for later songs.
    setGain(value) {
        if (this.player) this.player.setGain(value);
        this.gain = value;
        return {};
    }

    setRepeat(count) {
        if (this.player) this.player.setRepeat(count);
        this.repeat = count;
        return {};
    }

    fade(seconds, endSong) {
        this.requirePlayer().fadeOut(seconds, endSong);
        return {};
    }

    selectSubsong(index) {
        const player = this.requirePlayer();
        player.selectSubsong(index);
        this.movedToSeconds = 0;
        return describeSong(player, index);
    }

    close() {
        if (this.player) this.player.free();
        this.player = null;
        this.playing = false;
        this.closed = true;
        return {};
    }

    requirePlayer() {
        if (!this.player) throw new Error('no song is loaded');
        return this.player;
    }

    postStatus() {
        const player = this.player;
        if (!player) return;
        const position = player.position;
        this.port.postMessage({
            type: 'status',
            playing: this.playing,
            order: position.order,
            row: position.row,
            seconds: this.movedToSeconds ?? position.frame / sampleRate,
            levels: player.channelLevels(),
        });
    }

    // Nothing here allocates: the library renders into the output arrays, and the status goes out only
    // every few dozen milliseconds. Returning false after close lets the browser drop the node.
    process(inputs, outputs) {
        if (this.closed) return false;
        const channels = outputs[0];
        const left = channels[0];
        const right = channels[1];
        if (!this.playing) {
            left.fill(0);
            right.fill(0);
            return true;
        }
        const written = this.player.renderPlanar(left, right);
        this.movedToSeconds = null;
        if (written < left.length) {
            left.fill(0, written);
            right.fill(0, written);
            this.playing = false;
            this.port.postMessage({ type: 'ended' });
            this.postStatus();
            return true;
        }
        if (++this.quantaSinceStatus >= this.quantaPerStatus) {
            this.quantaSinceStatus = 0;
            this.postStatus();
        }
        return true;
    }
}

function errorText(error) {
    return String((error && error.message) || error);
}

// What a page shows of a song: its names, channels, length and sub-songs.
function describeSong(player, subsong) {
    const info = player.info;
    return {
        song: {
            title: info.title,
            tracker: info.tracker,
            channels: info.channels,
            orders: info.orders,
            seconds: player.length.seconds,
            subsong,
            subsongs: player.subsongs.map((subsong) => ({ startOrder: subsong.startOrder, seconds: subsong.seconds })),
        },
    };
}

registerProcessor('xmplayer', XmplayerProcessor);
