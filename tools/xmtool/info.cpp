// xmtool info: what the module's header and instruments say, the length of one pass and the sub-songs, as
// text or as one JSON object; or the row timing of one pass of a sub-song as CSV. Everything is read through
// the library's C interface.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_player.h"
#include "tools/xmtool/name_text.h"
#include "xmplayer/xmplayer.h"

namespace {

// Lengths are measured at the offline renderer's rate, as `render` writes them.
constexpr int32_t INFO_RATE = XMPLAYER_RATE_DEFAULT;
// The format version: the one header field the loaded module does not keep, read from the file's bytes.
constexpr size_t VERSION_OFFSET = 58;
// Each path starts from the ModuleHandle that loadModule fills with the file's bytes and the
// loaded module. Without `rows`, readSummary queries the header, order list, instruments with
// their samples, pass length and sub-songs into one Summary, then printText or printJson formats
// that Summary alone and makes no further library calls. With `rows`, printRows builds its own
// player from the same bytes, because row timing is asked of a player with a selected sub-song
// rather than of the module. Any failed query ends the command through reportFailure; success
// returns whatever finishStandardOutput returns.
constexpr int32_t MAX_ORDERS = 256;

// One instrument as the library numbers it from 0; `samples` is sized from info.samples, so it
// must be read after info.
struct Instrument {
    xmplayer_instrument_info info{};
    std::vector<xmplayer_sample_info> samples;
};

// What `info` shows, read through the library.
struct Summary {
    xmplayer_song_info song{};
    // Built little-endian from the two bytes at VERSION_OFFSET: bytes 0x04 then 0x01 give 0x0104,
    // which versionText shows as "1.04".
    unsigned version = 0;  // major in the high byte, minor in the low one
    std::vector<uint8_t> orders;
    std::vector<Instrument> instruments;
    xmplayer_song_length length{};
    std::vector<xmplayer_subsong> subsongs;
};

// Needs summary.song already filled, since song.instruments sets how many instruments are queried.
// The first failed query returns false and leaves the summary partly filled, and readSummary then
// gives up on the whole summary.
bool readInstruments(const xmplayer_module* module, Summary& summary) {
    summary.instruments.resize(static_cast<size_t>(summary.song.instruments));
    for (int32_t i = 0; i < summary.song.instruments; ++i) {
        Instrument& instrument = summary.instruments[static_cast<size_t>(i)];
        if (xmplayer_module_get_instrument(module, i, &instrument.info) != XMPLAYER_OK) return false;
        instrument.samples.resize(static_cast<size_t>(instrument.info.samples));
        for (int32_t j = 0; j < instrument.info.samples; ++j)
            if (xmplayer_module_get_sample(module, i, j, &instrument.samples[static_cast<size_t>(j)]) != XMPLAYER_OK)
                return false;
    }
    return true;
}

bool readSummary(const ModuleHandle& handle, Summary& summary) {
    const xmplayer_module* module = handle.module;
    // A file shorter than VERSION_OFFSET + 2 bytes leaves the version at 0, shown as "0.00".
    if (handle.bytes.size() >= VERSION_OFFSET + 2)
        summary.version = handle.bytes[VERSION_OFFSET] | unsigned{handle.bytes[VERSION_OFFSET + 1]} << 8;
    if (xmplayer_module_get_info(module, &summary.song) != XMPLAYER_OK) return false;
    // The list is read into a fixed stack buffer of MAX_ORDERS entries, and a count that is
    // negative or larger than that buffer counts as failure rather than being trusted.
    uint8_t orders[MAX_ORDERS];
    const int32_t count = xmplayer_module_get_orders(module, orders, MAX_ORDERS);
    if (count < 0 || count > MAX_ORDERS) return false;
    summary.orders.assign(orders, orders + count);
    if (!readInstruments(module, summary)) return false;
    if (xmplayer_module_get_length(module, INFO_RATE, &summary.length) != XMPLAYER_OK) return false;
    // The first call, with no array, only asks how many sub-songs there are; the second fills the
    // array and must report that same count. A count below one is taken as failure.
    const int32_t subsongs = xmplayer_module_get_subsongs(module, INFO_RATE, nullptr, 0);
    if (subsongs < 1) return false;
    summary.subsongs.resize(static_cast<size_t>(subsongs));
    return xmplayer_module_get_subsongs(module, INFO_RATE, summary.subsongs.data(), subsongs) == subsongs;
}

// The minor byte is printed with two digits, so 0x0104 is "1.04" and 0x010A is "1.10".
std::string versionText(unsigned version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version >> 8, version & 0xFFu);
    return text;
}

