#include "player/xm_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "player/channel.h"
#include "player/module.h"
#include "player/sequencer.h"

namespace xmplayer {

// How the reader treats a malformed module. It follows the file as it comes wherever that is safe, and
// otherwise fails the load (null from loadSong) or limits a value, never reading or writing outside a buffer:
//
// - Truncated stream: every read after the signature must deliver its full count, or the load fails.
// - Module header size: the first pattern starts at 60 + size, before or after the fields read (files
//   saved with a short header store only the orders in use, size 20 + song length, and their first
//   pattern starts inside the 256-byte order table; the entries read past the song length do not count).
//   An end past the stream fails the load. The read of the fixed fields and the order table must deliver
//   the fixed fields and the orders in use; a short module may end before offset 336.
// - Instrument header size: the sample headers start at the instrument's start + size, before or after
//   the fields read. An end past the stream fails the load.
// - Song length above 256 is taken as 256 (the order table's size); a negative one as 0.
// - Channel count outside 0..32 (the engine has 32 channel records) and a negative instrument count
//   refuse the file.
// - Envelope point counts above 12 (the points the file stores) are taken as 12.
// - Restart position, row targets, default speed and default tempo keep the file's values; the sequencer
//   guards them where it uses them.
// - Note values 98..254 pass through unchanged; the engine guards its note map.
// - A sample loop that ends beyond the sample is cut at the sample's end; a loop that starts at or past
//   the end is no loop (LOOP_NONE, start 0, length = sample length). The guard value and playback then
//   stay inside Sample.length + 8 values.
// - Resources: sample data are allocated only when their bytes are present in the stream (also with a
//   SampleLoadCallback, whose sample's own bytes are skipped). A pattern with cell data is allocated only
//   when at least one byte per cell remains. Every allocation of a load is charged to a budget of
//   16 bytes per stream byte plus 16 MiB (room for any module within the format's nominal limits), so
//   that empty patterns claiming 65535 rows cannot exhaust memory; a load beyond it fails.
// - A pattern always gets room for at least one row of cells, so that row 0 of a pattern with 0 rows is
//   an empty row rather than a read outside the cells. Pattern.rows keeps the file's value.
// - A failed allocation fails the load; everything read so far is released (and loadSong, as releasing
//   a song always does, also stops whatever playback runs).
// - No complete stream table installed: loadSong returns null before allocating anything.
// - 16-bit sample data are taken as little-endian values straight from memory, which the targets are.
// - Every failure is recorded for getLoadError: what was being read, in which pattern, instrument and
//   sample, and where it starts in the stream.
static_assert(std::endian::native == std::endian::little, "16-bit sample data are used in place");

namespace {

constexpr char XM_SIGNATURE[] = "Extended Module: ";
constexpr int32_t SIGNATURE_BYTES = 17;
constexpr int32_t NAME_OFFSET = 17;
constexpr int32_t TRACKER_OFFSET = 38;
constexpr int32_t HEADER_SIZE_OFFSET = 60;    // the module header's size field; the size counts from here
constexpr int32_t MODULE_HEADER_FIELDS = 276;  // header size, counts, flags, tempo and the order table
constexpr int32_t MODULE_HEADER_FIXED_FIELDS = 20;  // the same without the order table
constexpr int32_t PATTERN_HEADER_BYTES = 9;
constexpr int32_t MISSING_PATTERN_ROWS = 64;
constexpr int32_t INSTRUMENT_NAME_AND_TYPE_BYTES = 23;
constexpr int32_t SAMPLE_NAME_OFFSET = 18;  // in the sample header
constexpr int32_t INSTRUMENT_BODY_BYTES = 212;  // sample header size through fadeout
constexpr int32_t SAMPLE_HEADER_BYTES = 40;
constexpr uint8_t FILE_KEY_OFF = 97;
constexpr uint8_t MAX_INSTRUMENT_NUMBER = 128;
constexpr uint8_t DEFAULT_GLOBAL_VOLUME = 64;

constexpr uint8_t PACKED_CELL_MASK = 0x80;
constexpr uint8_t SAMPLE_TYPE_FORWARD = 0x01;
constexpr uint8_t SAMPLE_TYPE_PINGPONG = 0x02;
constexpr uint8_t SAMPLE_TYPE_16BIT = 0x10;

constexpr int64_t ALLOCATION_BYTES_PER_STREAM_BYTE = 16;
constexpr int64_t ALLOCATION_BASE_BYTES = int64_t{16} << 20;
constexpr uint64_t LARGEST_BLOCK_BYTES = std::numeric_limits<size_t>::max();  // 4 GiB - 1 on 32-bit hosts

// The stream being read, with what the load may still use and where the reader is, for the error record.
struct XmInput {
    SongStream* stream;
    LoadError* error;          // where a failure is recorded
    int64_t streamLength;      // bytes
    int64_t allocationBudget;  // bytes the load may still allocate
    int32_t pattern = -1;      // indices being read, -1 outside them
    int32_t instrument = -1;
    int32_t sample = -1;
};

// Records why the load fails, with the indices the reader is at; returns false for the caller to pass on.
bool loadFails(const XmInput& input, int32_t code, const char* item, int64_t offset, int64_t value = 0) {
    *input.error = LoadError{code, item, input.pattern, input.instrument, input.sample, offset, value};
    return false;
}

uint16_t readU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

int16_t readS16(const uint8_t* bytes) { return static_cast<int16_t>(readU16(bytes)); }

uint32_t readU32(const uint8_t* bytes) { return readU16(bytes) | static_cast<uint32_t>(readU16(bytes + 2)) << 16; }

XmInput openInput(SongStream* stream, LoadError* error) {
    streamSeek(stream, 0, SEEK_FROM_END);
    const int32_t end = streamTell(stream);
    const int64_t length = end > 0 ? end : 0;
    return XmInput{stream, error, length, ALLOCATION_BYTES_PER_STREAM_BYTE * length + ALLOCATION_BASE_BYTES};
}

int64_t position(const XmInput& input) { return streamTell(input.stream); }

int64_t remainingBytes(const XmInput& input) { return input.streamLength - position(input); }

// A short read fails the load as truncated inside `item`; a null item records nothing.
bool readExact(XmInput& input, void* buffer, int32_t count, const char* item) {
    const int64_t start = item ? position(input) : -1;
    if (streamRead(buffer, count, input.stream) == count) return true;
    return item ? loadFails(input, LOAD_ERROR_TRUNCATED, item, start) : false;
}

// Moves to the end of a header that the file declares, which may lie before the fields already read.
// The caller has checked that the end lies within the stream.
void seekTo(XmInput& input, int64_t headerEnd) {
    streamSeek(input.stream, static_cast<int32_t>(headerEnd), SEEK_FROM_START);
}

// Zero-filled block of count entries for `item`, charged to the load's budget; null when refused or out of
// memory, which is recorded as LOAD_ERROR_OUT_OF_MEMORY with the bytes asked for.
void* allocateZeroed(XmInput& input, int64_t count, int64_t entrySize, const char* item) {
    const int64_t bytes = count * entrySize;
    void* block = nullptr;
    if (bytes <= input.allocationBudget && static_cast<uint64_t>(bytes) <= LARGEST_BLOCK_BYTES) {
        input.allocationBudget -= bytes;
        block = calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1));
    }
    if (!block) loadFails(input, LOAD_ERROR_OUT_OF_MEMORY, item, -1, bytes);
    return block;
}

