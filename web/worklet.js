// The audio-thread half of the AudioWorklet player: an AudioWorkletProcessor that renders the song with
// the library's WebAssembly build at the context's own rate, straight into the output buffers. The main
// thread (audio.mjs) sends it controls as port messages and gets back, every 20 ms of music, where the
// music is, and every row as it is rendered.
//
// Times sent back are AudioContext times: a quantum rendered now is heard from `currentTime` (the time of
// its first frame) plus the output's latency, which only the page knows (context.outputLatency); the
// times here leave that latency out.
//
// scripts/web-build puts xmplayer.mjs inside the packaged copy of this file, so that the worklet is one
// file without imports: a bundler that copies it as an asset need not know what it imports.
//
// processorOptions: { wasm, gain = 1, repeat = 0, interpolation = 'linear', separation = 100, tempo = 1,
// pitch = 1, extraChannels = 0, cueEffect = null, eventCapacity = 1024 }: the library's bytes (or compiled
// module), and the settings every song starts with.
// Messages from the main thread carry an id and get one reply with the same id: { id, ok: true, ... } or
// { id, ok: false, error, name, code, loadError } (name the error's, code and loadError as an
// XmplayerError has them, for the library's own errors). Requests:
//   { type: 'load', bytes }            a module's bytes; the reply describes the song and its module (see
//                                      describeSong), the cells' buffers transferred
//   { type: 'play' } / { type: 'pause' }
//   { type: 'seek', seconds }
//   { type: 'gain', value }            0 to 4; 1 leaves the output as the library renders it
//   { type: 'fade', seconds, endSong } fades out over `seconds`; the song ends there unless endSong is false
//   { type: 'mute', channel, on }, { type: 'solo', channel }, { type: 'unmuteAll' }   channels from 0
//   { type: 'repeat', count }          -1 for ever, 0 once (the default), n: once and n more times
//   { type: 'interpolation', value }   'linear', 'nearest', 'cubic' or 'sinc'
//   { type: 'separation', value }      stereo separation, a whole percent 0..200 (0 mono, 100 as the song pans)
//   { type: 'pitch', value }           the pitch alone, a factor 0.25..4
//   { type: 'tempo', value }           the tempo alone, a factor 0.25..4; with a song, the reply describes
//                                      it at the new tempo (as for 'subsong')
//   The render settings act from the next quantum's render on (the library may have up to 20 ms of
//   music rendered ahead); a value out of range is refused with a RangeError's words and name.
//   { type: 'subsong', index }         selects that sub-song from its start; the reply describes the song,
//                                      without the module (it is the one the load's reply described)
//   Music that follows a game (the player's calls of the same names; numbers as they take them):
//   { type: 'queueJump', order, row, when }      when: 'next-row', 'pattern-end' or a count of rows
//   { type: 'cancelJump' }
//   { type: 'channelVolume', channel, value }    0..1
//   { type: 'channelPanning', channel, value }   -1..1
//   { type: 'muteInstrument', instrument, on }   instruments from 1
//   { type: 'fadeChannels', channels, volume, seconds }   channels an array or a mask
//   { type: 'playNote', instrument, note, volume, panning }   the reply carries the note's id in `note`
//   { type: 'releaseNote', note }
//   A jump is taken at a row's end as the quanta render it: 'next-row' ends the row of the next quantum.
//   { type: 'close' }                  frees the player; the processor stops for good
// Gain, repeat and the render settings carry over to the next song; mutes and fades belong to the song.
// Messages without an id, from here to the main thread:
//   { type: 'ready', version }         the library is instantiated; requests are answered from now on
//   { type: 'failed', error }          it could not be; nothing will play
//   { type: 'status', ... }            see postStatus
//   { type: 'row', order, row, pattern, frame, seconds, contextTime }   a row starts at `frame` (from the
//                                      sub-song's start), heard at contextTime
//   { type: 'pattern', order, pattern, contextTime }   the order changes with the row after it (and the
//                                      first row after a load, a seek, a sub-song choice or a restart)
//   { type: 'ended', contextTime }     the song played to its end and playback stopped
//   { type: 'jump' | 'loop' | 'cue', order, row, pattern, frame, seconds, channel, param, contextTime }
//                                      the library's events (Player.pollEvents), sent with the quantum
//                                      that plays their frame: a queued jump taken (the row it goes to), a
//                                      pass that ends and plays on, a cell with the cue effect
// The rows and order changes come from the rows each quantum rendered, as they always have; the library's
// own row, pattern and end events are polled too (so that its queue never fills) and left unsent.
import { checkRenderSettings, loadXmplayer } from './xmplayer.mjs';

// How often the main thread hears where the music is while it plays: often enough for smooth meters and
// a scope, seldom enough to cost the audio thread little.
const STATUS_INTERVAL_SECONDS = 0.02;
// The quantum every browser renders.
const QUANTUM_FRAMES = 128;
// The player's setter of each render setting a message names.
const RENDER_SETTERS = { interpolation: 'setInterpolation', separation: 'setSeparation', tempo: 'setTempo', pitch: 'setPitch' };
// The library's events the processor sends; rows, order changes and the end it tells as before.
const SENT_EVENTS = new Set(['jump', 'loop', 'cue']);

class XmplayerProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { wasm, gain = 1, repeat = 0, interpolation = 'linear', separation = 100, tempo = 1, pitch = 1,
                extraChannels = 0, cueEffect = null, eventCapacity = 1024 } = options.processorOptions;
        this.lib = null;
        this.player = null;
        this.playing = false;
        this.closed = false;
        this.gain = gain;
        this.repeat = repeat;
        this.renderSettings = { interpolation, separation, tempo, pitch };
        this.gameSettings = { extraChannels, cueEffect, eventCapacity };
        this.orders = [];         // the pattern of each order, for the row events
        // Frames handed out since the sub-song's start: the clock of the row starts. The player's own
        // position describes the block of the library's that it renders ahead of the quanta.
        this.frame = 0;
        this.lastOrder = -1;      // of the last row sent; -1 after a move
        // Filled again every quantum and every status, so that a quantum allocates nothing without a row.
        this.renderedRows = [];
        this.channelStates = [];
        this.polledEvents = [];
        // The library's events to send, oldest first, each kept until the quantum that plays its frame.
        this.heldEvents = [];
        this.quantaSinceStatus = 0;
        this.quantaPerStatus = Math.max(1, Math.round(STATUS_INTERVAL_SECONDS * sampleRate / QUANTUM_FRAMES));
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
            this.port.postMessage({ id: message.id, ok: false, error: errorText(error), name: error?.name,
                                    code: library ? error.code : undefined,
                                    loadError: library ? error.loadError : undefined });
            return;
        }
        // The cells of a module go across without a copy.
        const patterns = reply.song?.module?.patterns ?? [];
        this.port.postMessage({ id: message.id, ok: true, ...reply }, patterns.map((pattern) => pattern.cells.buffer));
        this.postStatus(currentTime);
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
            case 'interpolation':
            case 'separation':
            case 'tempo':
            case 'pitch': return this.setRenderSetting(message.type, message.value);
            case 'queueJump': this.requirePlayer().queueJump(message.order, message.row, message.when); return {};
            case 'cancelJump': this.requirePlayer().cancelJump(); return {};
            case 'channelVolume': this.requirePlayer().setChannelVolume(message.channel, message.value); return {};
            case 'channelPanning': this.requirePlayer().setChannelPanning(message.channel, message.value); return {};
            case 'muteInstrument':
                this.requirePlayer().muteInstrument(message.instrument, message.on ?? true);
                return {};
            case 'fadeChannels':
                this.requirePlayer().fadeChannels(message.channels, message.volume, message.seconds);
                return {};
            case 'playNote': return this.playNote(message);
            case 'releaseNote': this.requirePlayer().releaseNote(message.note); return {};
            case 'close': return this.close();
            default: throw new Error(`unknown request "${message.type}"`);
        }
    }

    // A new player for every module, so that a file that fails to load leaves the song before it as it was.
    load(bytes) {
        const player = this.lib.createPlayer({ sampleRate, stereo: 'normal', ...this.renderSettings, ...this.gameSettings });
        let song;
        try {
            player.load(bytes);
            player.setRepeat(this.repeat);
            player.prepareSeeking();  // once, before it plays: every seek of a bar is cheap afterwards
            player.setGain(this.gain);
            song = describeSong(player, 0);
            song.song.module = describeModule(player.module);
        } catch (error) {
            player.free();
            throw error;
        }
        if (this.player) this.player.free();
        this.player = player;
        this.orders = song.song.module.orders;
        this.playing = false;
        this.movedTo(0);
        return song;
    }

    // Rendering goes on from `frame` of the sub-song: events rendered before the move are not heard.
    movedTo(frame) {
        this.frame = frame;
        this.lastOrder = -1;
        this.player.pollEvents(this.polledEvents);
        this.heldEvents.length = 0;
    }

    playNote({ instrument, note, volume = 1, panning = 0 }) {
        return { note: this.requirePlayer().playNote(instrument, note, { volume, panning }) };
    }

    setPlaying(on) {
        const player = this.requirePlayer();
        // Play after the end starts the song again.
        if (on && player.hasEnded) {
            player.restart();
            this.movedTo(0);
        }
        this.playing = on;
        return {};
    }

    // A seek to the end of the pass or past it (a bar's far end) goes to its last frame, so that the song
    // ends there rather than the seek being refused.
    seek(seconds) {
        const player = this.requirePlayer();
        const lastFrame = player.length.frames - 1;
        // The frame a seek in seconds lands on.
        const frame = Math.min(Math.floor(Math.max(0, seconds) * sampleRate), lastFrame);
        player.seekFrame(frame);
        this.movedTo(frame);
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

    // Checked before it is kept, so that a refused value never reaches a later song. A new tempo changes
    // the song's lengths: the reply describes it again.
    setRenderSetting(name, value) {
        checkRenderSettings({ [name]: value ?? null }, name);  // a missing value is refused, not skipped
        if (this.player) this.player[RENDER_SETTERS[name]](value);
        this.renderSettings[name] = value;
        if (name === 'tempo' && this.player) return describeSong(this.player, this.player.subsong);
        return {};
    }

    fade(seconds, endSong) {
        this.requirePlayer().fadeOut(seconds, endSong);
        return {};
    }

    selectSubsong(index) {
        const player = this.requirePlayer();
        player.selectSubsong(index);
        this.movedTo(0);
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

    // Where the music is; `contextTime` is when frame `frame` (the end of the last quantum) is heard.
    postStatus(contextTime) {
        const player = this.player;
        if (!player) return;
        const position = player.position;
        this.port.postMessage({
            type: 'status',
            playing: this.playing,
            order: position.order,
            row: position.row,
            pattern: position.pattern,
            speed: position.speed,
            tempo: position.tempo,
            tick: position.tick,
            frame: this.frame,
            seconds: this.frame / sampleRate,
            contextTime,
            levels: player.channelLevels(),
            channels: player.channelStates(this.channelStates),
        });
    }

    // The rows that started in the quantum just rendered, which is heard from `heard` on and started at
    // frame `first`.
    postRows(heard, first) {
        const rows = this.player.renderedRowStarts(this.renderedRows);
        for (let i = 0; i < rows.length; ++i) {
            const { order, row, frame } = rows[i];
            const contextTime = heard + (frame - first) / sampleRate;
            const pattern = this.orders[order] ?? 0;
            if (order !== this.lastOrder) {
                this.lastOrder = order;
                this.port.postMessage({ type: 'pattern', order, pattern, contextTime });
            }
            this.port.postMessage({ type: 'row', order, row, pattern, frame, seconds: frame / sampleRate, contextTime });
        }
    }

    // The library's events of the quantum just rendered (heard from `heard` on, started at frame `first`)
    // and those held for it, in the order of their frames; those of later frames wait for their quantum.
    postEvents(heard, first) {
        const polled = this.player.pollEvents(this.polledEvents);
        for (let i = 0; i < polled.length; ++i) {
            if (SENT_EVENTS.has(polled[i].type)) this.heldEvents.push({ ...polled[i] });
        }
        let sent = 0;
        for (; sent < this.heldEvents.length && this.heldEvents[sent].frame < this.frame; ++sent) {
            const event = this.heldEvents[sent];
            event.contextTime = heard + (event.frame - first) / sampleRate;
            this.port.postMessage(event);
        }
        if (sent > 0) this.heldEvents.splice(0, sent);
    }

    // Nothing here allocates but the messages: the library renders into the output arrays, the row starts
    // and channel states are read into arrays kept for it, and the status goes out every 20 ms of music.
    // Returning false after close lets the browser drop the node.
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
        const heard = currentTime;
        const first = this.frame;
        const written = this.player.renderPlanar(left, right);
        this.frame += written;
        this.postEvents(heard, first);
        this.postRows(heard, first);
        const end = heard + written / sampleRate;
        if (written < left.length) {
            left.fill(0, written);
            right.fill(0, written);
            this.playing = false;
            this.port.postMessage({ type: 'ended', contextTime: end });
            this.postStatus(end);
            return true;
        }
        if (++this.quantaSinceStatus >= this.quantaPerStatus) {
            this.quantaSinceStatus = 0;
            this.postStatus(end);
        }
        return true;
    }
}

