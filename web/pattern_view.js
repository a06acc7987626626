// The pattern view: the playing pattern drawn on one canvas with the playing row held in the middle, and
// above each channel's column its head: the channel's number, its meter and whether it is muted or plays
// alone. The canvas is as wide as the scroller's window and stays in place (position: sticky) while the
// track under it scrolls sideways: it draws the channels that show, from the scroller's offset, and the row
// numbers over them at the left. It is drawn again only when the row, the scroll offset, the size, the
// mutes or the song change, so a frame without a new row costs nothing but the meters.

const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const KEY_OFF = 97;
const CELL_BYTES = 5;              // note, instrument, volume, effect, param
const COLUMN_CHARACTERS = 14;      // "C-4 01 40 A0F" and a space between channels
const ROW_NUMBER_CHARACTERS = 4;   // "255" and a space
const LONG_PRESS_MS = 500;
const METER_RANGE_DB = 48;         // the meters show the top 48 dB of the 16-bit scale
const FULL_SCALE_LEVEL = 32767;
const METER_FALL_PER_SECOND = 1.5; // how fast a meter sinks, in meter lengths per second

const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

// What each byte of a cell's fields reads as, made once.
const NOTE_TEXT = Array.from({ length: 256 }, (_, note) => {
    if (note === 0) return '...';
    if (note === KEY_OFF) return '===';
    if (note > KEY_OFF) return '???';
    return NOTE_NAMES[(note - 1) % 12] + Math.floor((note - 1) / 12);
});
const INSTRUMENT_TEXT = Array.from({ length: 256 }, (_, instrument) => (instrument ? hex2(instrument) : '..'));
// The volume column: 10..50 set the volume (shown as 00..40), above that a command letter and its value.
const VOLUME_COMMANDS = '-+DUSVPLRM';
const VOLUME_TEXT = Array.from({ length: 256 }, (_, volume) => {
    if (volume >= 0x10 && volume <= 0x50) return hex2(volume - 0x10);
    if (volume >= 0x60) return VOLUME_COMMANDS[(volume >> 4) - 6] + (volume & 15).toString(16).toUpperCase();
    return '..';
});
const EFFECT_LETTERS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const EFFECT_TEXT = Array.from({ length: 256 }, (_, effect) => EFFECT_LETTERS[effect] ?? '?');

/** A pattern view over the page's elements; onChannelClick(channel, solo) asks for a mute change. */
export function createPatternView({ scroller, track, heads, canvas, onChannelClick }) {
    const view = {
        scroller, track, heads, canvas,
        context: canvas.getContext('2d', { alpha: false }),
        onChannelClick,
        channels: 0,
        patterns: [],        // { rows, cells } per pattern, or none without the module's data
        pattern: -1,         // what the marked row is
        row: -1,
        muted: [],
        soloed: -1,
        meterCovers: [],     // what covers each meter beyond its level
        meterShown: [],      // each meter's length now, 0..1
        metrics: null,       // sizes and colours, measured from the style sheet
        scrollLeft: 0,
        dirty: true,
    };
    scroller.addEventListener('scroll', () => {
        view.scrollLeft = scroller.scrollLeft;
        view.dirty = true;
    }, { passive: true });
    new ResizeObserver(() => {
        view.metrics = null;
        view.dirty = true;
    }).observe(scroller);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
        view.metrics = null;
        view.dirty = true;
    });
    return view;
}

/** A new song: its channel count and, when the player describes it, its patterns. */
export function setPatternSong(view, channels, patterns) {
    view.channels = channels;
    view.patterns = patterns ?? [];
    view.pattern = -1;
    view.row = -1;
    view.muted = new Array(channels).fill(false);
    view.soloed = -1;
    buildHeads(view);
    view.metrics = null;
    view.dirty = true;
}

/** The row heard now; the view draws again at the next frame when it moved. */
export function setPatternPosition(view, pattern, row) {
    if (pattern === view.pattern && row === view.row) return;
    view.pattern = pattern;
    view.row = row;
    view.canvas.dataset.pattern = String(pattern);
    view.canvas.dataset.row = String(row);
    view.dirty = true;
}

/** The mutes: muted[channel], and the channel playing alone (-1 for none). */
export function setPatternMutes(view, muted, soloed) {
    view.muted = muted.slice();
    view.soloed = soloed;
    view.heads.querySelectorAll('.meter').forEach((head, channel) => {
        const state = channel === soloed ? 'solo' : muted[channel] ? 'muted' : '';
        head.classList.toggle('muted', state === 'muted');
        head.classList.toggle('solo', state === 'solo');
        head.setAttribute('aria-pressed', String(Boolean(muted[channel])));
        head.setAttribute('aria-label', `Channel ${channel + 1}${state === 'solo' ? ', playing alone' : ''}`);
        head.querySelector('.channel-state').textContent = state === 'solo' ? 'solo' : state === 'muted' ? 'off' : '';
    });
    view.dirty = true;
}