bool readSignature(XmInput& input) {
    char signature[SIGNATURE_BYTES];
    streamSeek(input.stream, 0, SEEK_FROM_START);
    if (readExact(input, signature, SIGNATURE_BYTES, nullptr) && memcmp(signature, XM_SIGNATURE, SIGNATURE_BYTES) == 0)
        return true;
    return loadFails(input, LOAD_ERROR_SIGNATURE, "signature", 0);
}

// Reads the fields at offsets 60..335 and moves to the first pattern. Returns the file's pattern count
// through filePatternCount.
bool readModuleHeader(XmInput& input, Song* song, int32_t& filePatternCount) {
    uint8_t header[MODULE_HEADER_FIELDS] = {};
    streamSeek(input.stream, HEADER_SIZE_OFFSET, SEEK_FROM_START);
    const int32_t delivered = streamRead(header, MODULE_HEADER_FIELDS, input.stream);
    if (delivered < MODULE_HEADER_FIXED_FIELDS)
        return loadFails(input, LOAD_ERROR_TRUNCATED, "module header", HEADER_SIZE_OFFSET);
    const int64_t headerEnd = HEADER_SIZE_OFFSET + int64_t{readU32(header)};
    song->songLength = readS16(header + 4);
    song->restartPosition = readS16(header + 6);
    song->channelCount = readS16(header + 8);
    filePatternCount = readU16(header + 10);
    song->instrumentCount = readS16(header + 12);
    song->flags = readU16(header + 14);
    song->defaultSpeed = readS16(header + 16);
    song->defaultBpm = readS16(header + 18);
    memcpy(song->orderTable, header + 20, MAX_ORDERS);

    if (song->channelCount < 0 || song->channelCount > CHANNEL_COUNT)
        return loadFails(input, LOAD_ERROR_REFUSED_VALUE, "channel count (0..32)", 68, song->channelCount);
    if (song->instrumentCount < 0)
        return loadFails(input, LOAD_ERROR_REFUSED_VALUE, "instrument count (0..32767)", 72, song->instrumentCount);
    if (song->songLength > MAX_ORDERS) song->songLength = MAX_ORDERS;
    if (song->songLength < 0) song->songLength = 0;
    if (delivered < MODULE_HEADER_FIXED_FIELDS + song->songLength)
        return loadFails(input, LOAD_ERROR_TRUNCATED, "module header", HEADER_SIZE_OFFSET);
    if (headerEnd > input.streamLength)
        return loadFails(input, LOAD_ERROR_TRUNCATED, "module header", HEADER_SIZE_OFFSET);
    seekTo(input, headerEnd);
    return true;
}

