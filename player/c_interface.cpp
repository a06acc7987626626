// The C interface (include/xmplayer/xmplayer.h): a thin shell that checks the arguments, converts between
// the public records and the library's own, and calls the session layer (session.h), the module loader and
// the queries. Records the library fills are copied at the caller's size.
// The two calls the header wraps for callers (xmplayer_default_settings, xmplayer_get_settings) are the
// library's own functions here, kept for programs built against its first version.
#define XMPLAYER_BUILDING_LIBRARY
#include "xmplayer/xmplayer.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "player/block_renderer.h"
#include "player/events.h"
#include "player/load_error_text.h"
#include "player/mixer.h"
#include "player/module.h"
#include "player/module_contents.h"
#include "player/pull_render.h"
#include "player/queued_jump.h"
#include "player/render_settings.h"
#include "player/session.h"
#include "player/song_position.h"
#include "player/stream_sources.h"
#include "player/xm_reader.h"

using namespace xmplayer;

// The opaque handle behind the public xmplayer_player: the session that loads, renders and plays,
// and the settings as accepted. The settings record is kept at the library's full size, and the
// setters below update it, so xmplayer_get_settings_sized reports the values now in effect. The
// seek and render calls also read the rate and the format from it.
struct xmplayer_player {
    Session session;
    xmplayer_settings settings{};
};

namespace {

// One day in seconds. xmplayer_seek_frame multiplies it by the player's rate to get the last frame
// it accepts; at 48000 Hz that is 4,147,200,000 frames, beyond int32, so the product is formed in
// int64. xmplayer_seek_seconds and xmplayer_fade_out use the same bound in seconds.
constexpr int32_t MAX_SEEK_SECONDS = 86400;  // a seek moves the song on at about 10000 times real time
// The device queue asked for: a control is heard after at most about this much plus a block.
constexpr int32_t DEVICE_LATENCY_MS = 30;

// --- Records at the caller's size. ---

// Copies the library's record into the caller's of `size` bytes: as much as both know, zeros beyond.
template <typename Record>
void fillRecord(void* to, size_t size, const Record& from) {
    // Copies the smaller of the two sizes. For example, a caller's 16-byte record filled from a
    // 24-byte one takes the first 16 bytes; a 32-byte record takes all 24 bytes and gets 8 zero
    // bytes after them. `to` must have room for `size` bytes.
    std::memcpy(to, &from, std::min(size, sizeof from));
    if (size > sizeof from) std::memset(static_cast<uint8_t*>(to) + sizeof from, 0, size - sizeof from);
}

// The same for entry `index` of the caller's array of records of `size` bytes each.
template <typename Record>
void fillEntry(void* array, size_t size, int32_t index, const Record& from) {
    // The offset is formed in size_t, so a large index times the stride does not overflow int32.
    // Entries are placed at the caller's stride, not at sizeof(Record), so arrays of an earlier or
    // later record layout are addressed correctly.
    fillRecord(static_cast<uint8_t*>(array) + static_cast<size_t>(index) * size, size, from);
}

// --- Modules and load errors. ---

const Module* moduleOf(const xmplayer_module* handle) {
    // A null handle, or one whose tag is not MODULE_TAG, gives null. Every module call below turns
    // that into XMPLAYER_ERROR_INVALID_ARGUMENT.
    const auto* module = reinterpret_cast<const Module*>(handle);
    return module && module->tag == MODULE_TAG ? module : nullptr;
}

// The const is dropped only because the public handle type is not const. A null module gives a
// null handle, so a failed load stores null in the caller's *module.
xmplayer_module* handleOf(const Module* module) {
    return reinterpret_cast<xmplayer_module*>(const_cast<Module*>(module));
}

// The record of a load that succeeded: an empty item, -1 for the pattern, instrument, sample,
// offset and stream size that do not apply, and a value of 0.
xmplayer_load_error noLoadError() { return xmplayer_load_error{XMPLAYER_LOAD_OK, "", -1, -1, -1, -1, 0, -1}; }

// A null item becomes an empty string, so the caller can print the field without a check.
// streamSize is -1 when the size is unknown, as readHost passes.
xmplayer_load_error toPublic(const LoadError& error, int64_t streamSize) {
    return xmplayer_load_error{error.code, error.item ? error.item : "", error.pattern, error.instrument,
                               error.sample,  error.offset, error.value, streamSize};
}

// Where a load's error goes: the caller's record (null for none) at the caller's size.
struct ErrorOut {
    // Null when the caller asked for no error record.
    xmplayer_load_error* record;
    // The caller's record size in bytes, which decides how many fields report fills.
    size_t size;

    // Writes at the caller's size, so a record of an earlier layout gets only the fields it has.
    void report(const xmplayer_load_error& error) const {
        if (record) fillRecord(record, size, error);
    }
};

// A record without a size cannot be filled, so it is refused. A null record is accepted whatever
// the size.
bool validErrorOut(const ErrorOut& out) { return !out.record || out.size > 0; }

// Reports a failure found outside the module reader, so pattern, instrument, sample, offset and
// stream size are -1. Only XMPLAYER_LOAD_OUT_OF_MEMORY maps to XMPLAYER_ERROR_OUT_OF_MEMORY; every
// other load code maps to XMPLAYER_ERROR_LOAD.
int loadFailure(const ErrorOut& out, int32_t code, const char* item, int64_t value = 0) {
    out.report(xmplayer_load_error{code, item, -1, -1, -1, -1, value, -1});
    return code == XMPLAYER_LOAD_OUT_OF_MEMORY ? XMPLAYER_ERROR_OUT_OF_MEMORY : XMPLAYER_ERROR_LOAD;
}

// Reads a module from the stream; null with the reason given out and in *result.
const Module* readFromStream(SongStream stream, int64_t streamSize, const ErrorOut& out, int* result) {
    // Starts zeroed; readModule fills it when it fails.
    LoadError failure{};
    // The stream is this function's own copy, passed by value. The reader works on that copy.
    const Module* module = readModule(&stream, nullptr, &failure);
    if (module) {
        // Overwrites the record again with the success record, so after a successful read the
        // caller sees XMPLAYER_LOAD_OK.
        out.report(noLoadError());
        *result = XMPLAYER_OK;
        return module;
    }
    // The stream size goes into the public record alongside the offset the reader failed at.
    out.report(toPublic(failure, streamSize));
    *result = failure.code == LOAD_ERROR_OUT_OF_MEMORY ? XMPLAYER_ERROR_OUT_OF_MEMORY : XMPLAYER_ERROR_LOAD;
    return nullptr;
}

// The module in the bytes, the file or the host's stream; one of them is given. Null with *result set.
const Module* readMemory(const void* data, size_t size, const ErrorOut& out, int* result) {
    if (size > static_cast<uint64_t>(LARGEST_STREAM_BYTES)) {
        *result = loadFailure(out, XMPLAYER_LOAD_REFUSED_VALUE, "module size (at most 2 GiB)",
                              static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)));
        return nullptr;
    }
    // The source's size is the caller's byte count, converted now that it is known to fit.
    MemorySource source{static_cast<const uint8_t*>(data), static_cast<int64_t>(size), 0};
    // The source's own size is passed on as the stream size for error reports.
    return readFromStream(memoryStream(source), source.size, out, result);
}

