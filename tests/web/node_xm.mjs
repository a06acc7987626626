// XM modules made in code for the Node tests, laid out as the C++ tests' builder (tests/support/xm_builder)
// lays them out: header, packed patterns, then instruments with their sample headers and delta-coded data.
// A module is described in the file's own terms (sizes in frames, values as stored):
//   { name, channels, orders, restart, speed, bpm, patterns, instruments }
//   pattern:    { rows, cells: [[row, channel, note, instrument, volume, effect, param], ...] }
//   instrument: { name, samples, noteSamples (96 slots), volumeEnvelope, panningEnvelope, vibrato, fadeout }
//   envelope:   { points: [[tick, value], ...], sustain, loopStart, loopEnd, type (1 on, 2 sustain, 4 loop) }
//   sample:     { name, pcm (frame values; -128..127 for 8 bits), sixteenBit, loopType (0 none, 1 forward,
//                 2 ping-pong), loopStart, loopLength (frames), volume, finetune, panning, relativeNote }

const HEADER_SIZE = 276;
const INSTRUMENT_HEADER_SIZE = 263;
const EMPTY_INSTRUMENT_HEADER_SIZE = 29;
const SAMPLE_HEADER_SIZE = 40;
const ENVELOPE_POINTS = 12;

class Writer {
  bytes = [];
  u8(value) { this.bytes.push(value & 0xff); }
  u16(value) { this.u8(value); this.u8(value >> 8); }
  u32(value) { this.u16(value); this.u16(value >>> 16); }
  text(value, width) {
    for (let i = 0; i < width; ++i) this.u8(i < value.length ? value.charCodeAt(i) : 0);
  }
}

// One cell in the packed form: a mask byte and the values that are not 0, or all five plainly.
function packedCell(writer, values) {
  const mask = values.reduce((bits, value, bit) => bits | (value ? 1 << bit : 0), 0x80);
  if (mask === 0x9f && values[0] < 0x80) return values.forEach((value) => writer.u8(value));
  writer.u8(mask);
  for (const value of values) if (value) writer.u8(value);
}

function writePattern(writer, { rows, cells = [] }, channels) {
  const grid = Array.from({ length: rows * channels }, () => [0, 0, 0, 0, 0]);
  for (const [row, channel, ...values] of cells) grid[row * channels + channel] = [...values, 0, 0, 0, 0, 0].slice(0, 5);
  const data = new Writer();
  // A pattern of empty cells only is stored without data, as trackers store it.
  if (cells.length) grid.forEach((values) => packedCell(data, values));
  writer.u32(9);
  writer.u8(0);
  writer.u16(rows);
  writer.u16(data.bytes.length);
  writer.bytes.push(...data.bytes);
}

function writeEnvelopePoints(writer, envelope = {}) {
  const points = envelope.points ?? [];
  for (let i = 0; i < ENVELOPE_POINTS; ++i) {
    writer.u16(points[i]?.[0] ?? 0);
    writer.u16(points[i]?.[1] ?? 0);
  }
}

function writeInstrument(writer, instrument) {
  const samples = instrument.samples ?? [];
  writer.u32(samples.length ? INSTRUMENT_HEADER_SIZE : EMPTY_INSTRUMENT_HEADER_SIZE);
  writer.text(instrument.name ?? '', 22);
  writer.u8(0);
  writer.u16(samples.length);
  if (!samples.length) return;
  const { volumeEnvelope: volume = {}, panningEnvelope: panning = {}, vibrato = {} } = instrument;
  writer.u32(SAMPLE_HEADER_SIZE);
  for (let note = 0; note < 96; ++note) writer.u8(instrument.noteSamples?.[note] ?? 0);
  writeEnvelopePoints(writer, volume);
  writeEnvelopePoints(writer, panning);
  writer.u8(volume.points?.length ?? 0);
  writer.u8(panning.points?.length ?? 0);
  for (const envelope of [volume, panning]) {
    writer.u8(envelope.sustain ?? 0);
    writer.u8(envelope.loopStart ?? 0);
    writer.u8(envelope.loopEnd ?? 0);
  }
  writer.u8(volume.type ?? 0);
  writer.u8(panning.type ?? 0);
  for (const value of [vibrato.type, vibrato.sweep, vibrato.depth, vibrato.rate]) writer.u8(value ?? 0);
  writer.u16(instrument.fadeout ?? 0);
  for (let i = 0; i < 22; ++i) writer.u8(0);
  for (const sample of samples) {
    const width = sample.sixteenBit ? 2 : 1;
    writer.u32(sample.pcm.length * width);
    writer.u32((sample.loopStart ?? 0) * width);
    writer.u32((sample.loopLength ?? 0) * width);
    writer.u8(sample.volume ?? 64);
    writer.u8(sample.finetune ?? 0);
    writer.u8((sample.loopType ?? 0) | (sample.sixteenBit ? 0x10 : 0));
    writer.u8(sample.panning ?? 128);
    writer.u8(sample.relativeNote ?? 0);
    writer.u8(0);
    writer.text(sample.name ?? '', 22);
  }
  for (const sample of samples) {
    let previous = 0;
    for (const value of sample.pcm) {
      (sample.sixteenBit ? writer.u16 : writer.u8).call(writer, value - previous);
      previous = value;
    }
  }
}

/** The module's file as bytes. */
export function buildXm({ name = 'test', channels = 4, orders = [0], restart = 0, speed = 6, bpm = 125, patterns = [],
                          instruments = [] }) {
  const writer = new Writer();
  writer.text('Extended Module: ', 17);
  writer.text(name, 20);
  writer.u8(0x1a);
  writer.text('builder', 20);
  writer.u16(0x0104);
  writer.u32(HEADER_SIZE);
  for (const value of [orders.length, restart, channels, patterns.length, instruments.length, 1, speed, bpm]) {
    writer.u16(value);
  }
  for (let order = 0; order < 256; ++order) writer.u8(orders[order] ?? 0);
  for (const pattern of patterns) writePattern(writer, pattern, channels);
  for (const instrument of instruments) writeInstrument(writer, instrument);
  return new Uint8Array(writer.bytes);
}
