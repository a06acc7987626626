// Writes the fuzzers' seed corpora. Into OUTPUT_FOLDER, for xm_fuzz: small modules from the XM builder
// that between them use every effect, volume-column action, envelope mode, loop mode and sample width,
// and a shrunken copy of every module named on the command line (its patterns and instruments as they
// are, each sample cut to a few frames), so that real songs' pattern data seed the fuzzer without their
// sample bytes. Into API_FOLDER, for api_fuzz: every seed program (api_program.h) over each builder module
// and the first shrunken module, and the first program over the other shrunken modules.
//
//   xm_fuzz_seeds [--api API_FOLDER] OUTPUT_FOLDER [MODULE...]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/song.h"
#include "tests/fuzz/api_program.h"
#include "tests/support/memory_stream.h"
#include "tests/support/xm_builder.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t SHRUNK_SAMPLE_FRAMES = 32;

// --- Builder fixtures ---

// Two instruments: a forward-looping 8-bit sample with a sustained, looping volume envelope, a panning
// envelope, auto-vibrato and fadeout; and a 16-bit ping-pong sample next to an unlooped one.
std::vector<XmInstrument> fixtureInstruments() {
    XmInstrument enveloped = simpleInstrument(squareSample(48, 90, 12));
    enveloped.samples[0].loopType = 1;
    enveloped.samples[0].loopStart = 8;
    enveloped.samples[0].loopLength = 32;
    enveloped.volumeEnvelope.points = {{0, 0}, {4, 64}, {10, 40}, {20, 50}, {30, 0}};
    enveloped.volumeEnvelope.type = 7;
    enveloped.volumeEnvelope.sustain = 2;
    enveloped.volumeEnvelope.loopStart = 1;
    enveloped.volumeEnvelope.loopEnd = 3;
    enveloped.panEnvelope.points = {{0, 32}, {8, 0}, {16, 64}};
    enveloped.panEnvelope.type = 5;
    enveloped.panEnvelope.loopStart = 0;
    enveloped.panEnvelope.loopEnd = 2;
    enveloped.vibratoType = 1;
    enveloped.vibratoSweep = 4;
    enveloped.vibratoDepth = 8;
    enveloped.vibratoRate = 20;
    enveloped.fadeout = 0x400;

    XmSample pingPong = squareSample(40, 6000, 10, true);
    pingPong.loopType = 2;
    pingPong.loopStart = 0;
    pingPong.loopLength = 40;
    pingPong.relativeNote = -12;
    pingPong.finetune = -70;
    XmInstrument layered = simpleInstrument(pingPong);
    XmSample plain = squareSample(24, 50, 4);
    plain.pan = 20;
    plain.volume = 40;
    layered.samples.push_back(plain);
    for (size_t note = 48; note < layered.noteSampleMap.size(); ++note) layered.noteSampleMap[note] = 1;
    layered.vibratoDepth = 4;
    layered.vibratoRate = 40;
    return {enveloped, layered};
}

// Channel 0 plays notes, channel 1 holds effect `effect` with a different parameter on each row, channel
// 2 walks through volume-column bytes of one kind, channel 3 keys off now and then.
XmPattern effectPattern(int channels, uint8_t effect, uint8_t volumeKind) {
    static const uint8_t params[] = {0x00, 0x01, 0x0F, 0x10, 0x13, 0x37, 0x80, 0xF1, 0x1F, 0xFF, 0x42, 0xE3};
    XmPattern pattern;
    pattern.rows = 12;
    for (int row = 0; row < 12; ++row) {
        const uint8_t param = params[row];
        setCell(pattern, channels, row, 0, cell(static_cast<uint8_t>(37 + 5 * row), 1 + row % 2));
        setCell(pattern, channels, row, 1, cell(row % 3 == 0 ? 49 : 0, row % 4 == 0 ? 2 : 0, 0, effect, param));
        setCell(pattern, channels, row, 2, cell(61, 1, static_cast<uint8_t>(volumeKind + row), 0, 0));
        if (row % 5 == 4) setCell(pattern, channels, row, 3, cell(97));
    }
    return pattern;
}

