/*
 * Lays out an XM file from the plain records declared in the header. buildXm writes the fixed
 * module header and the 256-entry order table and pads the header to its declared size. It then
 * writes every pattern, then every instrument, each instrument followed by all its sample headers
 * and then all its sample data. Everything is appended by XmWriter as little-endian values to one
 * byte vector. The optional overrides replace computed fields but do not change the bytes written
 * after them, so a test can build a file whose fields disagree with its contents.
 */
#include "tests/support/xm_builder.h"

#include <algorithm>

// Keeps the low 8 bits; u16 and u32 build on it low byte first, so u16(0x1234) appends 0x34 then
// 0x12.
void XmWriter::u8(uint32_t value) { bytes.push_back(static_cast<uint8_t>(value)); }

void XmWriter::u16(uint32_t value) {
    u8(value);
    u8(value >> 8);
}

void XmWriter::u32(uint32_t value) {
    u16(value);
    u16(value >> 16);
}

void XmWriter::text(const std::string& value, size_t width) {
    // Writes exactly width bytes: longer text is cut and shorter text is zero-padded, so a name of
    // width or more characters has no terminating zero.
    for (size_t i = 0; i < width; ++i) u8(i < value.size() ? static_cast<uint8_t>(value[i]) : 0);
}

void XmWriter::raw(const std::vector<uint8_t>& value) { bytes.insert(bytes.end(), value.begin(), value.end()); }

