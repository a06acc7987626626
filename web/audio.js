// The main thread's side of the audio graph: starts the player's AudioWorkletProcessor (worklet.js) in a
// context, live or offline, and talks to it through its port. Nothing is rendered on this thread.

const PROCESSOR_URL = new URL('./worklet.js', import.meta.url);
const WASM_URL = new URL('./xmplayer.wasm', import.meta.url);
const PROCESSOR_NAME = 'xmplayer';

let wasmBytes = null;

// The library's WebAssembly bytes, fetched once; every processor is handed a copy.
export function fetchWasm() {
    if (!wasmBytes) {
        wasmBytes = fetch(WASM_URL).then((response) => {
            if (!response.ok) throw new Error(`${WASM_URL.pathname}: ${response.status} ${response.statusText}`);
            return response.arrayBuffer();
        });
        wasmBytes.catch(() => { wasmBytes = null; });
    }
    return wasmBytes;
}

// A processor in a context, with request() for the controls and callbacks for what it reports.
export class ProcessorLink {
    constructor(node) {
        this.node = node;
        this.nextId = 1;
        this.pending = new Map();
        this.onStatus = () => {};
        this.onEnded = () => {};
        this.ready = new Promise((resolve, reject) => {
            this.readyCallbacks = { resolve, reject };
        });
        node.port.onmessage = (event) => this.receive(event.data);
        node.onprocessorerror = () => this.fail(new Error('the audio processor stopped with an error'));
    }

    // Sends one request and resolves with the processor's reply, or rejects with its error in words.
    request(message, transfer = []) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject });
            this.node.port.postMessage({ ...message, id }, transfer);
        });
    }

    receive(message) {
        if (message.id !== undefined) {
            const waiting = this.pending.get(message.id);
            this.pending.delete(message.id);
            if (message.ok) waiting.resolve(message);
            else waiting.reject(new Error(message.error));
            return;
        }
        switch (message.type) {
            case 'ready': this.readyCallbacks.resolve(this); break;
            case 'failed': this.fail(new Error(`the player could not start: ${message.error}`)); break;
            case 'status': this.onStatus(message); break;
            case 'ended': this.onEnded(); break;
        }
    }

    fail(error) {
        this.readyCallbacks.reject(error);
        for (const waiting of this.pending.values()) waiting.reject(error);
        this.pending.clear();
    }
}

// Adds the processor to a context and resolves with its link once the library runs inside it. The node
// is not connected: the caller decides where its two channels go.
export async function startProcessor(context) {
    // Browsers offer AudioWorklets to secure pages only.
    if (!context.audioWorklet) {
        throw new Error('this browser runs no audio worklet on this page: serve it over https or from localhost');
    }
    const [wasm] = await Promise.all([fetchWasm(), context.audioWorklet.addModule(PROCESSOR_URL)]);
    const node = new AudioWorkletNode(context, PROCESSOR_NAME, {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { wasm },
    });
    return new ProcessorLink(node).ready;
}

// Renders a song offline through the same processor as live playback: `frames` stereo frames at
// `sampleRate`, after selecting `subsong` and seeking to `seekSeconds`. Resolves with the AudioBuffer,
// and with how long the rendering itself took (milliseconds of this thread's clock).
export async function renderOffline(songBytes, { sampleRate, frames, subsong = 0, seekSeconds = 0, gain = 1 }) {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate });
    const link = await startProcessor(context);
    await link.request({ type: 'load', bytes: songBytes });
    if (subsong) await link.request({ type: 'subsong', index: subsong });
    if (seekSeconds) await link.request({ type: 'seek', seconds: seekSeconds });
    if (gain !== 1) await link.request({ type: 'gain', value: gain });
    await link.request({ type: 'play' });
    link.node.connect(context.destination);
    const started = performance.now();
    const buffer = await context.startRendering();
    return { buffer, milliseconds: performance.now() - started };
}