function errorText(error) {
    return String((error && error.message) || error);
}

// What a page shows of a song: its names, channels, length, sub-songs and starting speed.
function describeSong(player, subsong) {
    const info = player.info;
    return {
        song: {
            title: info.title,
            tracker: info.tracker,
            channels: info.channels,
            orders: info.orders,
            restartOrder: info.restartOrder,
            speed: info.defaultSpeed,
            tempo: info.defaultTempo,
            seconds: player.length.seconds,
            subsong,
            subsongs: player.subsongs.map((subsong) => ({ startOrder: subsong.startOrder, seconds: subsong.seconds })),
        },
    };
}

// What a page draws of the module: the order list, every pattern's cells (the patterns the library counts
// include those the order list names beyond the stored ones, as empty rows) and the names of the
// instruments and their samples.
function describeModule(module) {
    const info = module.info;
    const patterns = [];
    for (let pattern = 0; pattern < info.patterns; ++pattern) {
        patterns.push({ rows: module.patternRows(pattern), cells: module.patternCells(pattern) });
    }
    const instruments = [];
    for (let index = 0; index < info.instruments; ++index) {
        const instrument = module.instrument(index);
        const samples = [];
        for (let slot = 0; slot < instrument.samples; ++slot) {
            const { name, frames } = module.sample(index, slot);
            samples.push({ name, frames });
        }
        instruments.push({ name: instrument.name, samples });
    }
    return { orders: module.orders, patterns, instruments };
}

registerProcessor('xmplayer', XmplayerProcessor);