void countUsedPatterns(Song* song, int32_t filePatternCount) {
    song->usedPatterns = 0;
    for (int32_t order = 0; order < song->songLength; ++order)
        if (song->orderTable[order] >= song->usedPatterns) song->usedPatterns = song->orderTable[order] + 1;
    song->patternCount = filePatternCount > song->usedPatterns ? filePatternCount : song->usedPatterns;
}

// Hands the pattern decoder the stream's bytes a block at a time, so that the host is not called once
// per byte; bytes read ahead are given back to the stream when the pattern ends.
struct ByteSource {
    SongStream* stream;
    int32_t filled;
    int32_t next;
    uint8_t buffer[4096];
};

bool nextByte(ByteSource& source, uint8_t& value) {
    if (source.next == source.filled) {
        const int32_t delivered = streamRead(source.buffer, int32_t{sizeof source.buffer}, source.stream);
        source.filled = delivered > 0 && delivered <= int32_t{sizeof source.buffer} ? delivered : 0;
        source.next = 0;
        if (source.filled == 0) return false;
    }
    value = source.buffer[source.next++];
    return true;
}

void giveBackUnreadBytes(ByteSource& source) {
    if (source.filled > source.next) streamSeek(source.stream, source.next - source.filled, SEEK_FROM_CURRENT);
}

// One packed cell: a mask byte (bit 7 set) announcing which of the five fields follow, or a note byte
// followed by the other four.
bool decodeCell(ByteSource& source, NoteCell& cell) {
    uint8_t fields[5] = {};
    uint8_t first = 0;
    if (!nextByte(source, first)) return false;
    if (first & PACKED_CELL_MASK) {
        for (int field = 0; field < 5; ++field)
            if ((first & (1 << field)) && !nextByte(source, fields[field])) return false;
    } else {
        fields[0] = first;
        for (int field = 1; field < 5; ++field)
            if (!nextByte(source, fields[field])) return false;
    }
    cell.note = fields[0] == FILE_KEY_OFF ? NOTE_KEY_OFF : fields[0];
    cell.instrument = fields[1] > MAX_INSTRUMENT_NUMBER ? 0 : fields[1];
    cell.volume = fields[2];
    cell.effect = fields[3];
    cell.param = fields[4];
    return true;
}