/**
 * Draws what changed: the meters from `levels` (0..32767 per channel, after the gain), falling by at most
 * METER_FALL_PER_SECOND over `elapsed` seconds, and the pattern when it moved.
 */
export function drawPatternView(view, levels, elapsed) {
    for (let channel = 0; channel < view.meterCovers.length; ++channel) {
        const falling = view.meterShown[channel] - METER_FALL_PER_SECOND * elapsed;
        const shown = Math.max(meterLength(levels ? levels[channel] || 0 : 0), falling, 0);
        if (shown !== view.meterShown[channel]) {
            view.meterShown[channel] = shown;
            view.meterCovers[channel].style.transform = `scaleX(${(1 - shown).toFixed(3)})`;
        }
    }
    if (!view.dirty) return;
    view.dirty = false;
    if (!view.metrics) measure(view);
    drawPattern(view);
}

// A level on the 16-bit scale as a share of the meter's length, on a decibel scale.
function meterLength(level) {
    if (level <= 0) return 0;
    const decibels = 20 * Math.log10(level / FULL_SCALE_LEVEL);
    return Math.min(1, Math.max(0, 1 + decibels / METER_RANGE_DB));
}

function buildHeads(view) {
    view.meterCovers = [];
    view.meterShown = new Array(view.channels).fill(0);
    const heads = [];
    for (let channel = 0; channel < view.channels; ++channel) {
        const head = document.createElement('button');
        head.type = 'button';
        head.className = 'meter';
        head.setAttribute('aria-label', `Channel ${channel + 1}`);
        head.setAttribute('aria-pressed', 'false');
        head.innerHTML = '<span class="channel-name"><span class="channel-number"></span>'
            + '<span class="channel-state"></span></span>'
            + '<span class="meter-track"><span class="meter-cover"></span></span>';
        head.querySelector('.channel-number').textContent = String(channel + 1);
        view.meterCovers.push(head.querySelector('.meter-cover'));
        listenToHead(view, head, channel);
        heads.push(head);
    }
    view.heads.replaceChildren(...heads);
}

// A click mutes, a modifier-click or a long press (touch screens have no modifier keys) plays the
// channel alone.
function listenToHead(view, head, channel) {
    let pressTimer = 0;
    let longPressed = false;
    head.addEventListener('pointerdown', () => {
        longPressed = false;
        clearTimeout(pressTimer);
        pressTimer = setTimeout(() => {
            longPressed = true;
            view.onChannelClick(channel, true);
        }, LONG_PRESS_MS);
    });
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) {
        head.addEventListener(type, () => clearTimeout(pressTimer));
    }
    head.addEventListener('contextmenu', (event) => { if (longPressed) event.preventDefault(); });
    head.addEventListener('click', (event) => {
        if (longPressed) {
            longPressed = false;
            return;
        }
        view.onChannelClick(channel, event.shiftKey || event.ctrlKey || event.metaKey || event.altKey);
    });
}

// Sizes from the canvas's font size and colours from the style sheet's custom properties; the heads and
// the track are sized to match the columns.
function measure(view) {
    const style = getComputedStyle(view.canvas);
    const fontSize = parseFloat(style.fontSize) || 13;
    const font = `${fontSize}px ${style.fontFamily}`;
    const context = view.context;
    context.font = font;
    const character = context.measureText('0').width;
    const lineHeight = Math.round(fontSize * 1.4);
    const rowNumberWidth = Math.ceil(ROW_NUMBER_CHARACTERS * character + character);
    const columnWidth = Math.ceil(COLUMN_CHARACTERS * character);
    const colour = (name) => style.getPropertyValue(name).trim();
    const trackWidth = rowNumberWidth + view.channels * columnWidth;
    view.track.style.width = `${trackWidth}px`;
    view.track.style.setProperty('--row-number-width', `${rowNumberWidth}px`);
    view.track.style.setProperty('--column-width', `${columnWidth}px`);

    const width = view.scroller.clientWidth;
    const height = parseFloat(style.height) || 300;
    const scale = window.devicePixelRatio || 1;
    view.canvas.style.width = `${width}px`;
    view.canvas.width = Math.round(width * scale);
    view.canvas.height = Math.round(height * scale);
    view.metrics = {
        font, character, lineHeight, rowNumberWidth, columnWidth, width, height, scale,
        colours: {
            background: colour('--pattern-background'),
            beat: colour('--pattern-beat'),
            bar: colour('--pattern-bar'),
            mark: colour('--pattern-mark'),
            rowNumber: colour('--pattern-row-number'),
            empty: colour('--pattern-empty'),
            note: colour('--pattern-note'),
            instrument: colour('--pattern-instrument'),
            volume: colour('--pattern-volume'),
            effect: colour('--pattern-effect'),
            line: colour('--pattern-line'),
        },
    };
}

