// The page: a playlist of the modules opened (file picker, drag and drop, the demo song), the controls,
// the pattern view with a meter per channel, the instruments, and the media keys. It plays through the npm
// package's AudioWorklet player (audio.mjs, whose processor worklet.js renders on the audio thread), as any
// page built on it would. What the player reports is placed at the time it is heard (its contextTime) and
// drawn once per animation frame.
import { createPlayerNode, fetchWasm } from './audio.mjs';
import {
    createPatternView, drawPatternView, setPatternMutes, setPatternPosition, setPatternSong,
} from './pattern_view.js';

const DEMO_URL = 'song.xm';
const PAGE_TITLE = 'xmplayer';
const SEEK_STEP_SECONDS = 1;
const SEEK_PAGE_SECONDS = 10;
const MEDIA_SEEK_SECONDS = 10;
const RESTART_BEFORE_SECONDS = 3;  // "previous" later than this into a song starts it again instead
const RESUME_WAIT_MS = 300;        // how long a context may take to start before the page asks for a click
const LATE_LIMIT_SECONDS = 1;      // reports meant for later than this are shown at once

const element = (id) => document.getElementById(id);
const view = {
    message: element('message'),
    fileInput: element('file-input'),
    demoButton: element('demo-button'),
    playlist: element('playlist'),
    title: element('song-title'),
    details: element('song-details'),
    previousButton: element('previous-button'),
    playButton: element('play-button'),
    nextButton: element('next-button'),
    seek: element('seek'),
    time: element('time'),
    length: element('length'),
    order: element('order'),
    pattern: element('pattern'),
    row: element('row'),
    clock: element('clock'),
    volume: element('volume'),
    repeatButton: element('repeat-button'),
    interpolation: element('interpolation'),
    separation: element('separation'),
    separationValue: element('separation-value'),
    subsongSetting: element('subsong-setting'),
    subsong: element('subsong'),
    instruments: element('instrument-list'),
};

const patternView = createPatternView({
    scroller: element('pattern-scroller'),
    track: element('pattern-track'),
    heads: element('meters'),
    canvas: element('pattern-canvas'),
    onChannelClick: (channel, solo) => clickChannel(channel, solo),
});

// Everything the page knows about the player, changed only by the functions below.
const state = {
    context: null,      // the AudioContext, made on the first user action
    player: null,       // a promise of the AudioWorklet player
    song: null,         // the loaded song as the player describes it, with its name
    playlist: [],       // { name, read: () => Promise<ArrayBuffer> }
    entry: null,        // the playlist entry loaded
    playing: false,
    ended: false,       // the song played to its end: the position shown stays there
    repeat: false,
    dragging: false,    // the seek bar is held: its value is the user's, not the music's
    pending: [],        // statuses and rows not heard yet, oldest first
    status: null,       // the status heard now
    row: null,          // the row heard now: { order, row, pattern }
    lastPlayingStatus: null,
    muted: [],
    soloed: -1,
    shownSeconds: -1,   // the whole second the seek bar's spoken value names
    shownProgress: '',  // how much of the seek bar's track shows as played
    soundingKey: '',    // the instruments marked as sounding, as a key
    lastFrameTime: 0,
};

// --- Audio ---

// The player starts without a song, so that a first file that fails to load leaves it ready for the next.
function audio() {
    if (!state.player) {
        state.context ??= new AudioContext();
        state.player = createPlayerNode(state.context, null, {
            // The player keeps gain, repeat and the render settings across songs: it only needs to hear
            // them once.
            gain: gain(),
            repeat: state.repeat ? -1 : 0,
            interpolation: view.interpolation.value,
            separation: Number(view.separation.value),
            onStatus: (status) => receive({ kind: 'status', ...status }),
            onEnded: songEnded,
        }).then((player) => {
            player.node.connect(state.context.destination);
            player.on('row', (row) => receive({ kind: 'row', ...row }));
            return player;
        });
        // A player that could not start leaves nothing behind: the next song tries again.
        state.player.catch(() => { state.player = null; });
    }
    return state.player;
}

