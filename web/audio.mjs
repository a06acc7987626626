// The AudioWorklet player's main-thread side: starts the processor of worklet.js in a context, live or
// offline, and drives it through its port. Nothing is rendered on this thread; the processor renders each
// quantum with the library on the audio thread.
//
//   import { createPlayerNode } from 'xmplayer/audio';
//   const context = new AudioContext();
//   const player = await createPlayerNode(context, moduleBytes, { onStatus: (status) => draw(status) });
//   player.node.connect(context.destination);
//   await context.resume();   // from a click or a key: browsers start sound on a user's gesture only
//   await player.play();
//   player.on('row', ({ order, row, contextTime }) => highlightAt(order, row, contextTime + context.outputLatency));
//
// The times the processor sends (a status's and every event's contextTime) are when the music is heard
// in the context's time before the output's latency: add context.outputLatency (where the browser tells
// it) for when it leaves the speakers.
//
// The worklet and the wasm are found beside this file (new URL(..., import.meta.url)), which both plain
// pages and bundlers resolve; worklet.js carries the library's module inside it and imports nothing.
import { JUMP_NEXT_ROW, JUMP_PATTERN_END, XmplayerError, checkGameSettings, checkRenderSettings } from './xmplayer.mjs';

export { JUMP_NEXT_ROW, JUMP_PATTERN_END, XmplayerError };

const PROCESSOR_URL = new URL('./worklet.js', import.meta.url);
const WASM_URL = new URL('./xmplayer.wasm', import.meta.url);
const PROCESSOR_NAME = 'xmplayer';

const wasmFetches = new Map();          // address -> promise of the wasm's bytes
const processorModules = new WeakMap();  // context -> promise of worklet.js added to it

/**
 * The library's WebAssembly bytes, fetched once per address (by default xmplayer.wasm beside this file);
 * a failed fetch is forgotten, so that the next call asks the server again.
 */
export function fetchWasm(url = WASM_URL) {
    const key = String(url);
    let bytes = wasmFetches.get(key);
    if (!bytes) {
        bytes = fetch(url).then((response) => {
            if (!response.ok) {
                const where = response.url ? new URL(response.url).pathname : key;
                throw new Error(`${where}: ${response.status} ${response.statusText}`);
            }
            return response.arrayBuffer();
        });
        wasmFetches.set(key, bytes);
        bytes.catch(() => {
            if (wasmFetches.get(key) === bytes) wasmFetches.delete(key);
        });
    }
    return bytes;
}

// worklet.js, added once to each context.
function addProcessorModule(context) {
    let added = processorModules.get(context);
    if (!added) {
        added = context.audioWorklet.addModule(PROCESSOR_URL);
        processorModules.set(context, added);
        added.catch(() => {
            if (processorModules.get(context) === added) processorModules.delete(context);
        });
    }
    return added;
}

function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/**
 * Starts the player's processor in `context` and loads `song` into it (none when null). Resolves once the
 * song is loaded; a module the library refuses rejects with an XmplayerError in the library's words, and
 * the processor is closed again while the context goes on as it was. The node is not connected: the
 * caller decides where its two channels go.
 */
export async function createPlayerNode(context, song = null, options = {}) {
    const { wasm = WASM_URL, gain = 1, repeat = 0, interpolation = 'linear', separation = 100, tempo = 1, pitch = 1,
            extraChannels = 0, cueEffect = null, eventCapacity = 1024, onStatus = null, onEnded = null } = options;
    checkRenderSettings({ interpolation, separation, tempo, pitch }, 'createPlayerNode');
    checkGameSettings({ extraChannels, cueEffect, eventCapacity }, 'createPlayerNode');
    // Browsers offer AudioWorklets to secure pages only.
    if (!context.audioWorklet) {
        throw new Error('this browser runs no audio worklet on this page: serve it over https or from localhost');
    }
    const [wasmBytes] = await Promise.all([isBytes(wasm) ? wasm : fetchWasm(wasm), addProcessorModule(context)]);
    const node = new AudioWorkletNode(context, PROCESSOR_NAME, {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { wasm: wasmBytes, gain, repeat, interpolation, separation, tempo, pitch, extraChannels,
                            cueEffect, eventCapacity },
    });
    return PlayerNode.start(node, song, onStatus, onEnded);
}

const EVENT_TYPES = ['row', 'pattern', 'end', 'jump', 'loop', 'cue'];