bool decodeCells(XmInput& input, NoteCell* cells, int64_t cellCount) {
    ByteSource source{input.stream, 0, 0, {}};
    bool complete = true;
    for (int64_t i = 0; i < cellCount && complete; ++i) complete = decodeCell(source, cells[i]);
    giveBackUnreadBytes(source);
    return complete;
}

bool allocateCells(XmInput& input, Song* song, Pattern& pattern) {
    const int64_t rowsWithRoom = pattern.rows > 0 ? pattern.rows : 1;
    pattern.cells = static_cast<NoteCell*>(
        allocateZeroed(input, rowsWithRoom * song->channelCount, sizeof(NoteCell), "pattern cells"));
    return pattern.cells != nullptr;
}

bool readPattern(XmInput& input, Song* song, Pattern& pattern) {
    uint8_t header[PATTERN_HEADER_BYTES];
    if (!readExact(input, header, PATTERN_HEADER_BYTES, "pattern header")) return false;
    pattern.rows = readU16(header + 5);
    const bool hasCellData = readU16(header + 7) != 0;  // the size says only whether cells follow
    const int64_t cellCount = int64_t{pattern.rows} * song->channelCount;
    const int64_t cellsStart = position(input);
    if (hasCellData && remainingBytes(input) < cellCount)
        return loadFails(input, LOAD_ERROR_TRUNCATED, "pattern cells", cellsStart);
    if (!allocateCells(input, song, pattern)) return false;
    if (!hasCellData || decodeCells(input, pattern.cells, cellCount)) return true;
    return loadFails(input, LOAD_ERROR_TRUNCATED, "pattern cells", cellsStart);
}

bool readPatterns(XmInput& input, Module& module, int32_t filePatternCount) {
    Song* song = &module.song;
    module.patterns = static_cast<Pattern*>(allocateZeroed(input, song->patternCount, sizeof(Pattern), "pattern table"));
    song->patterns = module.patterns;
    if (!module.patterns) return false;
    for (input.pattern = 0; input.pattern < filePatternCount; ++input.pattern)
        if (!readPattern(input, song, module.patterns[input.pattern])) return false;
    // Patterns that the order list names but the file lacks play as empty.
    for (input.pattern = filePatternCount; input.pattern < song->usedPatterns; ++input.pattern) {
        module.patterns[input.pattern].rows = MISSING_PATTERN_ROWS;
        if (!allocateCells(input, song, module.patterns[input.pattern])) return false;
    }
    input.pattern = -1;
    return true;
}

void readEnvelopePoints(const uint8_t* bytes, EnvelopePoint* points) {
    for (int32_t point = 0; point < ENVELOPE_FILE_POINTS; ++point) {
        points[point].tick = readU16(bytes + 4 * point);
        points[point].value = readU16(bytes + 4 * point + 2);
    }
}

uint8_t limitPointCount(uint8_t count) { return count > ENVELOPE_FILE_POINTS ? ENVELOPE_FILE_POINTS : count; }

// Instrument header bytes 29..240: sample header size (unused), note map, envelopes and their settings,
// auto-vibrato and fadeout.
bool readInstrumentBody(XmInput& input, Instrument& instrument, StoredInstrument& stored) {
    uint8_t body[INSTRUMENT_BODY_BYTES];
    if (!readExact(input, body, INSTRUMENT_BODY_BYTES, "instrument header")) return false;
    const uint8_t* settings = body + 196;
    memcpy(instrument.noteSampleMap, body + 4, NOTE_MAP_ENTRIES);
    readEnvelopePoints(body + 100, instrument.volumeEnvelope);
    readEnvelopePoints(body + 148, instrument.panEnvelope);
    instrument.volumePointCount = limitPointCount(settings[0]);
    instrument.panPointCount = limitPointCount(settings[1]);
    instrument.volumeSustain = settings[2];
    instrument.volumeLoopStart = settings[3];
    instrument.volumeLoopEnd = settings[4];
    instrument.panSustain = settings[5];
    instrument.panLoopStart = settings[6];
    instrument.panLoopEnd = settings[7];
    instrument.volumeType = instrument.volumePointCount < 2 ? 0 : settings[8];
    instrument.panType = instrument.panPointCount < 2 ? 0 : settings[9];
    instrument.vibratoType = settings[10];
    instrument.vibratoSweep = settings[11];
    instrument.vibratoDepth = settings[12];
    instrument.vibratoRate = settings[13];
    instrument.fadeout = static_cast<uint16_t>(readU16(settings + 14) * 2);  // the top bit is lost
    stored.volumeType = settings[8];
    stored.panType = settings[9];
    stored.fadeout = readU16(settings + 14);
    return true;
}

