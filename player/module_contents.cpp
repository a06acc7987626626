/*
 * Reads a loaded module out for hosts. Each public reader goes through the bounds-checked lookups
 * instrumentAt, sampleAt or patternAt, then copies fields into the interface's records; a failed
 * lookup gives false or a negative xmplayer_result. Values the engine's records hold changed are
 * taken from the stored instrument and sample records instead, indexed by the same numbers. The
 * frame reader also puts the stored frame back at a loop's end. Nothing here writes to the module.
 */
#include "player/module_contents.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace xmplayer {

namespace {

constexpr uint8_t STORED_KEY_OFF = 97;      // the key-off note as files store it
constexpr uint8_t STORED_LOOP_BITS = 0x03;  // of the sample type byte
constexpr uint8_t STORED_16BIT = 0x10;
// Maps a 16-bit frame onto -1..1: -32768 gives -1.0, and 32767 gives about 0.99997.
constexpr float FRAME_SCALE = 1.0f / 32768.0f;

const Instrument* instrumentAt(const Module& module, int32_t instrument) {
    // Checks storedInstruments too, so a caller that gets an instrument back may index
    // module.storedInstruments with the same number.
    if (!module.instruments || !module.storedInstruments) return nullptr;
    return instrument >= 0 && instrument < module.song.instrumentCount ? &module.instruments[instrument] : nullptr;
}

const Sample* sampleAt(const Module& module, int32_t instrument, int32_t sample) {
    const Instrument* found = instrumentAt(module, instrument);
    // A sample number within sampleCount whose slot pointer is null also reads as absent; both
    // callers test the result for null.
    return found && sample >= 0 && sample < found->sampleCount ? found->samples[sample] : nullptr;
}

const Pattern* patternAt(const Module& module, int32_t pattern) {
    if (!module.patterns) return nullptr;
    return pattern >= 0 && pattern < module.song.patternCount ? &module.patterns[pattern] : nullptr;
}

xmplayer_cell toPublic(const NoteCell& cell) {
    // The engine holds key-off as NOTE_KEY_OFF, and hosts get the stored 97 back; every other note
    // passes as it is.
    const uint8_t note = cell.note == NOTE_KEY_OFF ? STORED_KEY_OFF : cell.note;
    return xmplayer_cell{note, cell.instrument, cell.volume, cell.effect, cell.param};
}

xmplayer_envelope toPublic(const EnvelopePoint* points, uint8_t flags, uint8_t pointCount, uint8_t sustain,
                           uint8_t loopStart, uint8_t loopEnd) {
    xmplayer_envelope envelope{flags, pointCount, sustain, loopStart, loopEnd, {}};
    // Copies all XMPLAYER_ENVELOPE_POINTS points whatever pointCount says, so `points` must hold
    // that many.
    for (int32_t point = 0; point < XMPLAYER_ENVELOPE_POINTS; ++point)
        envelope.points[point] = xmplayer_envelope_point{points[point].tick, points[point].value};
    return envelope;
}

// Loop positions above the interface's range read as its largest value.
int32_t storedFrames(uint32_t frames) {
    return static_cast<int32_t>(std::min<uint32_t>(frames, std::numeric_limits<int32_t>::max()));
}

// Loop bits 3 (both set) play as ping-pong, the later of the two, and read as such.
int32_t loopOf(uint8_t type) {
    const uint8_t loop = type & STORED_LOOP_BITS;
    // Values 0 to 2 pass through unchanged; only 3 is mapped.
    return loop == STORED_LOOP_BITS ? XMPLAYER_LOOP_PINGPONG : loop;
}

// Writes the decoded frames [first, first + count) of the sample that it holds, through convert(value); the
// count written, or a negative xmplayer_result.
template <typename Frame, typename Convert>
int32_t copyFrames(const Module& module, int32_t instrument, int32_t sample, int32_t first, Frame* frames,
                   int32_t count, Convert convert) {
    const Sample* found = sampleAt(module, instrument, sample);
    // A null buffer is accepted only when count is 0.
    if (!found || first < 0 || count < 0 || (!frames && count > 0)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const int64_t length = found->data ? found->length : 0;
    // Frames to copy, cut at the sample's end. With length 1000, first 990 and count 32 this is
    // 10. A first at or past the end gives 0, not an error, and a sample without data counts as
    // empty.
    const auto within = static_cast<int32_t>(std::clamp<int64_t>(length - first, 0, count));
    // A loop that ends inside the sample has the guard in place of the frame there.
    const int64_t loopEnd = int64_t{found->loopStart} + found->loopLength;
    // Valid because sampleAt went through instrumentAt, which requires storedInstruments and
    // checks the instrument number.
    const int16_t atLoopEnd = module.storedInstruments[instrument].samples[sample].frameAtLoopEnd;
    for (int32_t frame = 0; frame < within; ++frame) {
        const int64_t index = int64_t{first} + frame;
        // With loopStart 100 and loopLength 50, frame 150 reads as the stored frameAtLoopEnd
        // instead of the engine's data there.
        frames[frame] = convert(index == loopEnd ? atLoopEnd : found->data[index]);
    }
    return within;
}

}  // namespace

int32_t moduleOrders(const Module& module, uint8_t* orders, int32_t capacity) {
    const int32_t count = module.song.songLength;
    // Copies only what fits but returns the full length, so a caller can see that its buffer was
    // short and ask again.
    std::memcpy(orders, module.song.orderTable, static_cast<size_t>(std::min(count, capacity)));
    return count;
}

int32_t modulePatternRows(const Module& module, int32_t pattern) {
    const Pattern* found = patternAt(module, pattern);
    return found ? found->rows : XMPLAYER_ERROR_INVALID_ARGUMENT;
}

int32_t modulePatternCells(const Module& module, int32_t pattern, int32_t firstRow, int32_t rowCount,
                           xmplayer_cell* cells, int32_t capacity) {
    const Pattern* found = patternAt(module, pattern);
    // The row sum is taken in 64 bits, so firstRow + rowCount cannot overflow before it is
    // compared with the pattern's rows.
    if (!found || firstRow < 0 || rowCount < 0 || int64_t{firstRow} + rowCount > found->rows || capacity < 0 ||
        (!cells && capacity > 0))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const int32_t channels = module.song.channelCount;
    const int64_t count = int64_t{rowCount} * channels;
    // Checked before anything is written: 4 rows of an 8-channel song need a capacity of at least
    // 32.
    if (count > capacity) return XMPLAYER_ERROR_BUFFER_TOO_SMALL;
    // Cells are stored row by row, channelCount to a row, so the requested rows follow one another
    // from row firstRow on.
    const NoteCell* from = found->cells + static_cast<size_t>(firstRow) * static_cast<size_t>(channels);
    for (int64_t cell = 0; cell < count; ++cell) cells[cell] = toPublic(from[cell]);
    return static_cast<int32_t>(count);
}

bool moduleInstrumentInfo(const Module& module, int32_t instrument, xmplayer_instrument_info& info) {
    const Instrument* found = instrumentAt(module, instrument);
    if (!found) return false;
    const StoredInstrument& stored = module.storedInstruments[instrument];
    std::memset(&info, 0, sizeof info);  // the padding too: hosts may compare records as bytes
    std::memcpy(info.name, stored.name, sizeof info.name);
    info.samples = found->sampleCount;
    std::memcpy(info.note_samples, found->noteSampleMap, sizeof info.note_samples);
    // The envelope flags come from the stored type bytes; the points, sustain and loop come from
    // the engine's record.
    info.volume_envelope = toPublic(found->volumeEnvelope, stored.volumeType, found->volumePointCount,
                                    found->volumeSustain, found->volumeLoopStart, found->volumeLoopEnd);
    info.panning_envelope = toPublic(found->panEnvelope, stored.panType, found->panPointCount, found->panSustain,
                                     found->panLoopStart, found->panLoopEnd);
    info.vibrato_type = found->vibratoType;
    info.vibrato_sweep = found->vibratoSweep;
    info.vibrato_depth = found->vibratoDepth;
    info.vibrato_rate = found->vibratoRate;
    info.fadeout = stored.fadeout;
    return true;
}

bool moduleSampleInfo(const Module& module, int32_t instrument, int32_t sample, xmplayer_sample_info& info) {
    const Sample* found = sampleAt(module, instrument, sample);
    if (!found) return false;
    const StoredSample& stored = module.storedInstruments[instrument].samples[sample];
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.name, stored.name, sizeof info.name);
    info.frames = static_cast<int32_t>(found->length);
    info.loop = loopOf(stored.type);
    // The stored loop values, not the engine's, which are cut to the sample.
    info.loop_start = storedFrames(stored.loopStart);
    info.loop_length = storedFrames(stored.loopLength);
    // Bit 0x10 of the stored type gives the file's width, though the frames come out as 16-bit
    // values either way.
    info.bits = stored.type & STORED_16BIT ? 16 : 8;
    info.volume = found->volume;
    info.panning = found->pan;
    info.finetune = found->finetune;
    info.relative_note = found->relativeNote;
    return true;
}

int32_t moduleSampleFrames(const Module& module, int32_t instrument, int32_t sample, int32_t first, int16_t* frames,
                           int32_t count) {
    return copyFrames(module, instrument, sample, first, frames, count, [](int16_t value) { return value; });
}

int32_t moduleSampleFrames(const Module& module, int32_t instrument, int32_t sample, int32_t first, float* frames,
                           int32_t count) {
    return copyFrames(module, instrument, sample, first, frames, count,
                      [](int16_t value) { return value * FRAME_SCALE; });
}

}  // namespace xmplayer