// Opens the file, reads a module from it and closes it.
const Module* readPath(const char* path, const ErrorOut& out, int* result) {
    FileSource source{};
    // Set by openFileSource to a text naming the problem; "file" is used when it gives none.
    const char* problem = nullptr;
    if (!openFileSource(path, source, &problem)) {
        *result = loadFailure(out, XMPLAYER_LOAD_OPEN, problem ? problem : "file");
        return nullptr;
    }
    // The file's size, as openFileSource found it, goes into any error record.
    const Module* module = readFromStream(fileStream(source), source.size, out, result);
    // Closed whether the read succeeded or failed.
    std::fclose(source.file);
    return module;
}

// All three callbacks must be set before a host stream is read.
bool validStream(const xmplayer_stream* stream) { return stream && stream->read && stream->seek && stream->tell; }

const Module* readHost(const xmplayer_stream* stream, void* user, const ErrorOut& out, int* result) {
    // Copies the caller's callbacks with their user pointer. The third field starts false and is
    // read back as `failed` below.
    HostSource source{*stream, user, false};
    // -1 because the size of a host's stream is not known here.
    const Module* module = readFromStream(hostStream(source), -1, out, result);
    // What the reader made of a stream that stopped answering says less than that it stopped.
    if (!module && source.failed) *result = loadFailure(out, XMPLAYER_LOAD_OPEN, "stream (its seek or tell failed)");
    return module;
}

// The one-step load: a module of the player's own, replacing the song it had; the song waits at its start
// for pull rendering or device playback.
int loadInto(xmplayer_player& player, const Module* module, int result, const ErrorOut& out) {
    // On a failed read, `result` already holds the error, and the caller's record was filled by
    // the reader.
    if (!module) return result;
    result = setSessionModule(player.session, module);
    releaseModule(module);  // the player holds it now
    // A session that could not take the module is reported as out of memory for "playback
    // buffers". The returned result is setSessionModule's, not loadFailure's.
    if (result != XMPLAYER_OK) loadFailure(out, XMPLAYER_LOAD_OUT_OF_MEMORY, "playback buffers");
    return result;
}

// --- Players. ---

// The fields of the settings record, in the order the versions added them; a caller's record of `size`
// bytes knows those that end within it.
bool validInterpolation(int32_t interpolation) {
    // Inclusive range from XMPLAYER_INTERPOLATION_LINEAR to XMPLAYER_INTERPOLATION_SINC, so the
    // modes between them must be numbered consecutively.
    return interpolation >= XMPLAYER_INTERPOLATION_LINEAR && interpolation <= XMPLAYER_INTERPOLATION_SINC;
}

// Inclusive range, 0 to XMPLAYER_SEPARATION_MAX percent.
bool validSeparation(int32_t percent) { return percent >= 0 && percent <= XMPLAYER_SEPARATION_MAX; }

// NaN fails both comparisons.
bool validFactor(double factor) { return factor >= XMPLAYER_FACTOR_MIN && factor <= XMPLAYER_FACTOR_MAX; }

// Inclusive range, XMPLAYER_RATE_MIN to XMPLAYER_RATE_MAX.
bool validRate(int32_t rate) { return rate >= XMPLAYER_RATE_MIN && rate <= XMPLAYER_RATE_MAX; }

// Checks every field of a full record. Because readSettings runs it after merging, the defaults
// kept for fields the caller lacked are checked too. A cue effect passes as XMPLAYER_CUE_NONE or
// within 0..XMPLAYER_CUE_EFFECT_MAX.
bool validSettings(const xmplayer_settings& settings) {
    return validRate(settings.rate) && validInterpolation(settings.interpolation) &&
           validSeparation(settings.separation) && validFactor(settings.tempo_factor) &&
           validFactor(settings.pitch_factor) &&
           (settings.format == XMPLAYER_FORMAT_S16 || settings.format == XMPLAYER_FORMAT_F32) &&
           (settings.stereo == XMPLAYER_STEREO_NORMAL || settings.stereo == XMPLAYER_STEREO_REVERSED) &&
           settings.ring_ms >= XMPLAYER_RING_MS_MIN && settings.ring_ms <= XMPLAYER_RING_MS_MAX &&
           (settings.device == XMPLAYER_DEVICE_SYSTEM || settings.device == XMPLAYER_DEVICE_NULL ||
            settings.device == XMPLAYER_DEVICE_SDL) &&
           settings.extra_channels >= 0 && settings.extra_channels <= XMPLAYER_EXTRA_CHANNELS_MAX &&
           (settings.cue_effect == XMPLAYER_CUE_NONE ||
            (settings.cue_effect >= 0 && settings.cue_effect <= XMPLAYER_CUE_EFFECT_MAX)) &&
           settings.event_capacity >= XMPLAYER_EVENT_CAPACITY_MIN &&
           settings.event_capacity <= XMPLAYER_EVENT_CAPACITY_MAX;
}