void noLoop(Sample* sample) {
    sample->loopMode = LOOP_NONE;
    sample->loopStart = 0;
    sample->loopLength = sample->length;
}

// Cuts a loop that reaches past the sample, so that the guard value and playback stay inside the data.
void limitLoopToSample(Sample* sample) {
    if (sample->loopMode == LOOP_NONE) return;
    if (sample->loopStart >= sample->length)
        noLoop(sample);
    else if (sample->loopLength > sample->length - sample->loopStart)
        sample->loopLength = sample->length - sample->loopStart;
}

// The name and the values the engine's record changes below, as stored.
void keepSampleHeader(const uint8_t* header, const Sample* sample, StoredSample& stored) {
    memcpy(stored.name, header + SAMPLE_NAME_OFFSET, STORED_NAME_BYTES);
    stored.type = header[14];
    stored.loopStart = sample->bits == 16 ? sample->loopStart >> 1 : sample->loopStart;
    stored.loopLength = sample->bits == 16 ? sample->loopLength >> 1 : sample->loopLength;
}

bool readSampleHeader(XmInput& input, Sample* sample, StoredSample& stored) {
    uint8_t header[SAMPLE_HEADER_BYTES];
    if (!readExact(input, header, SAMPLE_HEADER_BYTES, "sample header")) return false;
    sample->length = readU32(header);
    sample->loopStart = readU32(header + 4);
    sample->loopLength = readU32(header + 8);
    sample->volume = header[12];
    sample->finetune = static_cast<int8_t>(header[13]);
    const uint8_t type = header[14];
    sample->pan = header[15];
    sample->relativeNote = static_cast<int8_t>(header[16]);

    sample->loopMode = LOOP_NONE;
    sample->bits = 8;
    if (type & SAMPLE_TYPE_FORWARD) sample->loopMode = LOOP_FORWARD;
    if (type & SAMPLE_TYPE_PINGPONG) sample->loopMode = LOOP_PINGPONG;
    if (type & SAMPLE_TYPE_16BIT) sample->bits = 16;
    keepSampleHeader(header, sample, stored);
    if (sample->loopMode == LOOP_NONE) noLoop(sample);
    if (sample->bits == 16) {
        sample->length >>= 1;
        sample->loopStart >>= 1;
        sample->loopLength >>= 1;
    }
    if (sample->loopLength == 0) noLoop(sample);
    limitLoopToSample(sample);
    return true;
}

// Signed bytes to 16-bit values (byte times 256), in place: the bytes sit at the start of the buffer and
// are widened from the last one down, so that no byte is overwritten before it is read.
void widenBytes(int16_t* data, uint32_t frames) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    for (uint32_t k = frames; k-- > 0;) data[k] = static_cast<int16_t>(bytes[k] << 8);
}

// Each stored value is the difference from the previous frame, summed in 16-bit arithmetic.
void undoDeltaCoding(int16_t* data, uint32_t frames) {
    uint16_t previous = 0;
    for (uint32_t k = 0; k < frames; ++k) {
        previous = static_cast<uint16_t>(previous + static_cast<uint16_t>(data[k]));
        data[k] = static_cast<int16_t>(previous);
    }
}

// The value after the loop end is the one that follows it in playback, for interpolation across the end.
void writeLoopGuard(Sample* sample) {
    const uint32_t loopEnd = sample->loopStart + sample->loopLength;
    if (sample->loopMode == LOOP_PINGPONG) sample->data[loopEnd] = sample->data[loopEnd - 1];
    if (sample->loopMode == LOOP_FORWARD) sample->data[loopEnd] = sample->data[sample->loopStart];
}

