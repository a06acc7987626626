/*
 * Walks an XM file's raw bytes the way the library's loader does: first the fixed module header,
 * then past each pattern's packed cells, then each instrument with its sample headers and sample
 * data, collecting names and fields into ModuleInfo. Every read goes through Bytes, which gives 0
 * for any byte beyond the file, so a short file yields zeroed fields instead of a failure. Only
 * the walk through instruments stops, and readInstrument returns 0 as its end marker.
 */
#include "tools/xmtool/module_info.h"

#include <algorithm>

namespace {

// Byte offsets in the module header. The 16-bit fields from 64 to 78 are read by their offsets
// directly in readModuleInfo.
constexpr size_t MODULE_NAME_OFFSET = 17;
constexpr size_t TRACKER_NAME_OFFSET = 38;
constexpr size_t VERSION_OFFSET = 58;
constexpr size_t HEADER_SIZE_OFFSET = 60;
constexpr size_t ORDER_TABLE_OFFSET = 80;
constexpr size_t NAME_BYTES = 20;
constexpr size_t TRACKER_NAME_BYTES = 20;
constexpr size_t INSTRUMENT_NAME_BYTES = 22;
constexpr size_t SAMPLE_NAME_BYTES = 22;
constexpr size_t PATTERN_HEADER_BYTES = 9;
constexpr size_t INSTRUMENT_FIELDS_WITHOUT_SAMPLES = 29;
constexpr size_t SAMPLE_HEADER_BYTES = 40;
constexpr int MAX_ORDERS = 256;
constexpr int MAX_SAMPLES = 16;

// Bounds-checked little-endian reads over the file's bytes.
struct Bytes {
    const std::vector<uint8_t>& data;
    // Written as a subtraction so that a huge offset plus count cannot wrap around. has(size, 0)
    // is still true.
    bool has(size_t offset, size_t count) const { return offset <= data.size() && count <= data.size() - offset; }
    unsigned u8(size_t offset) const { return has(offset, 1) ? data[offset] : 0; }
    // Past the end each missing byte reads as 0, so a u16 starting at the last byte is just that
    // byte.
    unsigned u16(size_t offset) const { return u8(offset) | u8(offset + 1) << 8; }
    uint32_t u32(size_t offset) const { return u16(offset) | static_cast<uint32_t>(u16(offset + 2)) << 16; }
    std::string name(size_t offset, size_t width) const {
        return has(offset, width) ? nameText(data.data() + offset, width) : std::string();
    }
};

// Bytes of one packed cell: a mask byte and the fields it announces, or a note byte and four more.
size_t packedCellBytes(const Bytes& bytes, size_t offset) {
    const unsigned first = bytes.u8(offset);
    // With the high bit clear the cell is unpacked: a note byte plus instrument, volume, effect
    // and parameter. With it set there is one byte per announced field, so 0x83 gives 1 + 2 = 3
    // bytes.
    if (!(first & 0x80)) return 5;
    size_t count = 1;
    for (int field = 0; field < 5; ++field) count += (first >> field) & 1;
    return count;
}

// The offset after the patterns: each a 9-byte header and, when its packed size is not 0, rows x channels
// packed cells (the size only says whether cells follow). Stops at the file's end.
size_t skipPatterns(const Bytes& bytes, size_t offset, int patterns, int channels) {
    for (int pattern = 0; pattern < patterns && bytes.has(offset, PATTERN_HEADER_BYTES); ++pattern) {
        // Rows (at +5) times channels, in 64 bits so that a large row count times a large channel
        // count cannot overflow.
        const uint64_t cells = uint64_t{bytes.u16(offset + 5)} * static_cast<uint64_t>(channels);
        const bool hasCells = bytes.u16(offset + 7) != 0;
        offset += PATTERN_HEADER_BYTES;
        // The walk stops once the offset reaches the file's end, so the result may lie a few bytes
        // past it. Later reads treat those bytes as missing.
        for (uint64_t cell = 0; hasCells && cell < cells && offset < bytes.data.size(); ++cell)
            offset += packedCellBytes(bytes, offset);
    }
    return offset;
}

SampleInfo readSampleHeader(const Bytes& bytes, size_t offset) {
    SampleInfo sample;
    const unsigned type = bytes.u8(offset + 14);
    sample.bits = (type & 0x10) ? 16 : 8;
    const uint32_t bytesPerFrame = static_cast<uint32_t>(sample.bits / 8);
    // Stored lengths are in bytes: a 16-bit sample of 2000 bytes holds 1000 frames.
    sample.length = bytes.u32(offset) / bytesPerFrame;
    sample.loopStart = bytes.u32(offset + 4) / bytesPerFrame;
    sample.loopLength = bytes.u32(offset + 8) / bytesPerFrame;
    // Bit 1 takes precedence over bit 0, so type 3 reads as pingpong.
    sample.loopMode = (type & 0x02) ? "pingpong" : (type & 0x01) ? "forward" : "none";
    sample.volume = static_cast<int>(bytes.u8(offset + 12));
    sample.finetune = static_cast<int8_t>(bytes.u8(offset + 13));
    sample.panning = static_cast<int>(bytes.u8(offset + 15));
    sample.relativeNote = static_cast<int8_t>(bytes.u8(offset + 16));
    sample.name = bytes.name(offset + 18, SAMPLE_NAME_BYTES);
    return sample;
}

// One instrument from `offset`; returns the offset after its sample data, or 0 when the file ends first.
size_t readInstrument(const Bytes& bytes, size_t offset, InstrumentInfo& instrument) {
    if (!bytes.has(offset, INSTRUMENT_FIELDS_WITHOUT_SAMPLES)) return 0;
    // The instrument's header size is counted from the instrument's own start.
    const uint64_t headerEnd = offset + uint64_t{bytes.u32(offset)};
    instrument.name = bytes.name(offset + 4, INSTRUMENT_NAME_BYTES);
    const int samples = static_cast<int>(bytes.u16(offset + 27));
    // More than 16 samples ends the walk, as if the file had ended.
    if (samples > MAX_SAMPLES) return 0;
    // Like the library: the sample headers start at the declared end, before or after the fields.
    size_t next = static_cast<size_t>(std::min<uint64_t>(headerEnd, SIZE_MAX));
    uint64_t dataBytes = 0;
    for (int slot = 0; slot < samples; ++slot, next += SAMPLE_HEADER_BYTES) {
        if (!bytes.has(next, SAMPLE_HEADER_BYTES)) return 0;
        instrument.samples.push_back(readSampleHeader(bytes, next));
        const SampleInfo& sample = instrument.samples.back();
        dataBytes += uint64_t{sample.length} * static_cast<uint64_t>(sample.bits / 8);
    }
    // Sample data follows all the headers, and the sum of frames times width must fit in the file
    // or the walk ends. With no samples this only checks that the declared header end lies within
    // the file.
    if (!bytes.has(next, static_cast<size_t>(std::min<uint64_t>(dataBytes, SIZE_MAX)))) return 0;
    return next + static_cast<size_t>(dataBytes);
}

}  // namespace