function gain() {
    return Number(view.volume.value) / 100;
}

// The context time whose music leaves the speakers now: reports name the time a quantum enters the
// output, which plays it outputLatency later.
function heardTime() {
    return state.context.currentTime - (state.context.outputLatency || 0);
}

// Reports wait until the music they describe is heard; those without a time, or meant for much later
// (a clock that jumped), count at once.
function receive(report) {
    const now = heardTime();
    if (!(report.contextTime > now) || report.contextTime > now + LATE_LIMIT_SECONDS) {
        apply(report);
    } else {
        state.pending.push(report);
    }
}

function applyDueReports() {
    if (!state.context) return;
    const now = heardTime();
    let due = 0;
    while (due < state.pending.length && state.pending[due].contextTime <= now) apply(state.pending[due++]);
    if (due) state.pending.splice(0, due);
}

function apply(report) {
    if (report.kind === 'row') {
        state.row = report;
        return;
    }
    state.status = report;
    if (report.playing) state.lastPlayingStatus = report;
    else if (state.ended) return;  // the player has moved back to the start: the end stays shown
    // Rows are reported only as they play: a paused player's status (after a seek) tells the row.
    if (!report.playing) state.row = report;
}

function currentIndex() {
    return state.playlist.indexOf(state.entry);
}

// --- The playlist ---

function addToPlaylist(entries) {
    if (!entries.length) return;
    const first = state.playlist.length;
    state.playlist.push(...entries);
    showPlaylist();
    playEntry(first);
}

function openFiles(files) {
    addToPlaylist([...files].map((file) => ({ name: file.name, read: () => file.arrayBuffer() })));
}

function openDemo() {
    addToPlaylist([{
        name: 'the demo song',
        read: async () => {
            const response = await fetch(DEMO_URL);
            if (!response.ok) throw new Error(`cannot fetch it: ${response.status} ${response.statusText}`);
            return response.arrayBuffer();
        },
    }]);
}

// Loads and plays an entry. One that cannot be loaded leaves the list with a message, and the song before
// it plays on; when the list moved on by itself, the one after it is tried.
async function playEntry(index, movingOn = false) {
    const entry = state.playlist[index];
    if (!entry) return;
    showMessage('');
    view.title.textContent = `Loading ${entry.name}…`;
    try {
        const [bytes, player] = await Promise.all([entry.read(), audio()]);
        if (bytes.byteLength === 0) throw new Error('the file is empty');
        const song = await player.load(bytes);
        state.entry = entry;
        showSong(entry.name, song, true);
        await play(true);
    } catch (error) {
        showMessage(`${entry.name}: ${error.message}`);
        const at = state.playlist.indexOf(entry);
        if (at >= 0) state.playlist.splice(at, 1);
        showSong(state.song ? state.song.name : null, state.song);
        if (movingOn && at >= 0 && at < state.playlist.length) playEntry(at, true);
    }
}

function moveBy(step) {
    const index = currentIndex() + step;
    if (index >= 0 && index < state.playlist.length) playEntry(index);
}

function previous() {
    const seconds = state.status ? state.status.seconds : 0;
    if (currentIndex() <= 0 || seconds > RESTART_BEFORE_SECONDS) seekTo(0);
    else moveBy(-1);
}

function songEnded() {
    state.ended = true;
    setPlaying(false);
    const next = currentIndex() + 1;
    if (next > 0 && next < state.playlist.length) playEntry(next, true);
}

// --- Controls ---

async function play(on) {
    if (!state.song) return;
    const player = await audio();
    // A context made before the page was clicked (a file dropped on it) may start only on a click or a key.
    if (on && state.context.state !== 'running' && !(await resumed(state.context))) {
        showMessage('Press play or the space bar to start the sound: the browser starts it on a click or a key.',
                    true);
        return;
    }
    await (on ? player.play() : player.pause());
    if (on) {
        state.ended = false;
        if (view.message.classList.contains('notice')) showMessage('');
    }
    setPlaying(on);
}

