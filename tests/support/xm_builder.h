// Writes XM modules in memory byte by byte, for tests and for the song generator. A module is described
// with plain records in the file's own terms (sizes in frames, values as stored), and buildXm lays out the
// bytes: header, packed patterns, instruments with their sample headers and delta-coded sample data.
// Fields that a malformed-file test wants to bend have overrides; anything stranger is written with XmWriter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct XmCell {
    uint8_t note = 0;  // 1..96, 97 key-off
    uint8_t instrument = 0;
    uint8_t volume = 0;
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct XmPattern {
    uint16_t rows = 64;
    std::vector<XmCell> cells;  // rows * channels, row by row; missing cells are empty
    bool storeEmpty = false;    // write packed size 0 and no cell data
    bool unpacked = false;      // write every cell as five plain bytes instead of packing
    std::optional<std::vector<uint8_t>> packedData;  // written verbatim as the cell data, replacing cells
    std::optional<uint32_t> headerLength;            // replaces the pattern header length field (9)
};

struct XmEnvelope {
    std::vector<std::array<uint16_t, 2>> points;  // (tick, value), at most 12 written
    std::optional<uint8_t> pointCount;            // defaults to points.size()
    uint8_t sustain = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

struct XmSample {
    std::string name;
    bool sixteenBit = false;
    std::vector<int16_t> pcm;  // frame values; 8-bit samples use -128..127
    uint32_t loopStart = 0;    // frames
    uint32_t loopLength = 0;   // frames
    uint8_t loopType = 0;      // 0 none, 1 forward, 2 ping-pong (type byte bits 0-1)
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t pan = 128;
    int8_t relativeNote = 0;
    std::optional<uint8_t> typeByte;      // replaces the computed type byte
    std::optional<uint32_t> lengthBytes;  // replaces the length field (the data written stays pcm)
    std::optional<uint32_t> loopStartBytes;
    std::optional<uint32_t> loopLengthBytes;
};

struct XmInstrument {
    std::string name;
    std::vector<XmSample> samples;
    std::array<uint8_t, 96> noteSampleMap{};
    XmEnvelope volumeEnvelope;
    XmEnvelope panEnvelope;
    uint8_t vibratoType = 0;
    uint8_t vibratoSweep = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoRate = 0;
    uint16_t fadeout = 0;
    std::optional<uint32_t> headerSize;        // defaults to 263 with samples, 29 without
    std::optional<uint16_t> sampleCountField;  // replaces the number of samples written in the header
};

struct XmModule {
    std::string name = "test";
    std::string tracker = "builder";
    uint16_t version = 0x0104;
    uint32_t headerSize = 276;
    std::optional<int16_t> songLength;  // defaults to orders.size()
    int16_t restartPosition = 0;
    int16_t channels = 4;
    std::optional<uint16_t> patternCount;     // defaults to patterns.size()
    std::optional<int16_t> instrumentCount;  // defaults to instruments.size()
    uint16_t flags = 1;  // bit 0: linear frequency table
    int16_t speed = 6;
    int16_t bpm = 125;
    std::vector<uint8_t> orders{0};
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

// Little-endian byte writer.
struct XmWriter {
    std::vector<uint8_t> bytes;
    void u8(uint32_t value);
    void u16(uint32_t value);
    void u32(uint32_t value);
    void text(const std::string& value, size_t width);  // padded with zeros, cut to width
    void raw(const std::vector<uint8_t>& value);
    void patchU32(size_t offset, uint32_t value);
};

// The whole module file.
std::vector<uint8_t> buildXm(const XmModule& module);

// Convenience for one-behaviour tests.
XmCell cell(uint8_t note, uint8_t instrument = 0, uint8_t volume = 0, uint8_t effect = 0, uint8_t param = 0);
// Sets the cell of (row, channel) in a pattern, growing its cell list as needed.
void setCell(XmPattern& pattern, int channels, int row, int channel, const XmCell& value);
// An instrument with one sample mapped to every note.
XmInstrument simpleInstrument(const XmSample& sample);
// A sample of `frames` values from a square wave of the given amplitude and period.
XmSample squareSample(uint32_t frames, int16_t amplitude, uint32_t period, bool sixteenBit = false);
