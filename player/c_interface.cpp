// The C interface (include/xmplayer/xmplayer.h): players that own their song, loading from memory, files
// and host streams, pull rendering at any rate and device playback, over the engine's player record.
#include "xmplayer/xmplayer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "player/mixer.h"
#include "player/output.h"
#include "player/player_record.h"
#include "player/song_length.h"
#include "player/stream.h"
#include "player/xm_reader.h"

using namespace xmplayer;

struct xmplayer_player {
    Player player;
    xmplayer_settings settings{};
    Song* song = nullptr;
    char name[21] = {};
    char tracker[21] = {};
    bool lengthKnown = false;
    SongLength length{};
    std::atomic<bool> devicePlaying{false};
};

namespace {

constexpr int32_t NAME_OFFSET = 17;
constexpr int32_t TRACKER_OFFSET = 38;
constexpr int32_t NAME_BYTES = 20;
constexpr int64_t LARGEST_STREAM_BYTES = std::numeric_limits<int32_t>::max();  // streams use 32-bit offsets

// --- Sources: memory and files, as streams with tables of their own. ---

struct MemorySource {
    const uint8_t* data;
    int64_t size;
    int64_t position;
};

int32_t readMemory(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<MemorySource*>(handle);
    const int64_t n = std::clamp<int64_t>(std::min<int64_t>(count, source->size - source->position), 0, INT32_MAX);
    if (n > 0) std::memcpy(buffer, source->data + source->position, static_cast<size_t>(n));
    source->position += n;
    return static_cast<int32_t>(n);
}

void seekMemory(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<MemorySource*>(handle);
    const int64_t base = mode == SEEK_FROM_START ? 0 : mode == SEEK_FROM_CURRENT ? source->position : source->size;
    source->position = std::clamp<int64_t>(base + offset, 0, source->size);
}

int32_t tellMemory(void* handle) { return static_cast<int32_t>(static_cast<MemorySource*>(handle)->position); }

const StreamCallbacks MEMORY_STREAM{nullptr, nullptr, readMemory, seekMemory, tellMemory};

struct FileSource {
    FILE* file;
    int64_t size;
    int64_t position;  // kept here: a read that fails leaves the file's own position unknown
};

int32_t readFile(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<FileSource*>(handle);
    if (count <= 0 || std::fseek(source->file, static_cast<long>(source->position), SEEK_SET) != 0) return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), source->file);
    source->position += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

void seekFile(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<FileSource*>(handle);
    const int64_t base = mode == SEEK_FROM_START ? 0 : mode == SEEK_FROM_CURRENT ? source->position : source->size;
    source->position = std::clamp<int64_t>(base + offset, 0, source->size);
}

int32_t tellFile(void* handle) { return static_cast<int32_t>(static_cast<FileSource*>(handle)->position); }

const StreamCallbacks FILE_STREAM{nullptr, nullptr, readFile, seekFile, tellFile};

// A host's stream: its functions with its user pointer.
struct HostSource {
    xmplayer_stream functions;
    void* user;
};

int32_t readHost(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<HostSource*>(handle);
    const int32_t got = source->functions.read(source->user, buffer, count);
    return std::clamp(got, 0, std::max(count, 0));  // a host that claims more than asked is not believed
}

void seekHost(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<HostSource*>(handle);
    source->functions.seek(source->user, offset, mode);
}

int32_t tellHost(void* handle) {
    auto* source = static_cast<HostSource*>(handle);
    return source->functions.tell(source->user);
}

const StreamCallbacks HOST_STREAM{nullptr, nullptr, readHost, seekHost, tellHost};

// --- Results and errors. ---

xmplayer_load_error noLoadError() { return xmplayer_load_error{XMPLAYER_LOAD_OK, "", -1, -1, -1, -1, 0, -1}; }

xmplayer_load_error toPublic(const LoadError& error, int64_t streamSize) {
    return xmplayer_load_error{error.code, error.item ? error.item : "", error.pattern, error.instrument,
                               error.sample,  error.offset, error.value, streamSize};
}

void report(xmplayer_load_error* out, const xmplayer_load_error& error) {
    if (out) *out = error;
}