async function resumed(context) {
    const wait = new Promise((resolve) => setTimeout(resolve, RESUME_WAIT_MS, false));
    return Promise.race([context.resume().then(() => true, () => false), wait]);
}

function togglePlay() {
    play(!state.playing).catch((error) => showMessage(error.message));
}

function setPlaying(on) {
    state.playing = on;
    view.playButton.classList.toggle('playing', on);
    view.playButton.setAttribute('aria-label', on ? 'Pause' : 'Play');
    if ('mediaSession' in navigator) navigator.mediaSession.playbackState = on ? 'playing' : 'paused';
    showMediaPosition(state.status ? state.status.seconds : 0);
}

async function seekTo(seconds) {
    if (!state.song) return;
    const target = Math.min(Math.max(0, seconds), state.song.seconds);
    state.pending = [];
    try {
        await (await audio()).seek(target);
        if (state.ended && target < state.song.seconds) state.ended = false;
    } catch (error) {
        showMessage(error.message);
    }
    state.dragging = false;
    showMediaPosition(target);
}

async function selectSubsong(index) {
    try {
        state.pending = [];
        state.row = null;
        showSong(state.song.name, await (await audio()).selectSubsong(index));
        await play(true);
    } catch (error) {
        showMessage(error.message);
    }
}

function setVolume(percent) {
    view.volume.style.setProperty('--progress', `${percent}%`);
    if (state.player) {
        state.player.then((player) => player.setGain(percent / 100)).catch((error) => showMessage(error.message));
    }
}

function setRepeat(on) {
    state.repeat = on;
    view.repeatButton.setAttribute('aria-pressed', String(on));
    if (state.player) {
        state.player.then((player) => player.setRepeat(on ? -1 : 0)).catch((error) => showMessage(error.message));
    }
}

function setInterpolation(name) {
    if (state.player) {
        state.player.then((player) => player.setInterpolation(name)).catch((error) => showMessage(error.message));
    }
}

// The stereo width in percent: 0 mono, 100 as the song pans, 200 twice as wide.
function setSeparation(percent) {
    view.separation.style.setProperty('--progress', `${percent / 2}%`);
    const shown = `${percent} %`;
    const meaning = percent === 0 ? ', mono' : percent === 100 ? ', as the song pans' : '';
    view.separation.setAttribute('aria-valuetext', shown + meaning);
    setText(view.separationValue, shown);
    if (state.player) {
        state.player.then((player) => player.setSeparation(percent)).catch((error) => showMessage(error.message));
    }
}

// A click mutes a channel that plays and plays a muted one alone; one on the channel playing alone brings
// all back. `solo` (a modifier-click or a long press) plays the channel alone at once.
async function clickChannel(channel, solo) {
    if (!state.song) return;
    const player = await audio();
    try {
        if (state.soloed === channel) {
            await player.unmuteAll();
            state.muted.fill(false);
            state.soloed = -1;
        } else if (solo || state.muted[channel]) {
            await player.solo(channel);
            state.muted = state.muted.map((_, other) => other !== channel);
            state.soloed = channel;
        } else {
            await player.mute(channel, true);
            state.muted[channel] = true;
            state.soloed = -1;
        }
    } catch (error) {
        showMessage(error.message);
    }
    setPatternMutes(patternView, state.muted, state.soloed);
}

// --- Showing things ---

function showMessage(text, notice = false) {
    view.message.textContent = text;
    view.message.hidden = !text;
    view.message.classList.toggle('notice', notice);
}