bool readSampleData(XmInput& input, const Song* song, Sample* sample, StoredSample& stored, int32_t instrumentIndex,
                    int32_t sampleIndex) {
    const int64_t byteCount = int64_t{sample->bits} * sample->length / 8;
    if (remainingBytes(input) < byteCount) return loadFails(input, LOAD_ERROR_TRUNCATED, "sample data", position(input));
    sample->data = static_cast<int16_t*>(
        allocateZeroed(input, int64_t{sample->length} + SAMPLE_SPARE_VALUES, sizeof(int16_t), "sample data"));
    if (!sample->data) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(sample->data);
    const int32_t count = static_cast<int32_t>(byteCount);  // at most the stream's length
    if (song->sampleLoadCallback) {
        song->sampleLoadCallback(bytes, count, sample->bits, instrumentIndex, sampleIndex);
        streamSeek(input.stream, count, SEEK_FROM_CURRENT);
    } else if (!readExact(input, bytes, count, "sample data")) {
        return false;
    }
    if (sample->bits == 8) {
        widenBytes(sample->data, sample->length);
        sample->bits = 16;
    }
    if (!song->sampleLoadCallback) undoDeltaCoding(sample->data, sample->length);
    // A callback may have written into the spare room; it must hold zeros but for the guard.
    memset(sample->data + sample->length, 0, SAMPLE_SPARE_VALUES * sizeof(int16_t));
    stored.frameAtLoopEnd = sample->data[sample->loopStart + sample->loopLength];
    writeLoopGuard(sample);
    return true;
}

// The name, when the stream holds it (a short stream fails on the field read after it, as it would without).
void readInstrumentName(XmInput& input, StoredInstrument& stored) {
    if (remainingBytes(input) >= INSTRUMENT_NAME_AND_TYPE_BYTES) {
        uint8_t nameAndType[INSTRUMENT_NAME_AND_TYPE_BYTES];
        streamRead(nameAndType, INSTRUMENT_NAME_AND_TYPE_BYTES, input.stream);
        memcpy(stored.name, nameAndType, STORED_NAME_BYTES);
    } else {
        streamSeek(input.stream, INSTRUMENT_NAME_AND_TYPE_BYTES, SEEK_FROM_CURRENT);
    }
}

bool readInstrument(XmInput& input, const Song* song, Instrument& instrument, StoredInstrument& stored,
                    int32_t index) {
    uint8_t sizeBytes[4];
    uint8_t countBytes[2];
    const int64_t start = position(input);
    if (!readExact(input, sizeBytes, sizeof sizeBytes, "instrument header")) return false;
    const int64_t headerEnd = start + readU32(sizeBytes);
    if (headerEnd > input.streamLength) return loadFails(input, LOAD_ERROR_TRUNCATED, "instrument header", start);
    readInstrumentName(input, stored);
    if (!readExact(input, countBytes, sizeof countBytes, "instrument header")) return false;
    const int32_t sampleCount = readU16(countBytes);
    if (sampleCount > MAX_INSTRUMENT_SAMPLES)
        return loadFails(input, LOAD_ERROR_TOO_MANY_SAMPLES, "sample count", start + 27, sampleCount);

    instrument.sampleCount = sampleCount;
    for (int32_t slot = sampleCount; slot < MAX_INSTRUMENT_SAMPLES; ++slot) instrument.samples[slot] = &dummySample;
    if (sampleCount > 0 && !readInstrumentBody(input, instrument, stored)) return false;
    seekTo(input, headerEnd);

    if (sampleCount > 0) {
        stored.samples =
            static_cast<StoredSample*>(allocateZeroed(input, sampleCount, sizeof(StoredSample), "sample header"));
        if (!stored.samples) return false;
    }
    for (input.sample = 0; input.sample < sampleCount; ++input.sample) {
        Sample*& sample = instrument.samples[input.sample];
        sample = static_cast<Sample*>(allocateZeroed(input, 1, sizeof(Sample), "sample header"));
        if (!sample || !readSampleHeader(input, sample, stored.samples[input.sample])) return false;
    }
    for (input.sample = 0; input.sample < sampleCount; ++input.sample) {
        Sample* sample = instrument.samples[input.sample];
        StoredSample& kept = stored.samples[input.sample];
        if (sample->length != 0 && !readSampleData(input, song, sample, kept, index, input.sample)) return false;
    }
    input.sample = -1;
    return true;
}