bool validSettings(const xmplayer_settings& settings) {
    return settings.size >= sizeof(xmplayer_settings) && settings.rate >= XMPLAYER_RATE_MIN &&
           settings.rate <= XMPLAYER_RATE_MAX &&
           (settings.format == XMPLAYER_FORMAT_S16 || settings.format == XMPLAYER_FORMAT_F32) &&
           (settings.stereo == XMPLAYER_STEREO_NORMAL || settings.stereo == XMPLAYER_STEREO_REVERSED) &&
           settings.ring_ms >= XMPLAYER_RING_MS_MIN && settings.ring_ms <= XMPLAYER_RING_MS_MAX &&
           (settings.device == XMPLAYER_DEVICE_SYSTEM || settings.device == XMPLAYER_DEVICE_NULL);
}

size_t frameBytes(const xmplayer_player& handle) {
    return handle.settings.format == XMPLAYER_FORMAT_F32 ? 2 * sizeof(float) : 2 * sizeof(int16_t);
}

// --- The song a player owns. ---

void unloadSong(xmplayer_player& handle) {
    stopSong(handle.player);
    handle.devicePlaying = false;
    releaseSong(handle.song);
    handle.song = nullptr;
    handle.name[0] = 0;
    handle.tracker[0] = 0;
    handle.lengthKnown = false;
}

// The module and tracker names, as stored (Latin-1), for the song info; the reader itself skips them.
void readNames(SongStream& stream, xmplayer_player& handle) {
    streamSeek(&stream, NAME_OFFSET, SEEK_FROM_START);
    if (streamRead(handle.name, NAME_BYTES, &stream) != NAME_BYTES) handle.name[0] = 0;
    streamSeek(&stream, TRACKER_OFFSET, SEEK_FROM_START);
    if (streamRead(handle.tracker, NAME_BYTES, &stream) != NAME_BYTES) handle.tracker[0] = 0;
    handle.name[NAME_BYTES] = 0;
    handle.tracker[NAME_BYTES] = 0;
}

// Reads a song from the stream into the player, replacing the one it had; the song waits at its start
// for pull rendering or device playback.
int loadFromStream(xmplayer_player& handle, SongStream& stream, int64_t streamSize, xmplayer_load_error* error) {
    unloadSong(handle);
    LoadError failure{};
    Song* song = readSong(&stream, nullptr, &failure);
    if (!song) {
        report(error, toPublic(failure, streamSize));
        return failure.code == LOAD_ERROR_OUT_OF_MEMORY ? XMPLAYER_ERROR_OUT_OF_MEMORY : XMPLAYER_ERROR_LOAD;
    }
    readNames(stream, handle);
    handle.song = song;
    if (!beginPullRender(handle.player, song)) {
        unloadSong(handle);
        report(error, xmplayer_load_error{XMPLAYER_LOAD_OUT_OF_MEMORY, "playback buffers", -1, -1, -1, -1, 0,
                                          streamSize});
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    }
    report(error, noLoadError());
    return XMPLAYER_OK;
}

int openFailure(xmplayer_load_error* error, const char* item) {
    report(error, xmplayer_load_error{XMPLAYER_LOAD_OPEN, item, -1, -1, -1, -1, 0, -1});
    return XMPLAYER_ERROR_LOAD;
}

std::string locationText(const xmplayer_load_error& error) {
    std::string text;
    if (error.pattern >= 0) text += " of pattern " + std::to_string(error.pattern);
    if (error.instrument >= 0) text += " of instrument " + std::to_string(error.instrument + 1);
    if (error.sample >= 0) text += ", sample " + std::to_string(error.sample);
    return text;
}

std::string describe(const xmplayer_load_error& error) {
    const std::string item = error.item ? error.item : "";
    switch (error.code) {
        case XMPLAYER_LOAD_OK:
            return "loaded";
        case XMPLAYER_LOAD_OPEN:
            return "cannot open the " + (item.empty() ? std::string("module") : item);
        case XMPLAYER_LOAD_SIGNATURE:
            return "not an XM module: it does not start with \"Extended Module: \"";
        case XMPLAYER_LOAD_TRUNCATED: {
            std::string text = "truncated: the data end";
            if (error.stream_size >= 0) text += " (after " + std::to_string(error.stream_size) + " bytes)";
            text += " inside the " + item + locationText(error);
            if (error.offset >= 0) text += ", which starts at byte " + std::to_string(error.offset);
            return text;
        }
        case XMPLAYER_LOAD_TOO_MANY_SAMPLES:
            return "instrument " + std::to_string(error.instrument + 1) + " has " + std::to_string(error.value) +
                   " samples; at most 16 are allowed";
        case XMPLAYER_LOAD_REFUSED_VALUE:
            return "value refused: " + item + locationText(error) + " is " + std::to_string(error.value);
        case XMPLAYER_LOAD_OUT_OF_MEMORY:
            return "out of memory: cannot allocate " + std::to_string(error.value) + " bytes for the " + item +
                   locationText(error);
        default:
            return "cannot load the module";
    }
}

}  // namespace

