// xmtool info: what the module's header and instruments say, the length of one pass and the sub-songs, as
// text or as one JSON object; or the row timing of one pass of a sub-song as CSV.
#include <cstdio>
#include <string>
#include <vector>

#include "player/player.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_file.h"
#include "tools/xmtool/module_info.h"
#include "xmplayer/xmplayer.h"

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

const char* CUT_TEXT = ", cut: the song does not come back to a row it has played";

void printText(const std::string& file, const ModuleInfo& info, const SongLength& length,
               const std::vector<xmplayer_subsong>& subsongs) {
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
                length.rows, length.complete ? "" : CUT_TEXT);
    std::string orders;
    for (int order : info.orders) orders += (orders.empty() ? "" : " ") + std::to_string(order);
    std::printf("Orders:          %s\n", orders.c_str());
    std::printf("Sub-songs:       %zu\n", subsongs.size());
    for (size_t i = 0; i < subsongs.size(); ++i)
        std::printf("  %zu: from order %d, %s (%.2f s, %lld frames)%s\n", i, static_cast<int>(subsongs[i].start_order),
                    formatDuration(subsongs[i].seconds).c_str(), subsongs[i].seconds,
                    static_cast<long long>(subsongs[i].frames), subsongs[i].complete ? "" : CUT_TEXT);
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

std::string subsongJson(const xmplayer_subsong& subsong) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", subsong.seconds);
    return "{\"start_order\": " + std::to_string(subsong.start_order) + ", \"length_seconds\": " + seconds +
           ", \"length_frames\": " + std::to_string(subsong.frames) +
           ", \"length_complete\": " + (subsong.complete ? "true" : "false") + "}";
}

void printJson(const std::string& file, const ModuleInfo& info, const SongLength& length,
               const std::vector<xmplayer_subsong>& subsongs) {
    std::string orders, instruments, subsongList;
    for (int order : info.orders) orders += (orders.empty() ? "" : ", ") + std::to_string(order);
    for (size_t i = 0; i < subsongs.size(); ++i)
        subsongList += std::string(i ? ",\n    " : "\n    ") + subsongJson(subsongs[i]);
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
    std::printf("  \"orders\": [%s],\n", orders.c_str());
    std::printf("  \"subsongs\": [%s\n  ],\n", subsongList.c_str());
    std::printf("  \"instruments\": [%s%s]\n}\n", instruments.c_str(), instruments.empty() ? "" : "\n  ");
}

// The sub-songs, measured by a player of the C interface at the offline renderer's rate.
bool readSubsongs(const std::vector<uint8_t>& bytes, ModulePlayer& module, std::vector<xmplayer_subsong>& subsongs,
                  std::string& problem) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = renderFrameRate();
    if (!loadModulePlayer(bytes, settings, module, problem)) return false;
    const int32_t count = xmplayer_get_subsongs(module.player, nullptr, 0);
    if (count < 1) {
        problem = std::string("cannot find the sub-songs: ") + xmplayer_result_text(count);
        return false;
    }
    subsongs.resize(static_cast<size_t>(count));
    xmplayer_get_subsongs(module.player, subsongs.data(), count);
    return true;
}

// order,row,frame of every row of one pass of the sub-song, in playing order.
int printRows(const InfoOptions& options, const std::vector<uint8_t>& bytes) {
    ModulePlayer module;
    std::vector<xmplayer_subsong> subsongs;
    std::string problem;
    if (!readSubsongs(bytes, module, subsongs, problem)) return reportFailure(options.input, problem);
    if (options.subsong >= static_cast<int>(subsongs.size()))
        return reportFailure(options.input, missingSubsong(options.subsong, static_cast<int>(subsongs.size())));
    if (xmplayer_select_subsong(module.player, options.subsong) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot select sub-song " + std::to_string(options.subsong));
    const int32_t count = xmplayer_get_row_starts(module.player, nullptr, 0);
    std::vector<xmplayer_row_start> rows(static_cast<size_t>(count > 0 ? count : 0));
    if (count < 0 || xmplayer_get_row_starts(module.player, rows.data(), count) != count)
        return reportFailure(options.input, "cannot find the row timing");
    std::printf("order,row,frame\n");
    for (const xmplayer_row_start& row : rows)
        std::printf("%d,%d,%lld\n", static_cast<int>(row.order), static_cast<int>(row.row), static_cast<long long>(row.frame));
    return EXIT_DONE;
}

int finishOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reportFailure("standard output", "cannot write");
    return EXIT_DONE;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    ModuleFile module;
    std::string problem;
    if (!loadModuleFile(options.input, module, problem)) return reportFailure(options.input, problem);
    if (options.rows) {
        freeModuleFile(module);
        const int status = printRows(options, module.bytes);
        return status == EXIT_DONE ? finishOutput() : status;
    }
    ModuleInfo info;
    SongLength length{};
    const bool read = readModuleInfo(module.bytes, info) && getSongLength(module.song, &length);
    freeModuleFile(module);
    if (!read) return reportFailure(options.input, "cannot read the module's headers");
    ModulePlayer player;
    std::vector<xmplayer_subsong> subsongs;
    if (!readSubsongs(module.bytes, player, subsongs, problem)) return reportFailure(options.input, problem);
    if (options.json) {
        printJson(options.input, info, length, subsongs);
    } else {
        printText(options.input, info, length, subsongs);
    }
    return finishOutput();
}