// The caller's settings over the defaults: a shorter record keeps the defaults of the fields it lacks; a
// longer one may carry fields of later versions only while they are zero. False when refused.
bool readSettings(const xmplayer_settings& given, xmplayer_settings& chosen) {
    // `given.size` is read before anything else, so the caller's record must hold at least that
    // field.
    const size_t size = given.size;
    // A size shorter than the size field itself, or not a whole number of int32 fields, is
    // refused.
    if (size < sizeof given.size || size % sizeof(int32_t) != 0) return false;
    // A size that ends inside a field would take half of it: such a record was never declared.
    if (size > offsetof(xmplayer_settings, tempo_factor) && size < offsetof(xmplayer_settings, pitch_factor))
        return false;
    // The same rule for the double pitch_factor, which ends where extra_channels begins.
    if (size > offsetof(xmplayer_settings, pitch_factor) && size < offsetof(xmplayer_settings, extra_channels))
        return false;
    // Lays the caller's known fields over the defaults that `chosen` already holds.
    std::memcpy(&chosen, &given, std::min(size, sizeof chosen));
    // Bytes past the library's own record belong to fields of later layouts. They must all be
    // zero, so a nonzero setting this build does not know is refused rather than ignored.
    const auto* tail = reinterpret_cast<const uint8_t*>(&given);
    for (size_t i = sizeof chosen; i < size; ++i)
        if (tail[i] != 0) return false;
    // The stored record claims the library's full size, whatever size the caller gave.
    chosen.size = sizeof(xmplayer_settings);
    return validSettings(chosen);
}

// 8 bytes per stereo frame for F32, 4 for S16.
size_t frameBytes(const xmplayer_player& player) {
    return player.settings.format == XMPLAYER_FORMAT_F32 ? 2 * sizeof(float) : 2 * sizeof(int16_t);
}

// Builds the public song summary from the loaded module.
xmplayer_song_info songInfo(const Module& module) {
    const Song& song = module.song;
    xmplayer_song_info info{};
    // The name and tracker are copied at the public arrays' full sizes.
    std::memcpy(info.name, module.name, sizeof info.name);
    std::memcpy(info.tracker, module.tracker, sizeof info.tracker);
    info.channels = song.channelCount;
    info.orders = song.songLength;
    info.restart_order = song.restartPosition;
    info.patterns = song.patternCount;
    info.instruments = song.instrumentCount;
    // 1 when the song uses the linear frequency table, 0 otherwise.
    info.linear_frequencies = (song.flags & SONG_FLAG_LINEAR_TABLE) != 0;
    info.default_speed = song.defaultSpeed;
    info.default_tempo = song.defaultBpm;
    return info;
}

// The public length record, with `complete` given as 1 or 0 and the loop start frame taken from
// the pass.
xmplayer_song_length songLength(const PassScan& pass) {
    const SongLength& found = pass.length;
    return xmplayer_song_length{found.frames, found.seconds, found.rows, found.timeMs, found.complete ? 1 : 0,
                                pass.loopStartFrame};
}

// The public subsong record, with `complete` given as 1 or 0.
xmplayer_subsong toPublic(const Subsong& subsong) {
    return xmplayer_subsong{subsong.startOrder, subsong.frames, subsong.seconds, subsong.complete ? 1 : 0};
}

// A capacity of 0 accepts a null array, so the count calls can be asked for their total with no
// room. A positive capacity needs an array and a nonzero stride. A negative capacity is refused.
bool validArray(const void* array, int32_t capacity, size_t size) {
    return capacity >= 0 && (capacity == 0 || (array && size > 0));
}

// The braces follow the declaration order of xmplayer_settings; a field added there must be added
// here in the same place. The size field is the full record's size.
xmplayer_settings defaultSettings() {
    return xmplayer_settings{sizeof(xmplayer_settings),
                             XMPLAYER_RATE_DEFAULT,
                             XMPLAYER_FORMAT_S16,
                             XMPLAYER_STEREO_NORMAL,
                             XMPLAYER_RING_MS_DEFAULT,
                             XMPLAYER_DEVICE_SYSTEM,
                             XMPLAYER_INTERPOLATION_LINEAR,
                             XMPLAYER_SEPARATION_DEFAULT,
                             FACTOR_NEUTRAL,
                             FACTOR_NEUTRAL,
                             0,
                             XMPLAYER_CUE_NONE,
                             XMPLAYER_EVENT_CAPACITY_DEFAULT};
}

// The settings record of the library's first version: it ended with `device`.
constexpr size_t FIRST_SETTINGS_SIZE = offsetof(xmplayer_settings, interpolation);

// Fills the caller's settings record of `size` bytes and sets its `size` to what it holds.
void fillSettings(xmplayer_settings* to, size_t size, const xmplayer_settings& from) {
    // `from.size` is copied first, then replaced below.
    fillRecord(to, size, from);
    // The size field becomes min(size, full size), so the caller learns how much was filled. For
    // example, at FIRST_SETTINGS_SIZE the field reads FIRST_SETTINGS_SIZE. A record shorter than
    // the size field gets no size.
    if (size >= sizeof to->size) to->size = static_cast<uint32_t>(std::min(size, sizeof from));
}

}  // namespace