extern "C" {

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

XMPLAYER_API void xmplayer_default_settings(xmplayer_settings* settings) {
    if (!settings) return;
    *settings = xmplayer_settings{sizeof(xmplayer_settings), XMPLAYER_RATE_DEFAULT, XMPLAYER_FORMAT_S16,
                                  XMPLAYER_STEREO_NORMAL,    XMPLAYER_RING_MS_DEFAULT, XMPLAYER_DEVICE_SYSTEM};
}

XMPLAYER_API int xmplayer_create(const xmplayer_settings* settings, xmplayer_player** player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    *player = nullptr;
    xmplayer_settings chosen;
    xmplayer_default_settings(&chosen);
    if (settings) {
        if (settings->size < sizeof(xmplayer_settings)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
        // A caller built against a later, longer record is read as far as this library knows it.
        std::memcpy(&chosen, settings, sizeof chosen);
        chosen.size = sizeof(xmplayer_settings);
    }
    if (!validSettings(chosen)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    auto* handle = new (std::nothrow) xmplayer_player;
    if (!handle) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    handle->settings = chosen;
    Player& engine = handle->player;
    initPlayer(engine);
    engine.mixRate = chosen.rate;
    engine.bufferLengthMs = chosen.ring_ms / 2;
    engine.audioBackend = chosen.device == XMPLAYER_DEVICE_NULL ? AUDIO_BACKEND_NULL : AUDIO_BACKEND_SYSTEM;
    // The engine's panning law puts panning 255 on the left; normal stereo is its mirror image.
    engine.swapStereo = chosen.stereo == XMPLAYER_STEREO_NORMAL;
    computeDerivedSizes(engine);
    *player = handle;
    return XMPLAYER_OK;
}

XMPLAYER_API void xmplayer_destroy(xmplayer_player* player) {
    if (!player) return;
    unloadSong(*player);
    delete player;
}

XMPLAYER_API int xmplayer_get_settings(const xmplayer_player* player, xmplayer_settings* settings) {
    if (!player || !settings) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    *settings = player->settings;
    return XMPLAYER_OK;
}

XMPLAYER_API size_t xmplayer_error_message(const xmplayer_load_error* error, char* text, size_t size) {
    const std::string message = error ? describe(*error) : "no error record";
    if (text && size > 0) {
        const size_t copied = std::min(message.size(), size - 1);
        std::memcpy(text, message.data(), copied);
        text[copied] = 0;
    }
    return message.size();
}

XMPLAYER_API int xmplayer_load_memory(xmplayer_player* player, const void* data, size_t size,
                                      xmplayer_load_error* error) {
    report(error, noLoadError());
    if (!player || (!data && size > 0)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (size > static_cast<uint64_t>(LARGEST_STREAM_BYTES)) {
        report(error, xmplayer_load_error{XMPLAYER_LOAD_REFUSED_VALUE, "module size (at most 2 GiB)", -1, -1, -1,
                                          -1, static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)), -1});
        return XMPLAYER_ERROR_LOAD;
    }
    MemorySource source{static_cast<const uint8_t*>(data), static_cast<int64_t>(size), 0};
    SongStream stream{&source, &MEMORY_STREAM};
    return loadFromStream(*player, stream, source.size, error);
}

XMPLAYER_API int xmplayer_load_path(xmplayer_player* player, const char* path, xmplayer_load_error* error) {
    report(error, noLoadError());
    if (!player || !path) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    FILE* file = std::fopen(path, "rb");
    if (!file) return openFailure(error, "file");
    FileSource source{file, 0, 0};
    const bool sized = std::fseek(file, 0, SEEK_END) == 0;
    const long end = sized ? std::ftell(file) : -1;
    if (end < 0 || static_cast<int64_t>(end) > LARGEST_STREAM_BYTES) {
        std::fclose(file);
        return openFailure(error, end < 0 ? "file (it cannot be measured)" : "file (larger than 2 GiB)");
    }
    source.size = end;
    SongStream stream{&source, &FILE_STREAM};
    const int result = loadFromStream(*player, stream, source.size, error);
    std::fclose(file);
    return result;
}

XMPLAYER_API int xmplayer_load_callbacks(xmplayer_player* player, const xmplayer_stream* stream, void* user,
                                         xmplayer_load_error* error) {
    report(error, noLoadError());
    if (!player || !stream || !stream->read || !stream->seek || !stream->tell) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    HostSource source{*stream, user};
    SongStream songStream{&source, &HOST_STREAM};
    return loadFromStream(*player, songStream, -1, error);
}

XMPLAYER_API int xmplayer_unload(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    unloadSong(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_get_song_info(const xmplayer_player* player, xmplayer_song_info* info) {
    if (!player || !info) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const Song* song = player->song;
    if (!song) return XMPLAYER_ERROR_STATE;
    *info = xmplayer_song_info{};
    std::memcpy(info->name, player->name, sizeof info->name);
    std::memcpy(info->tracker, player->tracker, sizeof info->tracker);
    info->channels = song->channelCount;
    info->orders = song->songLength;
    info->restart_order = song->restartPosition;
    info->patterns = song->patternCount;
    info->instruments = song->instrumentCount;
    info->linear_frequencies = (song->flags & SONG_FLAG_LINEAR_TABLE) != 0;
    info->default_speed = song->defaultSpeed;
    info->default_tempo = song->defaultBpm;
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_get_song_length(const xmplayer_player* player, xmplayer_song_length* length) {
    if (!player || !length) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    // The pass steps the song's own playback fields (and puts them back): measured once, while the device
    // is not playing it, and kept. Calls on one player do not overlap, so a pull render is not disturbed.
    auto* handle = const_cast<xmplayer_player*>(player);
    if (!handle->lengthKnown) {
        if (handle->devicePlaying) return XMPLAYER_ERROR_STATE;
        if (!measureSongLength(handle->song, handle->player.mixRate, &handle->length))
            return XMPLAYER_ERROR_OUT_OF_MEMORY;
        handle->lengthKnown = true;
    }
    *length = xmplayer_song_length{handle->length.frames, handle->length.seconds, handle->length.rows,
                                   handle->length.timeMs, handle->length.complete ? 1 : 0};
    return XMPLAYER_OK;
}

XMPLAYER_API int32_t xmplayer_render(xmplayer_player* player, void* buffer, size_t buffer_bytes, int32_t frames) {
    if (!player || !buffer || frames < 1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (buffer_bytes / frameBytes(*player) < static_cast<size_t>(frames)) return XMPLAYER_ERROR_BUFFER_TOO_SMALL;
    if (!player->song || player->devicePlaying) return XMPLAYER_ERROR_STATE;
    Player& engine = player->player;
    // Set up at load, restart and stop; only a failed allocation there leaves it to be done here.
    if (!pullRendering(engine) && !beginPullRender(engine, player->song)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    if (player->settings.format == XMPLAYER_FORMAT_F32)
        pullFrames(engine, static_cast<float*>(buffer), frames);
    else
        pullFrames(engine, static_cast<int16_t*>(buffer), frames);
    return frames;
}

XMPLAYER_API int xmplayer_restart(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song || player->devicePlaying) return XMPLAYER_ERROR_STATE;
    return beginPullRender(player->player, player->song) ? XMPLAYER_OK : XMPLAYER_ERROR_OUT_OF_MEMORY;
}

XMPLAYER_API int xmplayer_play(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    player->devicePlaying = false;
    if (playSong(player->player, player->song)) {
        player->devicePlaying = true;
        return XMPLAYER_OK;
    }
    stopSong(player->player);
    beginPullRender(player->player, player->song);
    return XMPLAYER_ERROR_DEVICE;
}

XMPLAYER_API int xmplayer_stop(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->devicePlaying) return XMPLAYER_OK;
    stopSong(player->player);
    player->devicePlaying = false;
    // Ready to pull again from the song's start.
    if (player->song) beginPullRender(player->player, player->song);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_is_playing(const xmplayer_player* player) { return player && player->devicePlaying ? 1 : 0; }

XMPLAYER_API int xmplayer_get_position(const xmplayer_player* player, xmplayer_position* position) {
    if (!player || !position) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const PositionRecord record = shownPosition(player->player);
    *position = xmplayer_position{record.order, record.row, record.timeMs, shownFrame(player->player)};
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_get_channel_levels(const xmplayer_player* player, uint16_t* levels, int32_t capacity) {
    if (!player || capacity < 0 || (capacity > 0 && !levels)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return shownChannelLevels(player->player, levels, capacity);
}

}  // extern "C"

namespace xmplayer {

bool selectMixerPath(xmplayer_player* player, MixerPath path) {
    if (!player || player->devicePlaying) return false;
    return selectMixerPath(player->player, path);
}

}  // namespace xmplayer