// Any nonzero linear_frequencies reads as "linear"; zero reads as "amiga".
const char* frequencyTable(const Summary& summary) { return summary.song.linear_frequencies ? "linear" : "amiga"; }

// Any loop value other than the ping-pong and forward ones is reported as "none".
const char* loopMode(const xmplayer_sample_info& sample) {
    return sample.loop == XMPLAYER_LOOP_PINGPONG ? "pingpong" : sample.loop == XMPLAYER_LOOP_FORWARD ? "forward" : "none";
}

// A forward loop starting at frame 100 and 50 frames long reads "forward loop from 100, 50
// frames".
std::string loopText(const xmplayer_sample_info& sample) {
    if (sample.loop == XMPLAYER_LOOP_NONE) return "no loop";
    return std::string(loopMode(sample)) + " loop from " + std::to_string(sample.loop_start) + ", " +
           std::to_string(sample.loop_length) + " frames";
}

// "0/64 10/40 20/0, sustain at point 1, loop from point 0 to 2": the points as tick/value.
std::string envelopeText(const xmplayer_envelope& envelope) {
    std::string text;
    for (int32_t i = 0; i < envelope.point_count; ++i)
        text += (i ? " " : "") + std::to_string(envelope.points[i].tick) + "/" + std::to_string(envelope.points[i].value);
    if (envelope.flags & XMPLAYER_ENVELOPE_SUSTAIN) text += ", sustain at point " + std::to_string(envelope.sustain_point);
    if (envelope.flags & XMPLAYER_ENVELOPE_LOOP)
        text += ", loop from point " + std::to_string(envelope.loop_start) + " to " + std::to_string(envelope.loop_end);
    return text;
}

// Appended after a length whose `complete` flag is false, in the text output only; JSON gives the
// same flag as length_complete.
const char* CUT_TEXT = ", cut: the song does not come back to a row it has played";

// `number` counts instruments from 1, as printText passes i + 1, while the samples under it are
// numbered from 0; "sample" takes an "s" for any count but one.
void printInstrumentText(const Instrument& instrument, size_t number) {
    const size_t samples = instrument.samples.size();
    std::printf("\nInstrument %zu: %s (%zu sample%s)\n", number, nameText(instrument.info.name).c_str(), samples,
                samples == 1 ? "" : "s");
    for (size_t j = 0; j < samples; ++j) {
        const xmplayer_sample_info& sample = instrument.samples[j];
        std::printf("  sample %zu: %s: %d frames, %d-bit, %s\n", j, nameText(sample.name).c_str(),
                    static_cast<int>(sample.frames), static_cast<int>(sample.bits), loopText(sample).c_str());
    }
    // Envelopes in use only: one line each.
    if (instrument.info.volume_envelope.flags & XMPLAYER_ENVELOPE_ON)
        std::printf("  volume envelope: %s\n", envelopeText(instrument.info.volume_envelope).c_str());
    if (instrument.info.panning_envelope.flags & XMPLAYER_ENVELOPE_ON)
        std::printf("  panning envelope: %s\n", envelopeText(instrument.info.panning_envelope).c_str());
}

// An empty order list leaves the Orders line blank; each sub-song line is numbered from 0,
// matching the index `render` accepts.
void printText(const std::string& file, const Summary& summary) {
    const xmplayer_song_info& song = summary.song;
    const xmplayer_song_length& length = summary.length;
    std::printf("File:            %s\n", file.c_str());
    std::printf("Module:          %s\n", nameText(song.name).c_str());
    std::printf("Tracker:         %s\n", nameText(song.tracker).c_str());
    std::printf("Version:         %s\n", versionText(summary.version).c_str());
    std::printf("Channels:        %d\n", static_cast<int>(song.channels));
    std::printf("Song length:     %d orders\n", static_cast<int>(song.orders));
    std::printf("Restart:         order %d\n", static_cast<int>(song.restart_order));
    std::printf("Patterns:        %d\n", static_cast<int>(song.patterns));
    std::printf("Instruments:     %d\n", static_cast<int>(song.instruments));
    std::printf("Frequency table: %s\n", frequencyTable(summary));
    std::printf("Default speed:   %d ticks per row\n", static_cast<int>(song.default_speed));
    std::printf("Default tempo:   %d bpm\n", static_cast<int>(song.default_tempo));
    std::printf("Length:          %s (%.2f s, %d rows)%s\n", formatDuration(length.seconds).c_str(), length.seconds,
                static_cast<int>(length.rows), length.complete ? "" : CUT_TEXT);
    std::string orders;
    for (int order : summary.orders) orders += (orders.empty() ? "" : " ") + std::to_string(order);
    std::printf("Orders:          %s\n", orders.c_str());
    const std::vector<xmplayer_subsong>& subsongs = summary.subsongs;
    std::printf("Sub-songs:       %zu\n", subsongs.size());
    for (size_t i = 0; i < subsongs.size(); ++i)
        std::printf("  %zu: from order %d, %s (%.2f s, %lld frames)%s\n", i, static_cast<int>(subsongs[i].start_order),
                    formatDuration(subsongs[i].seconds).c_str(), subsongs[i].seconds,
                    static_cast<long long>(subsongs[i].frames), subsongs[i].complete ? "" : CUT_TEXT);
    for (size_t i = 0; i < summary.instruments.size(); ++i) printInstrumentText(summary.instruments[i], i + 1);
}