bool readInstruments(XmInput& input, Module& module) {
    Song* song = &module.song;
    module.instruments =
        static_cast<Instrument*>(allocateZeroed(input, song->instrumentCount, sizeof(Instrument), "instrument table"));
    song->instruments = module.instruments;
    if (!module.instruments) return false;
    module.storedInstruments = static_cast<StoredInstrument*>(
        allocateZeroed(input, song->instrumentCount, sizeof(StoredInstrument), "instrument table"));
    if (!module.storedInstruments) return false;
    for (input.instrument = 0; input.instrument < song->instrumentCount; ++input.instrument) {
        const int32_t index = input.instrument;
        if (!readInstrument(input, song, module.instruments[index], module.storedInstruments[index], index))
            return false;
    }
    input.instrument = -1;
    return true;
}

// Every sample a cell can play gets a slot for the finetune a song plays it with, as loaded.
void numberFinetuneSlots(Module& module) {
    Song& song = module.song;
    for (int32_t index = 0; index < song.instrumentCount; ++index) {
        const Instrument& instrument = module.instruments[index];
        for (int32_t slot = 0; slot < instrument.sampleCount; ++slot) {
            Sample* sample = instrument.samples[slot];
            const bool playable = index < PLAYABLE_INSTRUMENTS;
            sample->finetuneSlot = static_cast<int16_t>(playable ? index * MAX_INSTRUMENT_SAMPLES + slot : -1);
            if (playable) song.sampleFinetunes[sample->finetuneSlot] = sample->finetune;
        }
    }
}

// The module and tracker names, as stored; a file too short for them has none.
void readNames(XmInput& input, Module& module) {
    streamSeek(input.stream, NAME_OFFSET, SEEK_FROM_START);
    if (streamRead(module.name, MODULE_NAME_BYTES, input.stream) != MODULE_NAME_BYTES) module.name[0] = 0;
    streamSeek(input.stream, TRACKER_OFFSET, SEEK_FROM_START);
    if (streamRead(module.tracker, MODULE_NAME_BYTES, input.stream) != MODULE_NAME_BYTES) module.tracker[0] = 0;
    module.name[MODULE_NAME_BYTES] = 0;
    module.tracker[MODULE_NAME_BYTES] = 0;
}

bool readXm(Module& module, SongStream* stream, LoadError* error) {
    *error = LoadError{LOAD_ERROR_NONE, "", -1, -1, -1, -1, 0};
    XmInput input = openInput(stream, error);
    if (!readSignature(input)) return false;
    Song* song = &module.song;
    song->tickHandler = songTick;
    song->defaultGlobalVolume = DEFAULT_GLOBAL_VOLUME;
    song->module = &module;
    int32_t filePatternCount = 0;
    if (!readModuleHeader(input, song, filePatternCount)) return false;
    countUsedPatterns(song, filePatternCount);
    if (!readPatterns(input, module, filePatternCount) || !readInstruments(input, module)) return false;
    numberFinetuneSlots(module);
    readNames(input, module);
    return true;
}

}  // namespace

Module* readModule(SongStream* stream, SampleLoadCallback sampleLoadCallback, LoadError* error) {
    LoadError ignored{};
    if (!error) error = &ignored;
    void* block = calloc(1, sizeof(Module));
    if (!block) {
        *error = LoadError{LOAD_ERROR_OUT_OF_MEMORY, "module record", -1, -1, -1, -1, sizeof(Module)};
        return nullptr;
    }
    auto* module = new (block) Module{};
    module->tag = MODULE_TAG;
    module->references = 1;
    module->song.sampleLoadCallback = sampleLoadCallback;
    if (stream && readXm(*module, stream, error)) return module;
    if (!stream) *error = LoadError{LOAD_ERROR_OPEN, "stream", -1, -1, -1, -1, 0};
    releaseModule(module);
    return nullptr;
}

}  // namespace xmplayer
