// The page: opening modules (file picker, drag and drop, the demo song), the controls, and what the
// player reports drawn once per animation frame. It plays through the npm package's AudioWorklet player
// (audio.mjs, whose processor worklet.js renders on the audio thread), as any page built on it would.
import { createPlayerNode, fetchWasm } from './audio.mjs';

const DEMO_URL = 'song.xm';
const METER_RANGE_DB = 48;          // the meters show the top 48 dB of the 16-bit scale
const FULL_SCALE_LEVEL = 32767;     // a channel level at full scale
const METER_FALL_PER_SECOND = 1.5;  // how fast a meter sinks, in meter heights per second
const MIN_METER_COLUMNS = 8;
const MAX_METER_COLUMNS = 16;

const element = (id) => document.getElementById(id);
const view = {
    message: element('message'),
    fileInput: element('file-input'),
    demoButton: element('demo-button'),
    title: element('song-title'),
    details: element('song-details'),
    playButton: element('play-button'),
    seek: element('seek'),
    time: element('time'),
    length: element('length'),
    order: element('order'),
    row: element('row'),
    clock: element('clock'),
    volume: element('volume'),
    subsongSetting: element('subsong-setting'),
    subsong: element('subsong'),
    meters: element('meters'),
};

// Everything the page knows about the player, changed only by the functions below.
const state = {
    context: null,      // the AudioContext, made on the first user action
    player: null,       // a promise of the AudioWorklet player
    song: null,         // the loaded song as the player describes it
    playing: false,
    dragging: false,    // the seek bar is held: its value is the user's, not the music's
    status: null,       // the newest status from the player
    meterBars: [],
    meterHeights: [],
    lastFrameTime: 0,
};

// --- Audio ---

// The player starts without a song, so that a first file that fails to load leaves it ready for the next.
function audio() {
    if (!state.player) {
        state.context ??= new AudioContext();
        state.player = createPlayerNode(state.context, null, {
            // The player keeps the gain across songs: it only needs to hear the slider's value once.
            gain: Number(view.volume.value) / 100,
            onStatus: (status) => { state.status = status; },
            onEnded: () => setPlaying(false),
        }).then((player) => {
            player.node.connect(state.context.destination);
            return player;
        });
        // A player that could not start leaves nothing behind: the next song tries again.
        state.player.catch(() => { state.player = null; });
    }
    return state.player;
}

// --- Opening songs ---

async function openSong(name, readBytes) {
    showMessage('');
    view.title.textContent = `Loading ${name}…`;
    try {
        const [bytes, player] = await Promise.all([readBytes(), audio()]);
        showSong(name, await player.load(bytes));
        await play(true);
    } catch (error) {
        showMessage(`${name}: ${error.message}`);
        showSong(state.song ? state.song.name : null, state.song);
    }
}

function openFile(file) {
    if (file) openSong(file.name, () => file.arrayBuffer());
}

function openDemo() {
    openSong('the demo song', async () => {
        const response = await fetch(DEMO_URL);
        if (!response.ok) throw new Error(`cannot fetch it: ${response.status} ${response.statusText}`);
        return response.arrayBuffer();
    });
}

// --- Controls ---

async function play(on) {
    if (!state.song) return;
    if (on) await state.context.resume();
    const player = await audio();
    await (on ? player.play() : player.pause());
    setPlaying(on);
}

function setPlaying(on) {
    state.playing = on;
    view.playButton.classList.toggle('playing', on);
    view.playButton.setAttribute('aria-label', on ? 'Pause' : 'Play');
}

async function seekTo(seconds) {
    try {
        await (await audio()).seek(seconds);
    } catch (error) {
        showMessage(error.message);
    }
    state.dragging = false;
}

async function selectSubsong(index) {
    try {
        showSong(state.song.name, await (await audio()).selectSubsong(index));
        await play(true);
    } catch (error) {
        showMessage(error.message);
    }
}

function setVolume(percent) {
    if (state.player) {
        state.player.then((player) => player.setGain(percent / 100)).catch((error) => showMessage(error.message));
    }
}

// --- Showing things ---

function showMessage(text) {
    view.message.textContent = text;
    view.message.hidden = !text;
}