// A JSON string: quotes, backslashes and control characters escaped; the text is already UTF-8.
std::string jsonString(const std::string& text) {
    // Bytes 0x80 and above pass through unchanged, since the text is taken as UTF-8 already; 0x7F
    // also passes, as JSON allows it.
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

std::string sampleJson(const xmplayer_sample_info& sample) {
    return "{\"name\": " + jsonString(nameText(sample.name)) + ", \"length\": " + std::to_string(sample.frames) +
           ", \"loop_mode\": " + jsonString(loopMode(sample)) + ", \"loop_start\": " + std::to_string(sample.loop_start) +
           ", \"loop_length\": " + std::to_string(sample.loop_length) + ", \"bits\": " + std::to_string(sample.bits) +
           ", \"volume\": " + std::to_string(sample.volume) + ", \"finetune\": " + std::to_string(sample.finetune) +
           ", \"panning\": " + std::to_string(sample.panning) +
           ", \"relative_note\": " + std::to_string(sample.relative_note) + "}";
}

const char* jsonBool(bool value) { return value ? "true" : "false"; }

// {"on": .., "sustain": .., "loop": .., "sustain_point": .., "loop_start": .., "loop_end": .., "points": [[tick, value], ...]}
std::string envelopeJson(const xmplayer_envelope& envelope) {
    std::string points;
    for (int32_t i = 0; i < envelope.point_count; ++i)
        points += std::string(i ? ", " : "") + "[" + std::to_string(envelope.points[i].tick) + ", " +
                  std::to_string(envelope.points[i].value) + "]";
    // Each flag is tested by masking, so `on`, `sustain` and `loop` are independent and any
    // combination can appear.
    return std::string("{\"on\": ") + jsonBool(envelope.flags & XMPLAYER_ENVELOPE_ON) +
           ", \"sustain\": " + jsonBool(envelope.flags & XMPLAYER_ENVELOPE_SUSTAIN) +
           ", \"loop\": " + jsonBool(envelope.flags & XMPLAYER_ENVELOPE_LOOP) +
           ", \"sustain_point\": " + std::to_string(envelope.sustain_point) +
           ", \"loop_start\": " + std::to_string(envelope.loop_start) +
           ", \"loop_end\": " + std::to_string(envelope.loop_end) + ", \"points\": [" + points + "]}";
}

std::string instrumentJson(const Instrument& instrument, size_t number) {
    std::string samples;
    for (const xmplayer_sample_info& sample : instrument.samples)
        samples += (samples.empty() ? "" : ", ") + sampleJson(sample);
    return "{\"number\": " + std::to_string(number) + ", \"name\": " + jsonString(nameText(instrument.info.name)) +
           ", \"samples\": [" + samples + "], \"volume_envelope\": " + envelopeJson(instrument.info.volume_envelope) +
           ", \"panning_envelope\": " + envelopeJson(instrument.info.panning_envelope) + "}";
}

// Seconds are printed with three decimals, as is the song's length in printJson.
std::string subsongJson(const xmplayer_subsong& subsong) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", subsong.seconds);
    return "{\"start_order\": " + std::to_string(subsong.start_order) + ", \"length_seconds\": " + seconds +
           ", \"length_frames\": " + std::to_string(subsong.frames) +
           ", \"length_complete\": " + (subsong.complete ? "true" : "false") + "}";
}