void XmWriter::patchU32(size_t offset, uint32_t value) {
    // Overwrites four bytes already written, low byte first; offset + 4 must not pass the end of
    // bytes.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

void writeCell(XmWriter& out, const XmCell& c, bool unpacked) {
    if (unpacked) {
        out.u8(c.note);
        out.u8(c.instrument);
        out.u8(c.volume);
        out.u8(c.effect);
        out.u8(c.param);
        return;
    }
    // Packed form: a mask byte with bit 7 set and one bit per nonzero field, followed by only
    // those fields, so an empty cell is the single byte 0x80. A field set to 0 is dropped and
    // reads back the same as an absent one.
    uint8_t mask = 0x80;
    if (c.note) mask |= 0x01;
    if (c.instrument) mask |= 0x02;
    if (c.volume) mask |= 0x04;
    if (c.effect) mask |= 0x08;
    if (c.param) mask |= 0x10;
    if (mask == 0x9F && c.note < 0x80) {
        writeCell(out, c, true);  // all five present: the plain form is one byte shorter (a note byte
                                  // with bit 7 set would read back as a mask, so that needs the mask form)
        return;
    }
    out.u8(mask);
    if (c.note) out.u8(c.note);
    if (c.instrument) out.u8(c.instrument);
    if (c.volume) out.u8(c.volume);
    if (c.effect) out.u8(c.effect);
    if (c.param) out.u8(c.param);
}

void writePattern(XmWriter& out, const XmPattern& pattern, int channels) {
    XmWriter data;
    // The cell data is packedData written verbatim when set, nothing when storeEmpty is set, and
    // otherwise rows * channels cells, with cells past the list written as empty; a negative
    // channel count writes no cells.
    if (pattern.packedData) {
        data.raw(*pattern.packedData);
    } else if (!pattern.storeEmpty) {
        const size_t cellCount = static_cast<size_t>(pattern.rows) * static_cast<size_t>(std::max(channels, 0));
        for (size_t i = 0; i < cellCount; ++i)
            writeCell(data, i < pattern.cells.size() ? pattern.cells[i] : XmCell{}, pattern.unpacked);
    }
    // Pattern header: the length field (9 unless overridden), packing type 0, the row count and
    // the packed size; u16 keeps only the low 16 bits of that size.
    out.u32(pattern.headerLength ? *pattern.headerLength : 9);
    out.u8(0);
    out.u16(pattern.rows);
    out.u16(static_cast<uint32_t>(data.bytes.size()));
    out.raw(data.bytes);
}

void writeEnvelopePoints(XmWriter& out, const XmEnvelope& envelope) {
    // Always writes 12 points (48 bytes): zeros after the given points, and any points after the
    // twelfth are dropped.
    for (size_t i = 0; i < 12; ++i) {
        if (i < envelope.points.size()) {
            out.u16(envelope.points[i][0]);
            out.u16(envelope.points[i][1]);
        } else {
            out.u32(0);
        }
    }
}

uint8_t envelopeCount(const XmEnvelope& envelope) {
    // The count written may differ from the points written, for headers that claim more or fewer
    // points than they hold.
    return envelope.pointCount ? *envelope.pointCount : static_cast<uint8_t>(envelope.points.size());
}

void writeSampleHeader(XmWriter& out, const XmSample& sample) {
    const uint32_t width = sample.sixteenBit ? 2 : 1;
    // Lengths and loop bounds are kept in frames and converted to bytes by the width: a 16-bit
    // sample of 100 frames writes length 200.
    out.u32(sample.lengthBytes ? *sample.lengthBytes : static_cast<uint32_t>(sample.pcm.size()) * width);
    out.u32(sample.loopStartBytes ? *sample.loopStartBytes : sample.loopStart * width);
    out.u32(sample.loopLengthBytes ? *sample.loopLengthBytes : sample.loopLength * width);
    out.u8(sample.volume);
    out.u8(static_cast<uint8_t>(sample.finetune));
    // Bits 0-1 hold the loop type and bit 4 marks 16-bit data, so a forward-looping 16-bit sample
    // writes 0x11.
    const uint8_t type = static_cast<uint8_t>((sample.loopType & 3) | (sample.sixteenBit ? 0x10 : 0));
    out.u8(sample.typeByte ? *sample.typeByte : type);
    out.u8(sample.pan);
    out.u8(static_cast<uint8_t>(sample.relativeNote));
    out.u8(0);
    out.text(sample.name, 22);
}

void writeSampleData(XmWriter& out, const XmSample& sample) {
    // Each value is written as its difference from the previous one, starting from 0, cut to the
    // sample width: the 8-bit values 10 and 5 write 10 and then 0xFB (-5).
    int32_t previous = 0;
    for (int16_t value : sample.pcm) {
        const int32_t delta = value - previous;
        previous = value;
        if (sample.sixteenBit)
            out.u16(static_cast<uint16_t>(delta));
        else
            out.u8(static_cast<uint8_t>(delta));
    }
}

void writeInstrument(XmWriter& out, const XmInstrument& instrument) {
    // The header size field decides the header's layout: the fields after the sample count are
    // written only when there are samples, then the header is padded or cut to headerSize counted
    // from start. A headerSize below the written fields therefore drops their tail. All sample
    // headers come next, then all the sample data.
    const size_t start = out.bytes.size();
    const bool hasSamples = !instrument.samples.empty();
    // The fields written end at byte 29 without samples and at byte 241 with them, so the default
    // of 263 leaves 22 zero bytes.
    const uint32_t headerSize = instrument.headerSize ? *instrument.headerSize : (hasSamples ? 263 : 29);
    out.u32(headerSize);
    out.text(instrument.name, 22);
    out.u8(0);
    out.u16(instrument.sampleCountField ? *instrument.sampleCountField
                                        : static_cast<uint32_t>(instrument.samples.size()));
    if (hasSamples) {
        // Sample header size: the 40 bytes that writeSampleHeader writes for each sample.
        out.u32(40);
        for (uint8_t entry : instrument.noteSampleMap) out.u8(entry);
        writeEnvelopePoints(out, instrument.volumeEnvelope);
        writeEnvelopePoints(out, instrument.panEnvelope);
        out.u8(envelopeCount(instrument.volumeEnvelope));
        out.u8(envelopeCount(instrument.panEnvelope));
        out.u8(instrument.volumeEnvelope.sustain);
        out.u8(instrument.volumeEnvelope.loopStart);
        out.u8(instrument.volumeEnvelope.loopEnd);
        out.u8(instrument.panEnvelope.sustain);
        out.u8(instrument.panEnvelope.loopStart);
        out.u8(instrument.panEnvelope.loopEnd);
        out.u8(instrument.volumeEnvelope.type);
        out.u8(instrument.panEnvelope.type);
        out.u8(instrument.vibratoType);
        out.u8(instrument.vibratoSweep);
        out.u8(instrument.vibratoDepth);
        out.u8(instrument.vibratoRate);
        out.u16(instrument.fadeout);
    }
    // Pad (or cut) the header to its declared size, as a tracker writes its reserved bytes.
    out.bytes.resize(start + headerSize, 0);
    for (const XmSample& sample : instrument.samples) writeSampleHeader(out, sample);
    for (const XmSample& sample : instrument.samples) writeSampleData(out, sample);
}

}  // namespace