// `fresh`: a song just loaded, whose position, mutes and patterns replace the last one's.
function showSong(name, song, fresh = false) {
    state.song = song ? { ...song, name } : null;
    const loaded = Boolean(song);
    view.playButton.disabled = !loaded;
    view.seek.disabled = !loaded;
    showPlaylist();
    if (!loaded) {
        view.title.textContent = 'No song loaded';
        view.details.textContent = 'Open a module to play it.';
        document.title = PAGE_TITLE;
        setPatternSong(patternView, 0, []);
        view.instruments.replaceChildren();
        return;
    }
    const title = safeText(song.title) || name;
    view.title.textContent = title;
    document.title = `${title} – ${PAGE_TITLE}`;
    const details = [`${song.channels} channels`, `${song.orders} orders`, formatTime(song.seconds)];
    if (safeText(song.tracker)) details.push(safeText(song.tracker));
    if (safeText(song.title)) details.unshift(name);
    view.details.textContent = details.join(' · ');
    view.seek.max = String(song.seconds);
    view.length.textContent = formatTime(song.seconds);
    state.shownSeconds = -1;
    view.subsongSetting.hidden = song.subsongs.length < 2;
    view.subsong.replaceChildren(...song.subsongs.map((subsong, index) => {
        const option = new Option(`${index + 1}: order ${subsong.startOrder}, ${formatTime(subsong.seconds)}`, String(index));
        option.selected = index === song.subsong;
        return option;
    }));
    if (fresh) {
        state.status = null;
        state.row = null;
        state.lastPlayingStatus = null;
        state.pending = [];
        state.ended = false;
        state.muted = new Array(song.channels).fill(false);
        state.soloed = -1;
        setPatternSong(patternView, song.channels, song.module?.patterns);
        showInstruments(song.module?.instruments ?? []);
    }
    showMediaSession(title, song);
}

function showPlaylist() {
    view.playlist.replaceChildren(...state.playlist.map((entry, index) => {
        const item = document.createElement('li');
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = entry.name;
        button.addEventListener('click', () => playEntry(index));
        if (entry === state.entry) {
            item.className = 'current';
            button.setAttribute('aria-current', 'true');
        }
        item.append(button);
        return item;
    }));
    const current = currentIndex();
    view.previousButton.disabled = current < 0;
    view.nextButton.disabled = current < 0 || current + 1 >= state.playlist.length;
}

function showInstruments(instruments) {
    view.instruments.replaceChildren(...instruments.map((instrument, index) => {
        const item = document.createElement('li');
        const name = document.createElement('span');
        name.className = 'instrument-name';
        name.append(`${hex2(index + 1)} `, ...nameParts(instrument.name));
        item.append(name);
        const samples = instrument.samples.filter((sample) => safeText(sample.name) || sample.frames);
        if (samples.length) {
            const list = document.createElement('ul');
            list.append(...samples.map((sample) => {
                const line = document.createElement('li');
                line.append(...(safeText(sample.name) ? nameParts(sample.name) : ['(no name)']));
                return line;
            }));
            item.append(list);
        }
        return item;
    }));
}

// Names as stored (Latin-1 letters as they are), their trailing blanks dropped. Control characters, which
// could move or hide the text around them, are written out in ASCII that every font has: ^G for 07, ^?
// for 7F, <8D> for the upper ones; in lists each in a marked box (nameParts), so that a name's own "^G"
// is told apart.
const CONTROL_CHARACTERS = /[\0-\x1f\x7f-\x9f]/g;

function controlText(code) {
    if (code < 0x20) return `^${String.fromCharCode(code + 0x40)}`;
    return code === 0x7f ? '^?' : `<${hex2(code)}>`;
}

function trimmedName(text) {
    return String(text ?? '').replace(/[\s\0]+$/, '');
}

function safeText(text) {
    return trimmedName(text).replace(CONTROL_CHARACTERS, (character) => controlText(character.charCodeAt(0)));
}