void printJson(const std::string& file, const Summary& summary) {
    const xmplayer_song_info& song = summary.song;
    const xmplayer_song_length& length = summary.length;
    // Each list is built first with its separators, so the first entry has no leading comma;
    // entries after it start on a new line indented four spaces.
    std::string orders, instruments, subsongList;
    for (int order : summary.orders) orders += (orders.empty() ? "" : ", ") + std::to_string(order);
    for (size_t i = 0; i < summary.subsongs.size(); ++i)
        subsongList += std::string(i ? ",\n    " : "\n    ") + subsongJson(summary.subsongs[i]);
    for (size_t i = 0; i < summary.instruments.size(); ++i)
        instruments += std::string(i ? ",\n    " : "\n    ") + instrumentJson(summary.instruments[i], i + 1);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", length.seconds);
    std::printf("{\n  \"file\": %s,\n", jsonString(file).c_str());
    std::printf("  \"module_name\": %s,\n  \"tracker_name\": %s,\n  \"version\": %s,\n",
                jsonString(nameText(song.name)).c_str(), jsonString(nameText(song.tracker)).c_str(),
                jsonString(versionText(summary.version)).c_str());
    std::printf("  \"channels\": %d,\n  \"song_length\": %d,\n  \"restart_position\": %d,\n  \"patterns\": %d,\n",
                static_cast<int>(song.channels), static_cast<int>(song.orders), static_cast<int>(song.restart_order),
                static_cast<int>(song.patterns));
    std::printf("  \"instrument_count\": %d,\n  \"frequency_table\": \"%s\",\n", static_cast<int>(song.instruments),
                frequencyTable(summary));
    std::printf("  \"default_speed\": %d,\n  \"default_tempo\": %d,\n", static_cast<int>(song.default_speed),
                static_cast<int>(song.default_tempo));
    std::printf("  \"length_seconds\": %s,\n  \"length_rows\": %d,\n  \"length_frames\": %lld,\n", seconds,
                static_cast<int>(length.rows), static_cast<long long>(length.frames));
    std::printf("  \"length_complete\": %s,\n", length.complete ? "true" : "false");
    std::printf("  \"orders\": [%s],\n", orders.c_str());
    std::printf("  \"subsongs\": [%s\n  ],\n", subsongList.c_str());
    // With no instruments the array closes on the same line as "[]"; the sub-songs list never
    // needs that case, as readSummary demands at least one.
    std::printf("  \"instruments\": [%s%s]\n}\n", instruments.c_str(), instruments.empty() ? "" : "\n  ");
}

// order,row,frame of every row of one pass of the sub-song, in playing order.
int printRows(const InfoOptions& options, const std::vector<uint8_t>& bytes) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    settings.rate = INFO_RATE;
    ModulePlayer module;
    std::string problem;
    if (!loadModulePlayer(bytes, settings, module, problem)) return reportFailure(options.input, problem);
    const int32_t subsongs = xmplayer_get_subsongs(module.player, nullptr, 0);
    if (subsongs < 1) return reportFailure(options.input, "cannot find the sub-songs");
    if (options.subsong >= subsongs) return reportFailure(options.input, missingSubsong(options.subsong, subsongs));
    if (xmplayer_select_subsong(module.player, options.subsong) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot select sub-song " + std::to_string(options.subsong));
    // Counted first, then filled; a second call that returns a different count counts as failure.
    // A count of zero gives an empty vector and prints only the CSV header.
    const int32_t count = xmplayer_get_row_starts(module.player, nullptr, 0);
    std::vector<xmplayer_row_start> rows(static_cast<size_t>(count > 0 ? count : 0));
    if (count < 0 || xmplayer_get_row_starts(module.player, rows.data(), count) != count)
        return reportFailure(options.input, "cannot find the row timing");
    std::printf("order,row,frame\n");
    for (const xmplayer_row_start& row : rows)
        std::printf("%d,%d,%lld\n", static_cast<int>(row.order), static_cast<int>(row.row), static_cast<long long>(row.frame));
    return EXIT_DONE;
}


}  // namespace

int runInfo(const InfoOptions& options) {
    ModuleHandle module;
    std::string problem;
    if (!loadModule(options.input, module, problem)) return reportFailure(options.input, problem);
    // The rows path uses only the raw bytes, not the loaded module, and a successful print still
    // goes through finishStandardOutput so that its status, not EXIT_DONE, is returned.
    if (options.rows) {
        const int status = printRows(options, module.bytes);
        return status == EXIT_DONE ? finishStandardOutput() : status;
    }
    Summary summary;
    // Any failed query inside readSummary produces this one message, whichever field could not be
    // read.
    if (!readSummary(module, summary)) return reportFailure(options.input, "cannot read the module through the library");
    if (options.json) {
        printJson(options.input, summary);
    } else {
        printText(options.input, summary);
    }
    return finishStandardOutput();
}
