// The audio-thread half of the web player: an AudioWorkletProcessor that renders the song with the
// library's WebAssembly build at the context's own rate, straight into the output buffers. The page
// sends it controls as port messages and gets back, a few dozen times a second, where the music is.
//
// Messages from the page carry an id and get one reply with the same id: { id, ok: true, ... } or
// { id, ok: false, error }. Requests:
//   { type: 'load', bytes }          a module's bytes; the reply describes the song (see describeSong)
//   { type: 'play' } / { type: 'pause' }
//   { type: 'seek', seconds }
//   { type: 'gain', value }          0 to 4; 1 leaves the output as the library renders it
//   { type: 'subsong', index }       selects that sub-song from its start; the reply describes the song
// Messages without an id, from here to the page:
//   { type: 'ready', version }       the library is instantiated; requests are answered from now on
//   { type: 'failed', error }        it could not be; nothing will play
//   { type: 'status', ... }          see postStatus
//   { type: 'ended' }                the song played to its end and playback stopped
import { loadXmplayer } from './xmplayer.mjs';

// How often the page hears where the music is while it plays: often enough for smooth meters.
const STATUS_INTERVAL_SECONDS = 0.04;

class XmplayerProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.lib = null;
        this.player = null;
        this.playing = false;
        this.gain = 1;
        // Where a seek or a sub-song choice went, until the next render: the player's position describes
        // the last block it rendered.
        this.movedToSeconds = null;
        this.quantaSinceStatus = 0;
        // Counted in render quanta of 128 frames, the length every browser uses.
        this.quantaPerStatus = Math.max(1, Math.round(STATUS_INTERVAL_SECONDS * sampleRate / 128));
        this.port.onmessage = (event) => this.receive(event.data);
        loadXmplayer(options.processorOptions.wasm).then(
            (lib) => {
                this.lib = lib;
                this.port.postMessage({ type: 'ready', version: lib.version });
            },
            (error) => this.port.postMessage({ type: 'failed', error: errorText(error) }));
    }

    receive(message) {
        let reply;
        try {
            if (!this.lib) throw new Error('the player is not ready yet');
            reply = this.handle(message);
        } catch (error) {
            this.port.postMessage({ id: message.id, ok: false, error: errorText(error) });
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
            case 'subsong': return this.selectSubsong(message.index);
            default: throw new Error(`unknown request "${message.type}"`);
        }
    }

    // A new player for every module, so that a file that fails to load leaves the song before it as it was.
    load(bytes) {
        const player = this.lib.createPlayer({ sampleRate, stereo: 'normal' });
        try {
            player.load(bytes);
            player.setRepeat(0);
            player.prepareSeeking();  // once, before it plays: every seek of the bar is cheap afterwards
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

    // A seek to the end or past it (the bar's far end) goes to the last frame, so that the song ends
    // there rather than the seek being refused.
    seek(seconds) {
        const player = this.requirePlayer();
        const lastFrame = player.length.frames - 1;
        if (seconds * sampleRate >= lastFrame) player.seekFrame(lastFrame);
        else player.seekSeconds(Math.max(0, seconds));
        this.movedToSeconds = Math.min(Math.max(0, seconds), lastFrame / sampleRate);
        return {};
    }

    setGain(value) {
        this.gain = value;
        if (this.player) this.player.setGain(value);
        return {};
    }

    selectSubsong(index) {
        const player = this.requirePlayer();
        player.selectSubsong(index);
        this.movedToSeconds = 0;
        return describeSong(player, index);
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
    // every few dozen milliseconds.
    process(inputs, outputs) {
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

// What the page shows of a song: its names, channels, length and sub-songs.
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
