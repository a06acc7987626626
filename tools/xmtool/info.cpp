// xmtool info: what the module's header and instruments say, and the length of one pass, as text or as one
// JSON object.
#include <cstdio>
#include <string>

#include "player/player.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_file.h"
#include "tools/xmtool/module_info.h"

using namespace xmplayer;

namespace {

std::string versionText(uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version >> 8, version & 0xFFu);
    return text;
}

const char* frequencyTable(const ModuleInfo& info) { return info.linearFrequencies ? "linear" : "amiga"; }

std::string loopText(const SampleInfo& sample) {
    if (std::string(sample.loopMode) == "none") return "no loop";
    return std::string(sample.loopMode) + " loop from " + std::to_string(sample.loopStart) + ", " +
           std::to_string(sample.loopLength) + " frames";
}

void printText(const std::string& file, const ModuleInfo& info, const SongLength& length) {
    std::printf("File:            %s\n", file.c_str());
    std::printf("Module:          %s\n", info.moduleName.c_str());
    std::printf("Tracker:         %s\n", info.trackerName.c_str());
    std::printf("Version:         %s\n", versionText(info.version).c_str());
    std::printf("Channels:        %d\n", info.channels);
    std::printf("Song length:     %d orders\n", info.songLength);
    std::printf("Restart:         order %d\n", info.restartPosition);
    std::printf("Patterns:        %d\n", info.patterns);
    std::printf("Instruments:     %d\n", info.instrumentCount);
    std::printf("Frequency table: %s\n", frequencyTable(info));
    std::printf("Default speed:   %d ticks per row\n", info.defaultSpeed);
    std::printf("Default tempo:   %d bpm\n", info.defaultTempo);
    std::printf("Length:          %s (%.2f s, %d rows)%s\n", formatDuration(length.seconds).c_str(), length.seconds,
                length.rows, length.complete ? "" : ", cut: the song does not come back to a row it has played");
    std::string orders;
    for (int order : info.orders) orders += (orders.empty() ? "" : " ") + std::to_string(order);
    std::printf("Orders:          %s\n", orders.c_str());
    for (size_t i = 0; i < info.instruments.size(); ++i) {
        const InstrumentInfo& instrument = info.instruments[i];
        std::printf("\nInstrument %zu: %s (%zu sample%s)\n", i + 1, instrument.name.c_str(), instrument.samples.size(),
                    instrument.samples.size() == 1 ? "" : "s");
        for (size_t j = 0; j < instrument.samples.size(); ++j) {
            const SampleInfo& sample = instrument.samples[j];
            std::printf("  sample %zu: %s: %u frames, %d-bit, %s\n", j, sample.name.c_str(), sample.length, sample.bits,
                        loopText(sample).c_str());
        }
    }
}

// A JSON string: quotes, backslashes and control characters escaped; the text is already UTF-8.
std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string sampleJson(const SampleInfo& sample) {
    return "{\"name\": " + jsonString(sample.name) + ", \"length\": " + std::to_string(sample.length) +
           ", \"loop_mode\": " + jsonString(sample.loopMode) + ", \"loop_start\": " + std::to_string(sample.loopStart) +
           ", \"loop_length\": " + std::to_string(sample.loopLength) + ", \"bits\": " + std::to_string(sample.bits) +
           ", \"volume\": " + std::to_string(sample.volume) + ", \"finetune\": " + std::to_string(sample.finetune) +
           ", \"panning\": " + std::to_string(sample.panning) +
           ", \"relative_note\": " + std::to_string(sample.relativeNote) + "}";
}

std::string instrumentJson(const InstrumentInfo& instrument, size_t number) {
    std::string samples;
    for (const SampleInfo& sample : instrument.samples) samples += (samples.empty() ? "" : ", ") + sampleJson(sample);
    return "{\"number\": " + std::to_string(number) + ", \"name\": " + jsonString(instrument.name) +
           ", \"samples\": [" + samples + "]}";
}

void printJson(const std::string& file, const ModuleInfo& info, const SongLength& length) {
    std::string orders, instruments;
    for (int order : info.orders) orders += (orders.empty() ? "" : ", ") + std::to_string(order);
    for (size_t i = 0; i < info.instruments.size(); ++i)
        instruments += std::string(i ? ",\n    " : "\n    ") + instrumentJson(info.instruments[i], i + 1);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", length.seconds);
    std::printf("{\n  \"file\": %s,\n", jsonString(file).c_str());
    std::printf("  \"module_name\": %s,\n  \"tracker_name\": %s,\n  \"version\": %s,\n", jsonString(info.moduleName).c_str(),
                jsonString(info.trackerName).c_str(), jsonString(versionText(info.version)).c_str());
    std::printf("  \"channels\": %d,\n  \"song_length\": %d,\n  \"restart_position\": %d,\n  \"patterns\": %d,\n",
                info.channels, info.songLength, info.restartPosition, info.patterns);
    std::printf("  \"instrument_count\": %d,\n  \"frequency_table\": \"%s\",\n", info.instrumentCount, frequencyTable(info));
    std::printf("  \"default_speed\": %d,\n  \"default_tempo\": %d,\n", info.defaultSpeed, info.defaultTempo);
    std::printf("  \"length_seconds\": %s,\n  \"length_rows\": %d,\n  \"length_frames\": %lld,\n", seconds, length.rows,
                static_cast<long long>(length.frames));
    std::printf("  \"length_complete\": %s,\n", length.complete ? "true" : "false");
    std::printf("  \"orders\": [%s],\n  \"instruments\": [%s%s]\n}\n", orders.c_str(), instruments.c_str(),
                instruments.empty() ? "" : "\n  ");
}

}  // namespace

int runInfo(const InfoOptions& options) {
    ModuleFile module;
    std::string problem;
    if (!loadModuleFile(options.input, module, problem)) return reportFailure(options.input, problem);
    ModuleInfo info;
    SongLength length{};
    const bool read = readModuleInfo(module.bytes, info) && getSongLength(module.song, &length);
    freeModuleFile(module);
    if (!read) return reportFailure(options.input, "cannot read the module's headers");
    if (options.json) {
        printJson(options.input, info, length);
    } else {
        printText(options.input, info, length);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reportFailure("standard output", "cannot write");
    return EXIT_DONE;
}