function nameParts(text) {
    const name = trimmedName(text);
    const parts = [];
    let from = 0;
    for (const match of name.matchAll(CONTROL_CHARACTERS)) {
        const code = match[0].charCodeAt(0);
        const mark = document.createElement('span');
        mark.className = 'control';
        mark.title = `control character ${hex2(code)}`;
        mark.textContent = controlText(code);
        parts.push(name.slice(from, match.index), mark);
        from = match.index + 1;
    }
    parts.push(name.slice(from));
    return parts;
}

function hex2(value) {
    return value.toString(16).toUpperCase().padStart(2, '0');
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

function showSeekPosition(seconds) {
    const progress = `${(100 * seconds / (state.song.seconds || 1)).toFixed(1)}%`;
    if (progress !== state.shownProgress) {
        state.shownProgress = progress;
        view.seek.style.setProperty('--progress', progress);
    }
    const whole = Math.floor(seconds);
    if (whole === state.shownSeconds) return;
    state.shownSeconds = whole;
    view.time.textContent = formatTime(whole);
    view.seek.setAttribute('aria-valuetext', `${formatTime(whole)} of ${formatTime(state.song.seconds)}`);
}

// After the end the position shown is the end's: the last row heard and the song's length, whatever
// the player has moved to since.
function drawFrame(time) {
    const elapsed = Math.min(0.1, (time - state.lastFrameTime) / 1000);
    state.lastFrameTime = time;
    applyDueReports();
    const ended = state.ended && !state.playing;
    const status = ended ? state.lastPlayingStatus : state.status;
    if (state.song) {
        const seconds = ended ? state.song.seconds : status ? status.seconds : 0;
        if (!state.dragging) {
            if (Math.abs(Number(view.seek.value) - seconds) >= 0.05) view.seek.value = String(seconds);
            showSeekPosition(seconds);
        }
        if (status) {
            setText(view.order, String(status.order));
            setText(view.row, String(status.row));
            setText(view.pattern, String(status.pattern));
            setText(view.clock, formatClock(seconds));
        }
        if (state.row) setPatternPosition(patternView, state.row.pattern, state.row.row);
    }
    const playing = state.status && state.status.playing;
    drawPatternView(patternView, playing ? channelLevels(state.status) : null, elapsed);
    showSoundingInstruments(playing ? state.status.channels : null);
    requestAnimationFrame(drawFrame);
}

// The instruments some channel sounds with now are marked in the list.
function showSoundingInstruments(channels) {
    const sounding = new Set();
    for (const channel of channels ?? []) {
        if (channel.sounding && channel.instrument > 0) sounding.add(channel.instrument);
    }
    const key = [...sounding].sort((a, b) => a - b).join(' ');
    if (key === state.soundingKey) return;
    state.soundingKey = key;
    [...view.instruments.children].forEach((item, index) => {
        item.classList.toggle('sounding', sounding.has(index + 1));
    });
}

// Text changed only when it differs, so that a frame that changes nothing makes no layout work.
function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
}

// The level of each channel as heard: after the volume.
const levels = [];
function channelLevels(status) {
    const volume = gain();
    const channels = status.channels;
    const count = channels ? channels.length : status.levels.length;
    levels.length = count;
    for (let channel = 0; channel < count; ++channel) {
        levels[channel] = (channels ? channels[channel].level : status.levels[channel]) * volume;
    }
    return levels;
}

// --- Media keys ---

function showMediaSession(title, song) {
    if (!('mediaSession' in navigator)) return;
    navigator.mediaSession.metadata = new MediaMetadata({ title, artist: safeText(song.tracker), album: PAGE_TITLE });
    showMediaPosition(0);
}

function showMediaPosition(seconds) {
    if (!('mediaSession' in navigator) || !state.song || !navigator.mediaSession.setPositionState) return;
    const duration = state.song.seconds;
    try {
        navigator.mediaSession.setPositionState({ duration, playbackRate: 1,
                                                  position: Math.max(0, Math.min(duration, seconds)) });
    } catch {
        // A length the browser does not take (none): the media controls show no position.
    }
}