extern "C" {

// Returns a static text for each result code and "unknown result" for any other value, so the
// result is never null.
XMPLAYER_API const char* xmplayer_result_text(int result) {
    switch (result) {
        case XMPLAYER_OK: return "success";
        case XMPLAYER_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case XMPLAYER_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
        case XMPLAYER_ERROR_STATE: return "not possible in the player's state";
        case XMPLAYER_ERROR_OUT_OF_MEMORY: return "out of memory";
        case XMPLAYER_ERROR_LOAD: return "the module could not be loaded";
        case XMPLAYER_ERROR_DEVICE: return "the audio device could not be started";
        case XMPLAYER_ERROR_UNSUPPORTED: return "not supported by this build";
        default: return "unknown result";
    }
}

XMPLAYER_API int xmplayer_version(void) { return XMPLAYER_VERSION; }

XMPLAYER_API const char* xmplayer_version_string(void) { return XMPLAYER_VERSION_STRING; }

// A null record is ignored; the size is taken as the caller gives it.
XMPLAYER_API void xmplayer_default_settings_sized(xmplayer_settings* settings, size_t size) {
    if (settings) fillSettings(settings, size, defaultSettings());
}

// For programs built against the first version, whose record ended at `device`.
XMPLAYER_API void xmplayer_default_settings(xmplayer_settings* settings) {
    xmplayer_default_settings_sized(settings, FIRST_SETTINGS_SIZE);
}

XMPLAYER_API int xmplayer_create(const xmplayer_settings* settings, xmplayer_player** player) {
    // Refused with nothing written when there is nowhere to put the handle.
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    *player = nullptr;
    // The defaults come first, so a null settings pointer means all defaults, and a short record
    // keeps the defaults of the fields it lacks.
    xmplayer_settings chosen = defaultSettings();
    if (settings && !readSettings(*settings, chosen)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // nothrow, so a failed allocation becomes a result code instead of an exception crossing the C
    // boundary.
    auto* handle = new (std::nothrow) xmplayer_player;
    if (!handle) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    handle->settings = chosen;
    Player& engine = handle->session.player;
    // Sets up the engine before the chosen settings are written over it.
    initPlayer(engine);
    engine.mixRate = chosen.rate;
    // The engine's buffer length is half the ring: ring_ms 200 gives 100 ms.
    engine.bufferLengthMs = chosen.ring_ms / 2;
    // validSettings has already limited the device to three values; SYSTEM is the remaining case.
    engine.audioBackend = chosen.device == XMPLAYER_DEVICE_NULL  ? AUDIO_BACKEND_NULL
                          : chosen.device == XMPLAYER_DEVICE_SDL ? AUDIO_BACKEND_SDL
                                                                 : AUDIO_BACKEND_SYSTEM;
    // The engine's panning law puts panning 255 on the left; normal stereo is its mirror image.
    engine.swapStereo = chosen.stereo == XMPLAYER_STEREO_NORMAL;
    // Device playback for hosts that steer it: a short device queue, and the ring rendered again when a
    // control changes, so that every control is heard within the queue and a block.
    engine.deviceLatencyMs = DEVICE_LATENCY_MS;
    engine.rerenderOnControl = true;
    // Called with the chosen mode before the engine is set to use it.
    prepareInterpolation(chosen.interpolation);
    engine.interpolation = chosen.interpolation;
    engine.separation = chosen.separation;
    engine.tempoFactor = chosen.tempo_factor;
    engine.pitchFactor = chosen.pitch_factor;
    engine.extraChannels = chosen.extra_channels;
    engine.cueEffect = chosen.cue_effect;
    engine.eventCapacity = chosen.event_capacity;
    // The queue is sized by the accepted capacity.
    engine.events = createEventQueue(chosen.event_capacity);
    if (!engine.events) {
        // Deletes the handle; no song was loaded, so nothing else is left to free.
        delete handle;
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    }
    // Runs after the rate and buffer length are set, since the derived sizes come from them.
    computeDerivedSizes(engine);
    *player = handle;
    return XMPLAYER_OK;
}

XMPLAYER_API void xmplayer_destroy(xmplayer_player* player) {
    // A null handle is ignored.
    if (!player) return;
    // Unloads the session first; the event queue is freed after that and the handle last.
    unloadSession(player->session);
    freeEventQueue(player->session.player.events);
    delete player;
}

XMPLAYER_API int xmplayer_get_settings_sized(const xmplayer_player* player, xmplayer_settings* settings,
                                             size_t size) {
    if (!player || !settings) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Reports the record as the setters left it, at the caller's size.
    fillSettings(settings, size, player->settings);
    return XMPLAYER_OK;
}

// For programs built against the first version.
XMPLAYER_API int xmplayer_get_settings(const xmplayer_player* player, xmplayer_settings* settings) {
    return xmplayer_get_settings_sized(player, settings, FIRST_SETTINGS_SIZE);
}

// --- Render settings. ---

XMPLAYER_API int xmplayer_set_interpolation(xmplayer_player* player, int32_t interpolation) {
    // Each setter validates first, then hands the value to the session, and records it in the
    // settings.
    if (!player || !validInterpolation(interpolation)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    setSessionInterpolation(player->session, interpolation);
    player->settings.interpolation = interpolation;
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_separation(xmplayer_player* player, int32_t percent) {
    if (!player || !validSeparation(percent)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    setSessionSeparation(player->session, percent);
    player->settings.separation = percent;
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_tempo_factor(xmplayer_player* player, double factor) {
    if (!player || !validFactor(factor)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Recorded in the settings whatever the session call returns; that call's result goes back to
    // the caller.
    player->settings.tempo_factor = factor;
    return setSessionTempoFactor(player->session, factor);
}

XMPLAYER_API int xmplayer_set_pitch_factor(xmplayer_player* player, double factor) {
    if (!player || !validFactor(factor)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    setSessionPitchFactor(player->session, factor);
    player->settings.pitch_factor = factor;
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_rate(xmplayer_player* player, int32_t rate) {
    if (!player || !validRate(rate)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The rate is read back from the engine, so the settings show the rate in effect after the
    // session call, whatever its result.
    const int result = setSessionRate(player->session, rate);
    player->settings.rate = player->session.player.mixRate;
    return result;
}

XMPLAYER_API size_t xmplayer_error_message_sized(const xmplayer_load_error* error, size_t error_size, char* text,
                                                 size_t size) {
    // The text used when there is no record to describe.
    std::string message = "no error record";
    if (error && error_size > 0) {
        // A record of an earlier version lacks the later fields: they read as unknown.
        xmplayer_load_error record = noLoadError();
        // At most the record's own size is copied, so a longer record from a later layout has its
        // extra fields ignored.
        std::memcpy(&record, error, std::min(error_size, sizeof record));
        message = loadErrorText(record);
    }
    // A null buffer or size 0 writes nothing and still returns the length.
    if (text && size > 0) {
        // Leaves room for the terminator: a 30-character message in a 16-byte buffer gives 15
        // characters, a zero, and a return of 30.
        const size_t copied = std::min(message.size(), size - 1);
        std::memcpy(text, message.data(), copied);
        text[copied] = 0;
    }
    // The full message length without the terminator. A caller can ask with a null buffer and then
    // allocate that length plus one.
    return message.size();
}

// --- Modules. ---

XMPLAYER_API int xmplayer_module_load_memory_sized(const void* data, size_t size, xmplayer_module** module,
                                                   xmplayer_load_error* error, size_t error_size) {
    // The error record is checked before the other arguments and set to success at once. A failure
    // found after that leaves the record at XMPLAYER_LOAD_OK.
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    // Null data is accepted only with size 0.
    if (!module || (!data && size > 0)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    int result = XMPLAYER_OK;
    *module = handleOf(readMemory(data, size, out, &result));
    return result;
}

XMPLAYER_API int xmplayer_module_load_path_sized(const char* path, xmplayer_module** module,
                                                 xmplayer_load_error* error, size_t error_size) {
    // The same order for a path: the record is checked and cleared first, then the arguments.
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    if (!module || !path) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    int result = XMPLAYER_OK;
    *module = handleOf(readPath(path, out, &result));
    return result;
}

XMPLAYER_API int xmplayer_module_load_callbacks_sized(const xmplayer_stream* stream, void* user,
                                                      xmplayer_module** module, xmplayer_load_error* error,
                                                      size_t error_size) {
    // The same order for a host stream, whose callbacks validStream checks.
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    if (!module || !validStream(stream)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    int result = XMPLAYER_OK;
    *module = handleOf(readHost(stream, user, out, &result));
    return result;
}

XMPLAYER_API int xmplayer_module_retain(xmplayer_module* module) {
    // Checks the tag only, then adds a reference.
    const Module* found = moduleOf(module);
    if (!found) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    retainModule(found);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_module_release(xmplayer_module* module) {
    // Drops one reference of the caller's.
    const Module* found = moduleOf(module);
    if (!found) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    releaseModule(found);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_module_get_info_sized(const xmplayer_module* module, xmplayer_song_info* info, size_t size) {
    const Module* found = moduleOf(module);
    // A record with no size is refused.
    if (!found || !info || size == 0) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    fillRecord(info, size, songInfo(*found));
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_module_get_length_sized(const xmplayer_module* module, int32_t rate,
                                                  xmplayer_song_length* length, size_t size) {
    // The rate is the caller's, separate from any player's rate.
    const Module* found = moduleOf(module);
    if (!found || !length || size == 0 || rate < XMPLAYER_RATE_MIN || rate > XMPLAYER_RATE_MAX)
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    PassScan pass{};
    // Measured at neutral tempo with this module's own scan. A scan that fails is reported as out
    // of memory.
    if (!scanPass(found, rate, FACTOR_NEUTRAL, 0, 0, &pass)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    fillRecord(length, size, songLength(pass));
    // The pass is freed once its numbers are copied.
    freePassScan(&pass);
    return XMPLAYER_OK;
}

XMPLAYER_API int32_t xmplayer_module_get_subsongs_sized(const xmplayer_module* module, int32_t rate,
                                                        xmplayer_subsong* subsongs, int32_t capacity, size_t size) {
    const Module* found = moduleOf(module);
    if (!found || !validArray(subsongs, capacity, size) || rate < XMPLAYER_RATE_MIN || rate > XMPLAYER_RATE_MAX)
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    Subsong* list = nullptr;
    int32_t count = 0;
    // Found at neutral tempo for the given rate. A failing search returns its own result
    // unchanged.
    const int result = findSubsongs(found, rate, FACTOR_NEUTRAL, &list, &count);
    if (result != XMPLAYER_OK) return result;
    // Fills as many entries as fit.
    for (int32_t i = 0; i < count && i < capacity; ++i) fillEntry(subsongs, size, i, toPublic(list[i]));
    std::free(list);
    // The full count is returned even when capacity is smaller, so capacity 0 asks for the count.
    return count;
}

// --- Reading the module. ---

XMPLAYER_API int32_t xmplayer_module_get_orders(const xmplayer_module* module, uint8_t* orders, int32_t capacity) {
    const Module* found = moduleOf(module);
    // Capacity 0 accepts a null array; moduleOrders returns the count it reports.
    if (!found || capacity < 0 || (capacity > 0 && !orders)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return moduleOrders(*found, orders, capacity);
}

XMPLAYER_API int32_t xmplayer_module_get_pattern_rows(const xmplayer_module* module, int32_t pattern) {
    const Module* found = moduleOf(module);
    // Pattern range checks are left to modulePatternRows.
    return found ? modulePatternRows(*found, pattern) : XMPLAYER_ERROR_INVALID_ARGUMENT;
}

XMPLAYER_API int32_t xmplayer_module_get_pattern_cells(const xmplayer_module* module, int32_t pattern,
                                                       int32_t first_row, int32_t row_count, xmplayer_cell* cells,
                                                       int32_t capacity) {
    const Module* found = moduleOf(module);
    if (!found) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Range and array checks are left to modulePatternCells.
    return modulePatternCells(*found, pattern, first_row, row_count, cells, capacity);
}

XMPLAYER_API int xmplayer_module_get_instrument_sized(const xmplayer_module* module, int32_t instrument,
                                                      xmplayer_instrument_info* info, size_t size) {
    const Module* found = moduleOf(module);
    // Read into a local record first, so the caller's record is left untouched when the index is
    // refused.
    xmplayer_instrument_info read{};
    // An instrument moduleInstrumentInfo rejects is reported as an invalid argument.
    if (!found || !info || size == 0 || !moduleInstrumentInfo(*found, instrument, read))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    fillRecord(info, size, read);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_module_get_sample_sized(const xmplayer_module* module, int32_t instrument, int32_t sample,
                                                  xmplayer_sample_info* info, size_t size) {
    const Module* found = moduleOf(module);
    xmplayer_sample_info read{};
    // The same for a sample, addressed by instrument and sample index.
    if (!found || !info || size == 0 || !moduleSampleInfo(*found, instrument, sample, read))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    fillRecord(info, size, read);
    return XMPLAYER_OK;
}

XMPLAYER_API int32_t xmplayer_module_get_sample_frames_s16(const xmplayer_module* module, int32_t instrument,
                                                           int32_t sample, int32_t first, int16_t* frames,
                                                           int32_t count) {
    const Module* found = moduleOf(module);
    // moduleSampleFrames is called with int16 frames here and float frames in the next call.
    return found ? moduleSampleFrames(*found, instrument, sample, first, frames, count)
                 : XMPLAYER_ERROR_INVALID_ARGUMENT;
}

XMPLAYER_API int32_t xmplayer_module_get_sample_frames_f32(const xmplayer_module* module, int32_t instrument,
                                                           int32_t sample, int32_t first, float* frames,
                                                           int32_t count) {
    const Module* found = moduleOf(module);
    return found ? moduleSampleFrames(*found, instrument, sample, first, frames, count)
                 : XMPLAYER_ERROR_INVALID_ARGUMENT;
}

XMPLAYER_API int xmplayer_set_module(xmplayer_player* player, xmplayer_module* module) {
    const Module* found = moduleOf(module);
    // Refuses a null player or a handle without the module tag.
    if (!player || !found) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The player takes its own reference, as loadInto relies on, so the caller keeps its handle
    // and still releases it.
    return setSessionModule(player->session, found);
}

XMPLAYER_API xmplayer_module* xmplayer_get_module(const xmplayer_player* player) {
    // The session's module, with no reference added; null when none is loaded or the player is
    // null.
    return player ? handleOf(player->session.module) : nullptr;
}

// --- Loading in one step. ---

XMPLAYER_API int xmplayer_load_memory_sized(xmplayer_player* player, const void* data, size_t size,
                                            xmplayer_load_error* error, size_t error_size) {
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    if (!player || (!data && size > 0)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The old song is unloaded before the read, so a failed load leaves the player with no song,
    // not the previous one.
    unloadSession(player->session);
    int result = XMPLAYER_OK;
    const Module* module = readMemory(data, size, out, &result);
    return loadInto(*player, module, result, out);
}

XMPLAYER_API int xmplayer_load_path_sized(xmplayer_player* player, const char* path, xmplayer_load_error* error,
                                          size_t error_size) {
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    if (!player || !path) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same for a path: the old song goes first.
    unloadSession(player->session);
    int result = XMPLAYER_OK;
    const Module* module = readPath(path, out, &result);
    return loadInto(*player, module, result, out);
}

XMPLAYER_API int xmplayer_load_callbacks_sized(xmplayer_player* player, const xmplayer_stream* stream, void* user,
                                               xmplayer_load_error* error, size_t error_size) {
    const ErrorOut out{error, error_size};
    if (!validErrorOut(out)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    out.report(noLoadError());
    if (!player || !validStream(stream)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same for a host stream.
    unloadSession(player->session);
    int result = XMPLAYER_OK;
    const Module* module = readHost(stream, user, out, &result);
    return loadInto(*player, module, result, out);
}

XMPLAYER_API int xmplayer_unload(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    unloadSession(player->session);
    return XMPLAYER_OK;
}

// --- The song. ---

XMPLAYER_API int xmplayer_get_song_info_sized(const xmplayer_player* player, xmplayer_song_info* info, size_t size) {
    if (!player || !info || size == 0) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Song information needs a loaded module.
    if (!player->session.module) return XMPLAYER_ERROR_STATE;
    fillRecord(info, size, songInfo(*player->session.module));
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_get_song_length_sized(const xmplayer_player* player, xmplayer_song_length* length,
                                                size_t size) {
    if (!player || !length || size == 0) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Measured once and kept: the call changes what the player knows, not what it plays.
    Session& session = const_cast<xmplayer_player*>(player)->session;
    // Fails with its own result when there is nothing to measure or the pass cannot be built.
    const int result = ensurePass(session);
    if (result != XMPLAYER_OK) return result;
    fillRecord(length, size, songLength(session.pass));
    return XMPLAYER_OK;
}

XMPLAYER_API int32_t xmplayer_get_subsongs_sized(xmplayer_player* player, xmplayer_subsong* subsongs, int32_t capacity,
                                                 size_t size) {
    if (!player || !validArray(subsongs, capacity, size)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const Session& session = player->session;
    // Finds the subsongs once and keeps them in the session; the const reference above reads them
    // afterwards.
    const int result = ensureSubsongs(player->session);
    if (result != XMPLAYER_OK) return result;
    for (int32_t i = 0; i < session.subsongCount && i < capacity; ++i)
        fillEntry(subsongs, size, i, toPublic(session.subsongs[i]));
    // The full count, as with the module's subsongs.
    return session.subsongCount;
}

XMPLAYER_API int xmplayer_select_subsong(xmplayer_player* player, int32_t index) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return selectSubsong(player->session, index);
}

// 0 for a null player.
XMPLAYER_API int32_t xmplayer_get_subsong(const xmplayer_player* player) { return player ? player->session.subsong : 0; }

XMPLAYER_API int32_t xmplayer_get_row_starts_sized(xmplayer_player* player, xmplayer_row_start* rows, int32_t capacity,
                                                   size_t size) {
    if (!player || !validArray(rows, capacity, size)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const Session& session = player->session;
    // Row starts come from the same kept pass as the song length.
    const int result = ensurePass(player->session);
    if (result != XMPLAYER_OK) return result;
    for (int32_t i = 0; i < session.pass.rowCount && i < capacity; ++i) {
        const RowStart& row = session.pass.rows[i];
        fillEntry(rows, size, i, xmplayer_row_start{row.order, row.row, row.frame});
    }
    // The full row count, which may exceed capacity.
    return session.pass.rowCount;
}

// --- Pull rendering. ---

XMPLAYER_API int32_t xmplayer_render(xmplayer_player* player, void* buffer, size_t buffer_bytes, int32_t frames) {
    if (!player || !buffer || frames < 1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Dividing avoids overflow in frames times bytes. For 1024 S16 frames, 4095 bytes gives 1023
    // whole frames and is refused; 4096 passes.
    if (buffer_bytes / frameBytes(*player) < static_cast<size_t>(frames)) return XMPLAYER_ERROR_BUFFER_TOO_SMALL;
    // The format from the settings decides float or 16-bit output.
    return renderSession(player->session, buffer, frames, player->settings.format == XMPLAYER_FORMAT_F32);
}

XMPLAYER_API int32_t xmplayer_render_planar(xmplayer_player* player, float* left, float* right, int32_t frames) {
    if (!player || !left || !right || frames < 1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Planar output is always float, one buffer per side.
    return renderSessionPlanar(player->session, left, right, frames);
}

XMPLAYER_API int xmplayer_has_ended(const xmplayer_player* player) {
    // 0 for a null player.
    return player && sessionHasEnded(player->session) ? 1 : 0;
}

XMPLAYER_API int32_t xmplayer_get_rendered_row_starts_sized(const xmplayer_player* player, xmplayer_row_start* rows,
                                                            int32_t capacity, size_t size) {
    if (!player || !validArray(rows, capacity, size)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const Session& session = player->session;
    // The list belongs to pull rendering: nothing is reported with no song or while the device
    // plays.
    if (!session.song || session.devicePlaying) return 0;
    int32_t count = 0;
    // Returns the row starts pull rendering recorded; count comes back through the pointer.
    const RowStart* found = pulledRowStarts(session.player, &count);
    for (int32_t i = 0; i < count && i < capacity; ++i)
        fillEntry(rows, size, i, xmplayer_row_start{found[i].order, found[i].row, found[i].frame});
    // The full count.
    return count;
}

XMPLAYER_API int xmplayer_restart(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return restartSession(player->session);
}

// --- Position and playing controls. ---

XMPLAYER_API int xmplayer_seek_frame(xmplayer_player* player, int64_t frame) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // With no song the state is refused before the frame's range is checked.
    if (!player->session.song) return XMPLAYER_ERROR_STATE;
    // Negative frames and frames beyond one day at the settings' rate are refused.
    if (frame < 0 || frame > int64_t{MAX_SEEK_SECONDS} * player->settings.rate) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return seekSessionFrame(player->session, frame);
}

XMPLAYER_API int xmplayer_seek_seconds(xmplayer_player* player, double seconds) {
    // `!(seconds >= 0.0)` refuses NaN as well as negative values.
    if (!player || !(seconds >= 0.0) || seconds > MAX_SEEK_SECONDS) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Rounded down to a whole frame: 1.5 s at 44100 Hz gives frame 66150.
    return xmplayer_seek_frame(player, static_cast<int64_t>(std::floor(seconds * player->settings.rate)));
}

XMPLAYER_API int xmplayer_seek_order(xmplayer_player* player, int32_t order, int32_t row) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return seekSessionOrder(player->session, order, row);
}

XMPLAYER_API int xmplayer_prepare_seeking(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return prepareSessionSeeking(player->session);
}

XMPLAYER_API int xmplayer_set_repeat(xmplayer_player* player, int32_t count) {
    // -1 is the smallest count accepted.
    if (!player || count < -1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return setSessionRepeat(player->session, count);
}

XMPLAYER_API int xmplayer_set_gain(xmplayer_player* player, double gain) {
    // Written as a negated range check so NaN is refused as well. The gain is narrowed to float
    // for the session.
    if (!player || !(gain >= 0.0 && gain <= XMPLAYER_GAIN_MAX)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    setSessionGain(player->session, static_cast<float>(gain));
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_fade_out(xmplayer_player* player, double seconds, int end_song) {
    // The same NaN-refusing check, with the day-long bound as the longest fade.
    if (!player || !(seconds >= 0.0 && seconds <= MAX_SEEK_SECONDS)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->session.song) return XMPLAYER_ERROR_STATE;
    // Any nonzero end_song is taken as true.
    fadeSessionOut(player->session, seconds, end_song != 0);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_mute_channel(xmplayer_player* player, int32_t channel, int muted) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    Session& session = player->session;
    if (!session.song) return XMPLAYER_ERROR_STATE;
    // The channel must be below the song's active channel count.
    if (channel < 0 || channel >= activeChannelCount(session.song)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const uint32_t bit = uint32_t{1} << channel;
    const uint32_t mask = session.player.mutedChannels.load();
    // Sets or clears the channel's bit in the current mask: mask 0b0101 with channel 1 muted
    // becomes 0b0111; unmuting channel 0 then gives 0b0110.
    setSessionMutes(session, muted ? mask | bit : mask & ~bit);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_solo_channel(xmplayer_player* player, int32_t channel) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    Session& session = player->session;
    if (!session.song) return XMPLAYER_ERROR_STATE;
    const int32_t channels = activeChannelCount(session.song);
    if (channel < 0 || channel >= channels) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The mask of all active channels, with 32 or more channels given as all ones so the shift
    // never reaches 32: 4 channels give 0b1111.
    const uint32_t all = channels >= 32 ? ~uint32_t{0} : (uint32_t{1} << channels) - 1;
    // Mutes all channels but the one named: 4 channels, solo 2, gives 0b1011.
    setSessionMutes(session, all & ~(uint32_t{1} << channel));
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_muted_channels(xmplayer_player* player, uint32_t mask) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->session.song) return XMPLAYER_ERROR_STATE;
    // validChannelMask decides which bits a mask may set for this session.
    if (!validChannelMask(player->session, mask)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    setSessionMutes(player->session, mask);
    return XMPLAYER_OK;
}

XMPLAYER_API uint32_t xmplayer_get_muted_channels(const xmplayer_player* player) {
    // 0 for a null player.
    return player ? player->session.player.mutedChannels.load() : 0;
}

// --- Device playback. ---

XMPLAYER_API int xmplayer_play(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return playSession(player->session);
}

XMPLAYER_API int xmplayer_stop(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    stopSession(player->session);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_is_playing(const xmplayer_player* player) {
    // 1 only while the session's device is playing.
    return player && player->session.devicePlaying ? 1 : 0;
}

XMPLAYER_API int xmplayer_pause(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return pauseSession(player->session);
}

XMPLAYER_API int xmplayer_resume(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return resumeSession(player->session);
}

// 1 only while the session is paused.
XMPLAYER_API int xmplayer_is_paused(const xmplayer_player* player) { return player && player->session.paused ? 1 : 0; }

// --- Where the music is. ---

XMPLAYER_API int xmplayer_get_position_sized(const xmplayer_player* player, xmplayer_position* position, size_t size) {
    if (!player || !position || size == 0) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Zeros when nothing was started.
    const ShownSong shown = shownSong(player->session.player);
    // The public record orders its fields differently, with seconds last, so each field is named
    // in turn.
    fillRecord(position, size,
               xmplayer_position{shown.order, shown.row, shown.timeMs, shown.frame, shown.pattern, shown.speed,
                                 shown.tempo, shown.tick, shown.seconds});
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_get_channel_levels(const xmplayer_player* player, uint16_t* levels, int32_t capacity) {
    // Capacity 0 accepts a null array.
    if (!player || capacity < 0 || (capacity > 0 && !levels)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return shownChannelLevels(player->session.player, levels, capacity);
}

XMPLAYER_API int32_t xmplayer_get_channel_states_sized(const xmplayer_player* player, xmplayer_channel_state* states,
                                                       int32_t capacity, size_t size) {
    if (!player || !validArray(states, capacity, size)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // shownChannelStates needs room for CHANNEL_COUNT entries in both arrays, whatever the
    // caller's capacity.
    ChannelState shown[CHANNEL_COUNT];
    uint16_t levels[CHANNEL_COUNT];
    const int32_t channels = shownChannelStates(player->session.player, shown, levels);
    for (int32_t i = 0; i < channels && i < capacity; ++i) {
        const ChannelState& state = shown[i];
        fillEntry(states, size, i,
                  xmplayer_channel_state{state.note, state.instrument, state.sample, state.volume, state.panning,
                                         state.effect, state.param, state.sounding, state.frequency, levels[i]});
    }
    // The channel count, which may exceed capacity.
    return channels;
}

// --- Music that follows a game: queued jumps. ---

XMPLAYER_API int xmplayer_queue_jump(xmplayer_player* player, int32_t order, int32_t row, int32_t when) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return queueSessionJump(player->session, order, row, when);
}

XMPLAYER_API int xmplayer_cancel_jump(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return cancelSessionJump(player->session);
}

// --- Music that follows a game: layers. ---

XMPLAYER_API int xmplayer_set_channel_volume(xmplayer_player* player, int32_t channel, double volume) {
    (void)channel, (void)volume;
    // A null player is still reported as an invalid argument; with a player, these layer calls
    // return XMPLAYER_ERROR_UNSUPPORTED and ignore their other arguments.
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return XMPLAYER_ERROR_UNSUPPORTED;
}

XMPLAYER_API int xmplayer_set_channel_panning(xmplayer_player* player, int32_t channel, double offset) {
    (void)channel, (void)offset;
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same: invalid argument for a null player, otherwise unsupported.
    return XMPLAYER_ERROR_UNSUPPORTED;
}

XMPLAYER_API int xmplayer_mute_instrument(xmplayer_player* player, int32_t instrument, int muted) {
    (void)instrument, (void)muted;
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same: invalid argument for a null player, otherwise unsupported.
    return XMPLAYER_ERROR_UNSUPPORTED;
}

XMPLAYER_API int xmplayer_fade_channels(xmplayer_player* player, uint32_t mask, double volume, double seconds) {
    (void)mask, (void)volume, (void)seconds;
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same: invalid argument for a null player, otherwise unsupported.
    return XMPLAYER_ERROR_UNSUPPORTED;
}

// --- Music that follows a game: notes on demand. ---

XMPLAYER_API int xmplayer_play_note(xmplayer_player* player, int32_t instrument, int32_t note, double volume,
                                    double panning, int32_t* id) {
    (void)instrument, (void)note, (void)volume, (void)panning, (void)id;
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // Notes on demand follow the same rule: invalid argument for a null player, otherwise
    // unsupported.
    return XMPLAYER_ERROR_UNSUPPORTED;
}

XMPLAYER_API int xmplayer_release_note(xmplayer_player* player, int32_t id) {
    (void)id;
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The same: invalid argument for a null player, otherwise unsupported.
    return XMPLAYER_ERROR_UNSUPPORTED;
}

// --- Music that follows a game: events. ---

XMPLAYER_API int32_t xmplayer_poll_events_sized(xmplayer_player* player, xmplayer_event* events, int32_t capacity,
                                                size_t size) {
    if (!player || !validArray(events, capacity, size)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    // The queue exists for the player's whole life, created with it and freed in xmplayer_destroy.
    EventQueue& queue = *player->session.player.events;
    // Taken a few at a time into a record of our own, then copied at the caller's size.
    constexpr int32_t BATCH = 64;
    Event batch[BATCH];
    int32_t taken = 0;
    // Stops when capacity is filled or the queue runs empty. Capacity 150 takes up to 64, 64 and
    // 22 events.
    while (taken < capacity) {
        const int32_t count = takeEvents(queue, batch, std::min(BATCH, capacity - taken));
        for (int32_t i = 0; i < count; ++i) {
            const Event& event = batch[i];
            // Each event goes to the caller's array after the ones already taken, at the caller's
            // stride.
            fillEntry(events, size, taken + i,
                      xmplayer_event{event.type, event.order, event.row, event.pattern, event.frame, event.channel,
                                     event.param});
        }
        taken += count;
        // An empty take ends the loop even when room remains.
        if (count == 0) break;
    }
    // The number of events copied; capacity 0 copies none and leaves the queue alone.
    return taken;
}

XMPLAYER_API int64_t xmplayer_get_dropped_events(const xmplayer_player* player) {
    // 0 for a null player.
    return player ? droppedEvents(*player->session.player.events) : 0;
}


}  // extern "C"

namespace xmplayer {

bool selectMixerPath(xmplayer_player* player, MixerPath path) {
    // Refused for a null player and while the device plays. Otherwise the mixer's own overload
    // decides whether the path is taken.
    if (!player || player->session.devicePlaying) return false;
    return selectMixerPath(player->session.player.mixer, path);
}

}  // namespace xmplayer