// Every effect number 0..35 in turn, one pattern each, with each volume-column kind on the way.
XmModule everyEffect(bool linear) {
    XmModule module;
    module.channels = 4;
    module.flags = linear ? 1 : 0;
    module.speed = 4;
    module.orders.clear();
    for (uint8_t effect = 0; effect < 36; ++effect) {
        if (effect == 11 || effect == 13) continue;  // flow effects have a module of their own
        const uint8_t volumeKind = static_cast<uint8_t>(0x10 * (1 + effect % 15));
        module.patterns.push_back(effectPattern(module.channels, effect, volumeKind));
        module.orders.push_back(static_cast<uint8_t>(module.patterns.size() - 1));
    }
    module.instruments = fixtureInstruments();
    return module;
}

// The E sub-effects, x from 0 to 15 across a pattern's rows.
XmModule extendedEffects() {
    XmModule module;
    module.channels = 2;
    module.orders.clear();
    for (int sub = 0; sub < 16; ++sub) {
        XmPattern pattern;
        pattern.rows = 16;
        for (int x = 0; x < 16; ++x) {
            setCell(pattern, 2, x, 0, cell(static_cast<uint8_t>(30 + x), 1, 0, 14, static_cast<uint8_t>(sub << 4 | x)));
            setCell(pattern, 2, x, 1, cell(0, 0, 0, 14, static_cast<uint8_t>(sub << 4 | (15 - x))));
        }
        module.patterns.push_back(pattern);
        module.orders.push_back(static_cast<uint8_t>(sub));
    }
    module.instruments = fixtureInstruments();
    return module;
}

// Jumps, breaks, loops and delays between patterns of different lengths, a restart position inside the
// song and an order naming a pattern the file lacks.
XmModule flowEffects() {
    XmModule module;
    module.channels = 3;
    module.restartPosition = 1;
    module.orders = {0, 1, 2, 1, 4};
    XmPattern first;
    first.rows = 8;
    setCell(first, 3, 0, 0, cell(49, 1, 0, 14, 0x60));
    setCell(first, 3, 3, 0, cell(0, 0, 0, 14, 0x62));
    setCell(first, 3, 5, 1, cell(0, 0, 0, 13, 0x05));
    setCell(first, 3, 5, 2, cell(0, 0, 0, 11, 0x02));
    XmPattern second;
    second.rows = 6;
    setCell(second, 3, 0, 0, cell(52, 2, 0, 15, 0x03));
    setCell(second, 3, 2, 1, cell(0, 0, 0, 14, 0xE2));
    setCell(second, 3, 4, 2, cell(0, 0, 0, 15, 0x40));
    setCell(second, 3, 5, 0, cell(0, 0, 0, 13, 0x32));
    XmPattern third;
    third.rows = 40;
    setCell(third, 3, 1, 1, cell(60, 1, 0, 11, 0x07));
    setCell(third, 3, 30, 2, cell(0, 0, 0, 13, 0x99));
    module.patterns = {first, second, third};
    module.instruments = fixtureInstruments();
    return module;
}

// The file's odder shapes: packed and plain cells, an empty stored pattern, an instrument without samples,
// an empty sample, a loop of length 0 and a header larger than its fields.
XmModule oddShapes() {
    XmModule module;
    module.channels = 2;
    module.headerSize = 300;
    module.orders = {0, 1, 0};
    XmPattern plainCells;
    plainCells.rows = 4;
    plainCells.unpacked = true;
    setCell(plainCells, 2, 0, 0, cell(49, 3, 0x30, 9, 0x01));
    setCell(plainCells, 2, 1, 1, cell(97, 2, 0, 20, 0));
    setCell(plainCells, 2, 2, 0, cell(49, 2, 0, 21, 0x08));
    XmPattern empty;
    empty.rows = 3;
    empty.storeEmpty = true;
    module.patterns = {plainCells, empty};
    XmInstrument none;
    none.headerSize = 40;
    XmSample zeroLength;
    zeroLength.sixteenBit = true;
    XmSample zeroLoop = squareSample(16, 70, 4);
    zeroLoop.loopType = 1;
    zeroLoop.loopStart = 4;
    zeroLoop.loopLength = 0;
    XmInstrument twoSamples = simpleInstrument(zeroLength);
    twoSamples.samples.push_back(zeroLoop);
    twoSamples.headerSize = 270;
    module.instruments = {none, twoSamples, fixtureInstruments()[0]};
    return module;
}