std::vector<uint8_t> buildXm(const XmModule& module) {
    XmWriter out;
    // The 17-byte text, the 20-byte name, 0x1A, the 20-byte tracker name and the version fill the
    // first 60 bytes; the header size field that follows counts from offset 60.
    out.text("Extended Module: ", 17);
    out.text(module.name, 20);
    out.u8(0x1A);
    out.text(module.tracker, 20);
    out.u16(module.version);
    out.u32(module.headerSize);
    // The count fields default to the vector sizes but can be overridden to disagree with what
    // follows.
    out.u16(static_cast<uint16_t>(module.songLength ? *module.songLength
                                                    : static_cast<int16_t>(module.orders.size())));
    out.u16(static_cast<uint16_t>(module.restartPosition));
    out.u16(static_cast<uint16_t>(module.channels));
    out.u16(module.patternCount ? *module.patternCount : static_cast<uint16_t>(module.patterns.size()));
    out.u16(static_cast<uint16_t>(module.instrumentCount ? *module.instrumentCount
                                                         : static_cast<int16_t>(module.instruments.size())));
    out.u16(module.flags);
    out.u16(static_cast<uint16_t>(module.speed));
    out.u16(static_cast<uint16_t>(module.bpm));
    // The order table is always 256 bytes: orders past 256 are dropped and missing ones are
    // written as 0.
    for (size_t i = 0; i < 256; ++i) out.u8(i < module.orders.size() ? module.orders[i] : 0);
    // The header proper ends at 60 + header size.
    out.bytes.resize(60 + static_cast<size_t>(module.headerSize), 0);
    // Patterns start at 60 + headerSize. With the default 276, the fields written end exactly
    // there (60 + 4 + 16 + 256 = 336), while a smaller size cuts into the order table.
    for (const XmPattern& pattern : module.patterns) writePattern(out, pattern, module.channels);
    for (const XmInstrument& instrument : module.instruments) writeInstrument(out, instrument);
    return out.bytes;
}

XmCell cell(uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effect, uint8_t param) {
    return XmCell{note, instrument, volume, effect, param};
}

void setCell(XmPattern& pattern, int channels, int row, int channel, const XmCell& value) {
    // The index is row * channels + channel, so `channels` must equal the module's channel count
    // for buildXm to place the cell; the list grows with empty cells up to the index.
    const size_t index = static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(channel);
    if (pattern.cells.size() <= index) pattern.cells.resize(index + 1);
    pattern.cells[index] = value;
}

XmInstrument simpleInstrument(const XmSample& sample) {
    // The note map keeps its default of zero for all 96 notes, which maps each of them to the
    // first sample.
    XmInstrument instrument;
    instrument.name = "instrument";
    instrument.samples.push_back(sample);
    return instrument;
}

XmSample squareSample(uint32_t frames, int16_t amplitude, uint32_t period, bool sixteenBit) {
    XmSample sample;
    sample.name = "square";
    sample.sixteenBit = sixteenBit;
    sample.pcm.resize(frames);
    for (uint32_t i = 0; i < frames; ++i)
        sample.pcm[i] = static_cast<int16_t>((i % period) < period / 2 ? amplitude : -amplitude);
    return sample;
}