// The processor's replies as errors: the library's own with their result code and load details.
function replyError(reply) {
    if (reply.code !== undefined) return new XmplayerError(reply.error, reply.code, reply.loadError ?? null);
    if (reply.name === 'RangeError') return new RangeError(reply.error);
    return new Error(reply.error);
}

/** The processor's controls and what it reports; made by createPlayerNode. */
class PlayerNode {
    #pending = new Map();
    #nextId = 1;
    #started;         // resolves once the library runs on the audio thread
    #startedSettle;
    #closed = false;
    #failure = null;  // why the processor stopped answering, once it has
    #listeners = new Map(EVENT_TYPES.map((type) => [type, new Set()]));

    constructor(node) {
        this.node = node;
        this.song = null;
        this.status = null;
        this.onstatus = null;
        this.onended = null;
        this.#started = new Promise((resolve, reject) => {
            this.#startedSettle = { resolve, reject };
        });
        node.port.onmessage = (event) => this.#receive(event.data);
        node.onprocessorerror = () => this.#fail(new Error('the audio processor stopped with an error'));
    }

    // A player for a new node, once the library runs there and `song` (unless null) is loaded; closed
    // again when either fails.
    static async start(node, song, onStatus, onEnded) {
        const player = new PlayerNode(node);
        player.onstatus = onStatus;
        player.onended = onEnded;
        try {
            await player.#started;
            if (song) await player.load(song);
        } catch (error) {
            player.close();
            throw error;
        }
        return player;
    }

    /** Replaces the song; a module the library refuses rejects and leaves the song before it playing. */
    async load(bytes) {
        const reply = await this.#request({ type: 'load', bytes });
        this.song = reply.song;
        return reply.song;
    }

    /** Starts rendering; after the song's end, from its start again. */
    async play() {
        await this.#request({ type: 'play' });
    }

    async pause() {
        await this.#request({ type: 'pause' });
    }

    /** An exact seek; at or past the end of the pass, to its last frame. */
    async seek(seconds) {
        await this.#request({ type: 'seek', seconds });
    }

    /** 0 to 4; kept for the songs loaded after. */
    async setGain(value) {
        await this.#request({ type: 'gain', value });
    }

    /** Fades out over `seconds`; the song ends there unless endSong is false. */
    async fadeOut(seconds, endSong = true) {
        await this.#request({ type: 'fade', seconds, endSong });
    }

    async mute(channel, on = true) {
        await this.#request({ type: 'mute', channel, on });
    }

    async solo(channel) {
        await this.#request({ type: 'solo', channel });
    }

    async unmuteAll() {
        await this.#request({ type: 'unmuteAll' });
    }

    /** -1 for ever, 0 once (the default), n: once and n more times; kept for the songs loaded after. */
    async setRepeat(count) {
        await this.#request({ type: 'repeat', count });
    }

    // The render settings: checked here, so that a value out of range rejects with a RangeError before it
    // is sent; heard from the next quantum the processor renders, and kept for the songs loaded after.

    /** 'linear' (the default), 'nearest', 'cubic' or 'sinc'. */
    async setInterpolation(name) {
        checkRenderSettings({ interpolation: name ?? null }, 'setInterpolation');
        await this.#request({ type: 'interpolation', value: name });
    }

    /** Stereo separation, a whole percent 0..200: 0 mono, 100 (the default) as the song pans it. */
    async setSeparation(percent) {
        checkRenderSettings({ separation: percent ?? null }, 'setSeparation');
        await this.#request({ type: 'separation', value: percent });
    }

    /** The pitch alone, a factor 0.25..4 (1). */
    async setPitch(factor) {
        checkRenderSettings({ pitch: factor ?? null }, 'setPitch');
        await this.#request({ type: 'pitch', value: factor });
    }

    /** The tempo alone, a factor 0.25..4 (1); resolves with the song at the new tempo (null without one). */
    async setTempo(factor) {
        checkRenderSettings({ tempo: factor ?? null }, 'setTempo');
        const reply = await this.#request({ type: 'tempo', value: factor });
        if (!reply.song) return this.song;
        this.song = { ...reply.song, module: this.song?.module ?? null };
        return this.song;
    }

    /** Plays sub-song `index` from its start; resolves with the song as it is now. */
    async selectSubsong(index) {
        const reply = await this.#request({ type: 'subsong', index });
        // The module stays the one the load described.
        this.song = { ...reply.song, module: this.song?.module ?? null };
        return this.song;
    }

    // Music that follows a game: the library player's calls, done on the audio thread; a number out of
    // range rejects with a RangeError that names the range. Heard from the next quantum on (a jump at the
    // row's or pattern's end as the quanta play it).

    /** Jumps to `row` of `order` at `when`: 'next-row', 'pattern-end' (the default) or after that many rows. */
    async queueJump(order, row = 0, when = JUMP_PATTERN_END) {
        await this.#request({ type: 'queueJump', order, row, when });
    }

    async cancelJump() {
        await this.#request({ type: 'cancelJump' });
    }

    /** 0..1, glided to. */
    async setChannelVolume(channel, volume) {
        await this.#request({ type: 'channelVolume', channel, value: volume });
    }

    /** An offset to the channel's panning, -1..1. */
    async setChannelPanning(channel, offset) {
        await this.#request({ type: 'channelPanning', channel, value: offset });
    }

    /** Instruments from 1, as the patterns name them. */
    async muteInstrument(instrument, muted = true) {
        await this.#request({ type: 'muteInstrument', instrument, on: muted });
    }

    /** `channels` an array of channels or a mask (bit i: channel i); volume 0..1 over `seconds` of music. */
    async fadeChannels(channels, volume, seconds) {
        await this.#request({ type: 'fadeChannels', channels, volume, seconds });
    }

    /** Plays a note on an extra channel (extraChannels); resolves with its id for releaseNote. */
    async playNote(instrument, note, { volume = 1, panning = 0 } = {}) {
        return (await this.#request({ type: 'playNote', instrument, note, volume, panning })).note;
    }

    async releaseNote(id) {
        await this.#request({ type: 'releaseNote', note: id });
    }

    /**
     * Calls listener(event) for every event of `type`: 'row', 'pattern', 'end', and the library's 'jump',
     * 'loop' and 'cue', each sent with the quantum that plays it.
     */
    on(type, listener) {
        if (typeof listener !== 'function') throw new TypeError(`on('${type}'): the listener is not a function`);
        this.#listenersOf(type).add(listener);
    }

    off(type, listener) {
        this.#listenersOf(type).delete(listener);
    }

    #listenersOf(type) {
        const listeners = this.#listeners.get(type);
        if (!listeners) throw new TypeError(`no event "${type}": the player sends ${EVENT_TYPES.map((name) => `'${name}'`).join(', ')}`);
        return listeners;
    }

    // A listener's error does not keep the others from the event.
    #emit(type, event) {
        for (const listener of this.#listeners.get(type)) {
            try {
                listener(event);
            } catch (error) {
                queueMicrotask(() => { throw error; });  // reported as uncaught, after the others ran
            }
        }
    }

    /** Frees the player on the audio thread and disconnects the node; the context goes on. */
    close() {
        if (this.#closed) return;
        this.#request({ type: 'close' }).catch(() => {});
        this.#closed = true;
        this.node.disconnect();
    }

    #request(message) {
        if (this.#closed) return Promise.reject(new Error('the player has been closed'));
        if (this.#failure) return Promise.reject(this.#failure);
        const id = this.#nextId++;
        return new Promise((resolve, reject) => {
            this.#pending.set(id, { resolve, reject });
            this.node.port.postMessage({ ...message, id });
        });
    }

    #receive(message) {
        if (message.id !== undefined) {
            const waiting = this.#pending.get(message.id);
            if (!waiting) return;  // answered after a failure gave up on it
            this.#pending.delete(message.id);
            if (message.ok) waiting.resolve(message);
            else waiting.reject(replyError(message));
            return;
        }
        switch (message.type) {
            case 'ready':
                this.#startedSettle.resolve();
                break;
            case 'failed':
                this.#fail(new Error(`the player could not start: ${message.error}`));
                break;
            case 'status':
                this.status = message;
                this.onstatus?.(message);
                break;
            case 'row':
            case 'pattern':
            case 'jump':
            case 'loop':
            case 'cue':
                this.#emit(message.type, message);
                break;
            case 'ended':
                this.onended?.();
                this.#emit('end', { type: 'end', contextTime: message.contextTime });
                break;
        }
    }

    #fail(error) {
        this.#failure = error;
        this.#startedSettle.reject(error);
        for (const waiting of this.#pending.values()) waiting.reject(error);
        this.#pending.clear();
    }
}