function listenToMediaKeys() {
    if (!('mediaSession' in navigator)) return;
    const seconds = () => (state.status ? state.status.seconds : 0);
    const playing = (on) => () => play(on).catch((error) => showMessage(error.message));
    const actions = {
        play: playing(true),
        pause: playing(false),
        stop: playing(false),
        nexttrack: () => moveBy(1),
        previoustrack: previous,
        seekto: (details) => seekTo(details.seekTime),
        seekbackward: (details) => seekTo(seconds() - (details.seekOffset || MEDIA_SEEK_SECONDS)),
        seekforward: (details) => seekTo(seconds() + (details.seekOffset || MEDIA_SEEK_SECONDS)),
    };
    for (const [action, handler] of Object.entries(actions)) {
        try {
            navigator.mediaSession.setActionHandler(action, handler);
        } catch {
            // A browser that does not offer this action.
        }
    }
}

// --- Wiring ---

view.fileInput.addEventListener('change', () => {
    openFiles(view.fileInput.files);
    view.fileInput.value = '';
});
view.demoButton.addEventListener('click', openDemo);
view.playButton.addEventListener('click', togglePlay);
view.previousButton.addEventListener('click', previous);
view.nextButton.addEventListener('click', () => moveBy(1));
view.repeatButton.addEventListener('click', () => setRepeat(!state.repeat));
view.seek.addEventListener('input', () => {
    state.dragging = true;
    showSeekPosition(Number(view.seek.value));
});
view.seek.addEventListener('change', () => seekTo(Number(view.seek.value)));
// The keys move the bar by whole seconds (a range input would step by hundredths of the song).
view.seek.addEventListener('keydown', (event) => {
    const now = state.status ? state.status.seconds : 0;
    const targets = {
        ArrowLeft: now - SEEK_STEP_SECONDS, ArrowDown: now - SEEK_STEP_SECONDS,
        ArrowRight: now + SEEK_STEP_SECONDS, ArrowUp: now + SEEK_STEP_SECONDS,
        PageDown: now - SEEK_PAGE_SECONDS, PageUp: now + SEEK_PAGE_SECONDS,
        Home: 0, End: state.song ? state.song.seconds : 0,
    };
    if (!(event.key in targets) || !state.song) return;
    event.preventDefault();
    const target = Math.min(Math.max(0, Math.floor(targets[event.key])), state.song.seconds);
    view.seek.value = String(target);
    showSeekPosition(target);
    seekTo(target);
});
view.volume.addEventListener('input', () => setVolume(Number(view.volume.value)));
view.subsong.addEventListener('change', () => selectSubsong(Number(view.subsong.value)));
view.interpolation.addEventListener('change', () => setInterpolation(view.interpolation.value));
view.separation.addEventListener('input', () => setSeparation(Number(view.separation.value)));

// The space bar plays and pauses wherever the focus is, except where it types: it neither presses the
// focused button nor opens the file chooser.
const TYPING_INPUTS = new Set(['text', 'search', 'email', 'number', 'password', 'tel', 'url']);
function typesText(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable || target.closest('textarea')) return true;
    return target instanceof HTMLInputElement && TYPING_INPUTS.has(target.type);
}
document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.ctrlKey || event.altKey || event.metaKey || typesText(event.target)) return;
    event.preventDefault();
    if (!event.repeat && state.song) togglePlay();
}, true);
document.addEventListener('keyup', (event) => {
    if (event.key === ' ' && !typesText(event.target)) event.preventDefault();
}, true);

// Modules dropped anywhere on the page join the playlist; the overlay shows while they are dragged over it.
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
    openFiles(event.dataTransfer.files);
});

listenToMediaKeys();
setVolume(Number(view.volume.value));
setSeparation(Number(view.separation.value));
requestAnimationFrame(drawFrame);
// Fetched now, so that the first song starts sooner and a page without its library says so at once.
fetchWasm().catch((error) => showMessage(`The player cannot start: ${error.message}`));