// All 32 channels with a note each and staggered effects.
XmModule allChannels() {
    XmModule module;
    module.channels = 32;
    XmPattern pattern;
    pattern.rows = 8;
    for (int channel = 0; channel < 32; ++channel) {
        const uint8_t effect = static_cast<uint8_t>(channel % 8);
        setCell(pattern, 32, channel % 8, channel,
                cell(static_cast<uint8_t>(20 + 2 * channel), 1 + channel % 2, 0, effect, 0x34));
    }
    module.patterns = {pattern};
    module.instruments = fixtureInstruments();
    return module;
}

// Two tunes in four orders: orders 0 and 1 jump back to order 0, orders 2 and 3 (faster, another note)
// to order 2; small enough for api_fuzz to search for its sub-songs.
XmModule twoTunes() {
    XmModule module;
    module.channels = 2;
    module.orders = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        XmPattern pattern;
        pattern.rows = 16;
        module.patterns.push_back(pattern);
    }
    setCell(module.patterns[0], 2, 0, 0, cell(49, 1, 0x40));
    setCell(module.patterns[1], 2, 15, 1, cell(0, 0, 0, 11, 0));
    setCell(module.patterns[2], 2, 0, 0, cell(61, 2, 0x40, 15, 3));
    setCell(module.patterns[3], 2, 15, 1, cell(0, 0, 0, 11, 2));
    module.instruments = fixtureInstruments();
    return module;
}

// The smallest shapes: no instruments, no patterns, one channel.
XmModule bare() {
    XmModule module;
    module.channels = 1;
    module.orders = {0};
    return module;
}

// --- Shrunken real modules ---

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

XmEnvelope envelopeOf(const EnvelopePoint* points, uint8_t count, uint8_t sustain, uint8_t loopStart,
                      uint8_t loopEnd, uint8_t type) {
    XmEnvelope envelope;
    for (int point = 0; point < 12; ++point) envelope.points.push_back({points[point].tick, points[point].value});
    envelope.pointCount = count;
    envelope.sustain = sustain;
    envelope.loopStart = loopStart;
    envelope.loopEnd = loopEnd;
    envelope.type = type;
    return envelope;
}

// The loaded sample with its data cut to a few frames, the loop cut to fit.
XmSample shrunkSample(const Sample& sample) {
    XmSample shrunk;
    shrunk.sixteenBit = true;
    const uint32_t frames = std::min(sample.length, SHRUNK_SAMPLE_FRAMES);
    shrunk.pcm.assign(sample.data, sample.data + frames);
    if (sample.loopMode != LOOP_NONE && sample.loopStart < frames) {
        shrunk.loopType = sample.loopMode == LOOP_PINGPONG ? 2 : 1;
        shrunk.loopStart = sample.loopStart;
        shrunk.loopLength = std::min(sample.loopLength, frames - sample.loopStart);
    }
    shrunk.volume = sample.volume;
    shrunk.finetune = sample.finetune;
    shrunk.pan = static_cast<uint8_t>(sample.pan);
    shrunk.relativeNote = sample.relativeNote;
    return shrunk;
}

XmInstrument shrunkInstrument(const Instrument& instrument) {
    XmInstrument shrunk;
    for (int slot = 0; slot < instrument.sampleCount; ++slot) shrunk.samples.push_back(shrunkSample(*instrument.samples[slot]));
    std::copy(std::begin(instrument.noteSampleMap), std::end(instrument.noteSampleMap), shrunk.noteSampleMap.begin());
    shrunk.volumeEnvelope = envelopeOf(instrument.volumeEnvelope, instrument.volumePointCount, instrument.volumeSustain,
                                       instrument.volumeLoopStart, instrument.volumeLoopEnd, instrument.volumeType);
    shrunk.panEnvelope = envelopeOf(instrument.panEnvelope, instrument.panPointCount, instrument.panSustain,
                                    instrument.panLoopStart, instrument.panLoopEnd, instrument.panType);
    shrunk.vibratoType = instrument.vibratoType;
    shrunk.vibratoSweep = instrument.vibratoSweep;
    shrunk.vibratoDepth = instrument.vibratoDepth;
    shrunk.vibratoRate = instrument.vibratoRate;
    shrunk.fadeout = static_cast<uint16_t>(instrument.fadeout / 2);
    return shrunk;
}