function showSong(name, song) {
    state.song = song ? { ...song, name } : null;
    const loaded = Boolean(song);
    view.playButton.disabled = !loaded;
    view.seek.disabled = !loaded;
    if (!loaded) {
        view.title.textContent = 'No song loaded';
        view.details.textContent = 'Open a module to play it.';
        buildMeters(0);
        return;
    }
    view.title.textContent = song.title.trim() || name;
    const details = [`${song.channels} channels`, `${song.orders} orders`, formatTime(song.seconds)];
    if (song.tracker.trim()) details.push(song.tracker.trim());
    if (song.title.trim()) details.unshift(name);
    view.details.textContent = details.join(' · ');
    view.seek.max = String(song.seconds);
    view.length.textContent = formatTime(song.seconds);
    view.subsongSetting.hidden = song.subsongs.length < 2;
    view.subsong.replaceChildren(...song.subsongs.map((subsong, index) => {
        const option = new Option(`${index + 1}: order ${subsong.startOrder}, ${formatTime(subsong.seconds)}`, String(index));
        option.selected = index === song.subsong;
        return option;
    }));
    buildMeters(song.channels);
}

function buildMeters(channels) {
    state.meterBars = [];
    state.meterHeights = new Array(channels).fill(0);
    const meters = [];
    for (let channel = 0; channel < channels; ++channel) {
        const meter = document.createElement('div');
        meter.className = 'meter';
        meter.innerHTML = `<div class="meter-track"><div class="meter-cover"></div></div><span>${channel + 1}</span>`;
        state.meterBars.push(meter.querySelector('.meter-cover'));
        meters.push(meter);
    }
    view.meters.replaceChildren(...meters);
    view.meters.style.setProperty('--columns', String(meterColumns(channels)));
}

// One row of meters up to 16 channels, two rows beyond; never fewer than 8 columns, so that a song of
// few channels does not get giant meters.
function meterColumns(channels) {
    return Math.max(MIN_METER_COLUMNS, channels <= MAX_METER_COLUMNS ? channels : Math.ceil(channels / 2));
}

// A level on the 16-bit scale as a share of the meter's height, on a decibel scale.
function meterHeight(level) {
    if (level <= 0) return 0;
    const decibels = 20 * Math.log10(level / FULL_SCALE_LEVEL);
    return Math.min(1, Math.max(0, 1 + decibels / METER_RANGE_DB));
}

function formatTime(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// Minutes, seconds and hundredths, as the time readout shows them.
function formatClock(seconds) {
    const hundredths = Math.max(0, Math.floor(seconds * 100));
    const whole = Math.floor(hundredths / 100);
    return `${formatTime(whole)}.${String(hundredths % 100).padStart(2, '0')}`;
}

function drawFrame(time) {
    const elapsed = Math.min(0.1, (time - state.lastFrameTime) / 1000);
    state.lastFrameTime = time;
    const status = state.status;
    if (status && state.song) {
        if (!state.dragging) {
            view.seek.value = String(status.seconds);
            view.time.textContent = formatTime(status.seconds);
        }
        view.order.textContent = String(status.order);
        view.row.textContent = String(status.row);
        view.clock.textContent = formatClock(status.seconds);
    }
    for (let channel = 0; channel < state.meterBars.length; ++channel) {
        const level = status && status.playing ? status.levels[channel] || 0 : 0;
        const falling = state.meterHeights[channel] - METER_FALL_PER_SECOND * elapsed;
        const height = Math.max(meterHeight(level), falling, 0);
        if (height !== state.meterHeights[channel]) {
            state.meterHeights[channel] = height;
            state.meterBars[channel].style.transform = `scaleY(${(1 - height).toFixed(3)})`;
        }
    }
    requestAnimationFrame(drawFrame);
}

// --- Wiring ---

view.fileInput.addEventListener('change', () => {
    openFile(view.fileInput.files[0]);
    view.fileInput.value = '';
});
view.demoButton.addEventListener('click', openDemo);
view.playButton.addEventListener('click', () => {
    play(!state.playing).catch((error) => showMessage(error.message));
});
view.seek.addEventListener('input', () => {
    state.dragging = true;
    view.time.textContent = formatTime(Number(view.seek.value));
});
view.seek.addEventListener('change', () => seekTo(Number(view.seek.value)));
view.volume.addEventListener('input', () => setVolume(Number(view.volume.value)));
view.subsong.addEventListener('change', () => selectSubsong(Number(view.subsong.value)));

document.addEventListener('keydown', (event) => {
    const typing = event.target.closest('input, select, button, label');
    if (event.key === ' ' && !typing && state.song) {
        event.preventDefault();
        view.playButton.click();
    }
});

// A module dropped anywhere on the page is opened; the overlay shows while one is dragged over it.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    if (++dragDepth === 1) document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
    if (--dragDepth === 0) document.body.classList.remove('dragging');
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    document.body.classList.remove('dragging');
    openFile(event.dataTransfer.files[0]);
});

requestAnimationFrame(drawFrame);
// Fetched now, so that the first song starts sooner and a page without its library says so at once.
fetchWasm().catch((error) => showMessage(`The player cannot start: ${error.message}`));