// The fields of a cell before the effect, each in its colour: [offset in characters, text table, byte,
// colour name].
const FIELDS = [
    [0, NOTE_TEXT, 0, 'note'],
    [4, INSTRUMENT_TEXT, 1, 'instrument'],
    [7, VOLUME_TEXT, 2, 'volume'],
];
const EMPTY_TEXT = ['...', '..', '..'];
const EFFECT_AT = 10;  // the effect's letter and parameter, from the channel's left in characters

// The pattern around the marked row, which is held in the middle: the shading of every fourth row, the
// channels in view, and the row numbers over the channels' left ends.
function drawPattern(view) {
    const { context, metrics } = view;
    const { lineHeight, rowNumberWidth, columnWidth, width, height, scale, colours } = metrics;
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.font = metrics.font;
    context.textBaseline = 'middle';
    context.fillStyle = colours.background;
    context.fillRect(0, 0, width, height);

    const pattern = view.patterns[view.pattern];
    const markTop = Math.floor(height / 2) - lineHeight / 2;
    const rowsAbove = Math.ceil(markTop / lineHeight);
    const rows = {
        count: pattern ? pattern.rows : 0,
        first: Math.max(0, view.row - rowsAbove),
        last: Math.min((pattern ? pattern.rows : 0) - 1, view.row + rowsAbove),
        top: (row) => markTop + (row - view.row) * lineHeight,
    };
    for (let row = rows.first; row <= rows.last; ++row) {
        if (row % 4 === 0) {
            context.fillStyle = row % 16 === 0 ? colours.bar : colours.beat;
            context.fillRect(0, rows.top(row), width, lineHeight);
        }
    }
    context.fillStyle = colours.mark;
    context.fillRect(0, markTop, width, lineHeight);

    const firstChannel = Math.floor(view.scrollLeft / columnWidth);
    const lastChannel = Math.min(view.channels - 1,
                                 Math.floor((view.scrollLeft + width - rowNumberWidth) / columnWidth));
    context.save();
    context.beginPath();
    context.rect(rowNumberWidth, 0, width - rowNumberWidth, height);
    context.clip();
    for (let channel = firstChannel; channel <= lastChannel; ++channel) drawChannel(view, pattern, rows, channel);
    context.restore();

    context.fillStyle = colours.background;
    context.fillRect(0, 0, rowNumberWidth - 2, height);
    context.fillStyle = colours.mark;
    context.fillRect(0, markTop, rowNumberWidth - 2, lineHeight);
    context.fillStyle = colours.rowNumber;
    const digits = rows.count > 100 ? 3 : 2;
    for (let row = rows.first; row <= rows.last; ++row) {
        context.fillText(String(row).padStart(digits, '0'), metrics.character / 2, rows.top(row) + lineHeight / 2);
    }
}

// One channel's column: its left edge, the empty fields as dots in one quiet colour, then each field in
// its own, field by field so that the colour changes a few times only; a muted channel dimmed.
function drawChannel(view, pattern, rows, channel) {
    const { context, metrics } = view;
    const { character, lineHeight, columnWidth, height, colours } = metrics;
    const edge = metrics.rowNumberWidth - view.scrollLeft + channel * columnWidth;
    context.fillStyle = colours.line;
    context.fillRect(Math.round(edge) - 1, 0, 1, height);
    if (!pattern || rows.count === 0) return;
    const cells = pattern.cells;
    const stride = view.channels * CELL_BYTES;
    const left = edge + character / 2;
    const middle = (row) => rows.top(row) + lineHeight / 2;
    context.globalAlpha = view.muted[channel] ? 0.35 : 1;
    context.fillStyle = colours.empty;
    for (let row = rows.first; row <= rows.last; ++row) {
        const cell = row * stride + channel * CELL_BYTES;
        for (const [at, , byte] of FIELDS) {
            if (!cells[cell + byte]) context.fillText(EMPTY_TEXT[byte], left + at * character, middle(row));
        }
        if (!cells[cell + 3] && !cells[cell + 4]) context.fillText('...', left + EFFECT_AT * character, middle(row));
    }
    for (const [at, texts, byte, colour] of FIELDS) {
        context.fillStyle = colours[colour];
        for (let row = rows.first; row <= rows.last; ++row) {
            const value = cells[row * stride + channel * CELL_BYTES + byte];
            if (value) context.fillText(texts[value], left + at * character, middle(row));
        }
    }
    context.fillStyle = colours.effect;
    for (let row = rows.first; row <= rows.last; ++row) {
        const cell = row * stride + channel * CELL_BYTES;
        const effect = cells[cell + 3];
        const param = cells[cell + 4];
        if (effect || param) {
            context.fillText(EFFECT_TEXT[effect] + hex2(param), left + EFFECT_AT * character, middle(row));
        }
    }
    context.globalAlpha = 1;
}