// The song as the builder's records, samples shrunk; false when the module does not load.
bool shrunkModule(const std::vector<uint8_t>& bytes, XmModule& module) {
    Song* song = loadSongFromBytes(bytes);
    if (!song) return false;
    module.songLength = song->songLength;
    module.restartPosition = song->restartPosition;
    module.channels = song->channelCount;
    module.flags = song->flags;
    module.speed = song->defaultSpeed;
    module.bpm = song->defaultBpm;
    module.orders.assign(song->orderTable, song->orderTable + MAX_ORDERS);
    module.patternCount = static_cast<uint16_t>(song->patternCount);
    for (int32_t index = 0; index < song->patternCount; ++index) {
        const Pattern& source = song->patterns[index];
        XmPattern pattern;
        pattern.rows = static_cast<uint16_t>(source.rows);
        const size_t cells = static_cast<size_t>(source.rows) * static_cast<size_t>(song->channelCount);
        for (size_t i = 0; i < cells; ++i) {
            const NoteCell& c = source.cells[i];
            pattern.cells.push_back(cell(c.note == NOTE_KEY_OFF ? 97 : c.note, c.instrument, c.volume, c.effect, c.param));
        }
        module.patterns.push_back(pattern);
    }
    for (int32_t index = 0; index < song->instrumentCount; ++index)
        module.instruments.push_back(shrunkInstrument(song->instruments[index]));
    freeSong(song);
    return true;
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path apiFolder;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--api") {
        apiFolder = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: xm_fuzz_seeds [--api API_FOLDER] OUTPUT_FOLDER [MODULE...]\n");
        return 2;
    }
    const fs::path folder = argv[first];
    std::error_code error;
    fs::create_directories(folder, error);
    if (!apiFolder.empty()) fs::create_directories(apiFolder, error);
    const auto programs = apifuzz::seedPrograms();
    int failures = 0;
    int apiWritten = 0;
    // Programs over a module: all of them, or the first alone.
    auto writePrograms = [&](const std::string& moduleName, const std::vector<uint8_t>& module, bool all) {
        if (apiFolder.empty()) return;
        for (const auto& [programName, program] : programs) {
            const std::string name = programName + "_" + fs::path(moduleName).stem().string();
            if (!writeFile(apiFolder / name, program.build(module))) ++failures;
            else ++apiWritten;
            if (!all) break;
        }
    };
    const std::pair<const char*, XmModule> fixtures[] = {
        {"every_effect_linear.xm", everyEffect(true)}, {"every_effect_amiga.xm", everyEffect(false)},
        {"extended_effects.xm", extendedEffects()},    {"flow_effects.xm", flowEffects()},
        {"odd_shapes.xm", oddShapes()},                {"all_channels.xm", allChannels()},
        {"two_tunes.xm", twoTunes()},                  {"bare.xm", bare()},
    };
    int written = 0;
    for (const auto& [name, module] : fixtures) {
        const std::vector<uint8_t> bytes = buildXm(module);
        if (!writeFile(folder / name, bytes)) ++failures;
        else ++written;
        writePrograms(name, bytes, true);
    }
    for (int i = first + 1; i < argc; ++i) {
        const fs::path source = argv[i];
        XmModule module;
        if (!shrunkModule(fileBytes(source), module)) {
            std::fprintf(stderr, "xm_fuzz_seeds: %s does not load; left out\n", argv[i]);
            continue;
        }
        const std::vector<uint8_t> bytes = buildXm(module);
        if (!writeFile(folder / ("shrunk_" + source.filename().string()), bytes)) ++failures;
        else ++written;
        writePrograms("shrunk_" + source.filename().string(), bytes, i == first + 1);
    }
    std::printf("%d seed modules in %s\n", written, folder.c_str());
    if (!apiFolder.empty()) std::printf("%d seed programs in %s\n", apiWritten, apiFolder.c_str());
    return failures ? 1 : 0;
}