std::string nameText(const uint8_t* field, size_t width) {
    std::string text;
    for (size_t i = 0; i < width && field[i] != 0; ++i) {
        const uint8_t byte = field[i];
        // Control bytes become '?', so the trimming of blanks below never removes them.
        if (byte < 0x20 || byte == 0x7F) {
            text += '?';
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // A Latin-1 byte becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool readModuleInfo(const std::vector<uint8_t>& data, ModuleInfo& info) {
    const Bytes bytes{data};
    // Below 80 bytes not even the fixed header is present.
    if (!bytes.has(0, ORDER_TABLE_OFFSET)) return false;
    info.moduleName = bytes.name(MODULE_NAME_OFFSET, NAME_BYTES);
    info.trackerName = bytes.name(TRACKER_NAME_OFFSET, TRACKER_NAME_BYTES);
    info.version = static_cast<uint16_t>(bytes.u16(VERSION_OFFSET));
    info.songLength = static_cast<int16_t>(bytes.u16(64));
    info.restartPosition = static_cast<int16_t>(bytes.u16(66));
    info.channels = static_cast<int16_t>(bytes.u16(68));
    info.patterns = static_cast<int>(bytes.u16(70));
    info.instrumentCount = static_cast<int16_t>(bytes.u16(72));
    info.linearFrequencies = (bytes.u16(74) & 1) != 0;
    info.defaultSpeed = static_cast<int16_t>(bytes.u16(76));
    info.defaultTempo = static_cast<int16_t>(bytes.u16(78));
    // A negative song length reads no orders, and a longer one stops at 256, the order table's
    // size.
    for (int order = 0; order < std::min(info.songLength, MAX_ORDERS); ++order)
        info.orders.push_back(static_cast<int>(bytes.u8(ORDER_TABLE_OFFSET + static_cast<size_t>(order))));

    // Patterns begin where the header's declared size, counted from offset 60, ends.
    const uint64_t headerEnd = HEADER_SIZE_OFFSET + uint64_t{bytes.u32(HEADER_SIZE_OFFSET)};
    size_t offset = static_cast<size_t>(std::min<uint64_t>(headerEnd, SIZE_MAX));
    offset = skipPatterns(bytes, offset, info.patterns, std::max(info.channels, 0));
    for (int index = 0; index < info.instrumentCount && offset != 0; ++index) {
        InstrumentInfo instrument;
        offset = readInstrument(bytes, offset, instrument);
        // An instrument cut short by the file's end is still listed when its name or any of its
        // sample headers was read. The loop then stops, because the offset is 0.
        if (offset != 0 || !instrument.name.empty() || !instrument.samples.empty())
            info.instruments.push_back(instrument);
    }
    return true;
}
