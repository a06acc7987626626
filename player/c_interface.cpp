// The C interface (include/xmplayer/xmplayer.h): players that own their song, loading from memory, files
// and host streams, pull rendering at any rate and device playback, over the engine's player record.
#include "xmplayer/xmplayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/thread.h"
#include "player/block_renderer.h"
#include "player/checkpoints.h"
#include "player/device_playback.h"
#include "player/mixer.h"
#include "player/module.h"
#include "player/player_record.h"
#include "player/pull_render.h"
#include "player/song_length.h"
#include "player/song_position.h"
#include "player/stream.h"
#include "player/xm_reader.h"

using namespace xmplayer;

struct xmplayer_player {
    Player player;
    xmplayer_settings settings{};
    const Module* module = nullptr;  // the module played, one reference held
    Song playing{};                  // the song of it being played
    Song* song = nullptr;            // &playing while a module is set
    bool seekingPrepared = false;    // the checkpoints of the selected sub-song's pass were built
    // The sub-songs, found once; the pass of the one playing, scanned once.
    xmplayer_subsong* subsongs = nullptr;
    int32_t subsongCount = 0;
    int32_t subsong = 0;
    bool passKnown = false;
    PassScan pass{};
    int32_t repeat = -1;
    bool fadeEndsSong = false;
    std::atomic<bool> devicePlaying{false};  // device playback runs, or is paused
    std::atomic<bool> paused{false};
    // The start of the pass that playback runs in, as last asked for: the engine's own copy belongs to the
    // refill thread while the device plays.
    int32_t originOrder = 0;
    int32_t originRow = 0;
};

namespace {

constexpr int64_t LARGEST_STREAM_BYTES = std::numeric_limits<int32_t>::max();  // streams use 32-bit offsets
constexpr int32_t MAX_SEEK_SECONDS = 86400;  // a seek moves the song on at about 10000 times real time
// Music of the pass over which xmplayer_prepare_seeking leaves checkpoints, at most.
constexpr int32_t PREPARED_SECONDS = 20 * 60;
// The device queue asked for: a control is heard after at most about this much plus a block.
constexpr int32_t DEVICE_LATENCY_MS = 30;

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

// A host may deliver fewer bytes than asked before its end (a pipe, a socket): it is asked again for the
// rest until it delivers none. A host that claims more than asked is not believed.
int32_t readHost(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<HostSource*>(handle);
    int32_t total = 0;
    while (total < count) {
        const int32_t got = source->functions.read(source->user, static_cast<uint8_t*>(buffer) + total, count - total);
        if (got <= 0) break;
        total += std::min(got, count - total);
    }
    return total;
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

void forgetPass(xmplayer_player& handle) {
    freePassScan(&handle.pass);
    handle.passKnown = false;
}

void unloadSong(xmplayer_player& handle) {
    stopSong(handle.player);
    dropCheckpoints(handle.player);  // they belong to the song
    handle.devicePlaying = false;
    handle.paused = false;  // a pause ends with the playback it paused
    handle.player.devicePaused = false;
    handle.player.songAtStart = nullptr;
    handle.song = nullptr;
    releaseModule(handle.module);
    handle.module = nullptr;
    handle.seekingPrepared = false;
    forgetPass(handle);
    std::free(handle.subsongs);
    handle.subsongs = nullptr;
    handle.subsongCount = 0;
    handle.subsong = 0;
    handle.fadeEndsSong = false;
    handle.repeat = -1;  // the song's count: kept for the next song, it would act only once a scan measured it
    handle.player.fadeStartFrame = -1;
    handle.player.fadeEndFrame = -1;
    handle.player.endFrame = -1;
    handle.player.mutedChannels = 0;
    handle.player.startOrder = 0;
    handle.player.startRow = 0;
    handle.originOrder = 0;
    handle.originRow = 0;
}

int32_t startOrderOf(const xmplayer_player& handle) {
    return handle.subsongs && handle.subsong < handle.subsongCount ? handle.subsongs[handle.subsong].start_order : 0;
}

// Device playback, started afresh from `frame` of the pass that starts at (order, row) (paused: silent,
// with the song waiting there). False when the device cannot start; the player is then back to pull
// rendering.
bool playDeviceFrom(xmplayer_player& handle, int32_t order, int32_t row, int64_t frame);

// The pass of the playing sub-song, scanned when first asked for, on a song of its own over the read-only
// module: device playback goes on untouched meanwhile.
int ensurePass(xmplayer_player& handle) {
    if (!handle.song) return XMPLAYER_ERROR_STATE;
    if (handle.passKnown) return XMPLAYER_OK;
    if (!scanPass(handle.module, handle.player.mixRate, startOrderOf(handle), 0, &handle.pass))
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    handle.passKnown = true;
    return XMPLAYER_OK;
}

// During device playback the output controls are heard from the next block the device has not taken.
void renderAgainSoon(xmplayer_player& handle) {
    if (handle.devicePlaying) handle.player.rerenderRequested.store(true, std::memory_order_release);
}

// Where the pull render ends: after the passes the repeat count asks for, or where a fade that ends the
// song is over, whichever comes first.
void updateEndFrame(xmplayer_player& handle) {
    int64_t end = -1;
    if (handle.repeat >= 0 && handle.passKnown) {
        const PassScan& pass = handle.pass;
        const int64_t first = pass.length.frames;
        const int64_t later = pass.loopStartFrame >= 0 ? first - pass.loopStartFrame : first;
        end = first + int64_t{handle.repeat} * later;
    }
    const int64_t fadeEnd = handle.player.fadeEndFrame.load();
    if (handle.fadeEndsSong && fadeEnd >= 0) end = end < 0 ? fadeEnd : std::min(end, fadeEnd);
    handle.player.endFrame = end;
    renderAgainSoon(handle);
}

void endFade(xmplayer_player& handle) {
    handle.player.fadeStartFrame = -1;
    handle.player.fadeEndFrame = -1;
    handle.fadeEndsSong = false;
    updateEndFrame(handle);
}

// Sub-song 0 is the song from order 0; every order that no earlier sub-song plays starts another one.
int findSubsongs(xmplayer_player& handle) {
    if (handle.subsongs) return XMPLAYER_OK;
    const Song* song = handle.song;
    const int32_t orders = playableOrderCount(song);
    auto* found = static_cast<xmplayer_subsong*>(std::calloc(static_cast<size_t>(std::max(orders, 1)), sizeof(xmplayer_subsong)));
    if (!found) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    bool played[MAX_ORDERS] = {};
    int32_t count = 0;
    for (int32_t order = 0; order < std::max(orders, 1); ++order) {
        if (order > 0 && played[order]) continue;
        PassScan scan{};
        if (!scanPass(handle.module, handle.player.mixRate, order, 0, &scan)) {
            std::free(found);
            return XMPLAYER_ERROR_OUT_OF_MEMORY;
        }
        for (int32_t i = 0; i < MAX_ORDERS; ++i) played[i] = played[i] || scan.visitedOrders[i];
        found[count++] = xmplayer_subsong{order, scan.length.frames, scan.length.seconds, scan.length.complete ? 1 : 0};
        freePassScan(&scan);
    }
    handle.subsongs = found;
    handle.subsongCount = count;
    return XMPLAYER_OK;
}

// The start of the block being heard; while paused, the frame the song waits at once the pause is heard.
int64_t heardFrame(const xmplayer_player& handle) {
    if (handle.paused) return shownFrame(handle.player);
    return std::max<int64_t>(shownFrame(handle.player) - handle.player.blockFrames, 0);
}

bool playDeviceFrom(xmplayer_player& handle, int32_t order, int32_t row, int64_t frame) {
    Player& engine = handle.player;
    stopSong(engine);  // the refill thread is gone: the start fields are ours
    engine.startOrder = order;
    engine.startRow = row;
    handle.originOrder = order;
    handle.originRow = row;
    engine.devicePaused = handle.paused.load();
    if (playSong(engine, handle.song, frame)) return true;
    stopSong(engine);
    handle.devicePlaying = false;
    handle.paused = false;
    engine.devicePaused = false;
    beginPullRender(engine, handle.song);
    return false;
}

// Playback goes on from `frame` of the pass that starts at (order, row). The device moves there without
// stopping: its refill thread carries the request out and renders the blocks not yet taken again. A pull
// render seeks.
int moveTo(xmplayer_player& handle, int32_t order, int32_t row, int64_t frame) {
    Player& engine = handle.player;
    handle.originOrder = order;
    handle.originRow = row;
    if (handle.devicePlaying) {
        engine.pendingSeekOrder.store(order, std::memory_order_relaxed);
        engine.pendingSeekRow.store(row, std::memory_order_relaxed);
        engine.pendingSeekFrame.store(frame, std::memory_order_release);
        return XMPLAYER_OK;
    }
    if (!pullRendering(engine) && !beginPullRender(engine, handle.song)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    // From a start: everything afresh, the block in hand included (controls may have changed since).
    if (engine.startOrder != order || engine.startRow != row || frame == 0) restartPull(engine, order, row);
    if (frame > 0) seekPull(engine, frame);
    return XMPLAYER_OK;
}

bool validChannelMask(const xmplayer_player& handle, uint32_t mask) {
    const int32_t channels = activeChannelCount(handle.song);
    return channels >= 32 || (mask >> channels) == 0;
}

// The player plays the module from now on (one more reference), from its start.
int setModule(xmplayer_player& handle, const Module* module) {
    unloadSong(handle);
    retainModule(module);
    handle.module = module;
    startFromModule(handle.playing, *module);
    handle.song = &handle.playing;
    // Every start puts the song back to the module's as loaded.
    handle.player.songAtStart = &module->song;
    if (!beginPullRender(handle.player, handle.song)) {
        unloadSong(handle);
        return XMPLAYER_ERROR_OUT_OF_MEMORY;
    }
    return XMPLAYER_OK;
}

// Reads a module from the stream; null with the reason in *error.
const Module* readFromStream(SongStream& stream, int64_t streamSize, xmplayer_load_error* error, int* result) {
    LoadError failure{};
    const Module* module = readModule(&stream, nullptr, &failure);
    if (module) {
        report(error, noLoadError());
        *result = XMPLAYER_OK;
        return module;
    }
    report(error, toPublic(failure, streamSize));
    *result = failure.code == LOAD_ERROR_OUT_OF_MEMORY ? XMPLAYER_ERROR_OUT_OF_MEMORY : XMPLAYER_ERROR_LOAD;
    return nullptr;
}

// The one-step load: a module of the player's own, replacing the song it had; the song waits at its start
// for pull rendering or device playback.
int loadFromStream(xmplayer_player& handle, SongStream& stream, int64_t streamSize, xmplayer_load_error* error) {
    unloadSong(handle);
    int result = XMPLAYER_OK;
    const Module* module = readFromStream(stream, streamSize, error, &result);
    if (!module) return result;
    result = setModule(handle, module);
    releaseModule(module);  // the player holds it now
    if (result != XMPLAYER_OK)
        report(error, xmplayer_load_error{XMPLAYER_LOAD_OUT_OF_MEMORY, "playback buffers", -1, -1, -1, -1, 0,
                                          streamSize});
    return result;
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
    // Device playback for hosts that steer it: a short device queue, and the ring rendered again when a
    // control changes, so that every control is heard within the queue and a block.
    engine.deviceLatencyMs = DEVICE_LATENCY_MS;
    engine.rerenderOnControl = true;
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
    std::memcpy(info->name, player->module->name, sizeof info->name);
    std::memcpy(info->tracker, player->module->tracker, sizeof info->tracker);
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
    // Measured once and kept; calls on one player do not overlap, so a pull render is not disturbed.
    auto* handle = const_cast<xmplayer_player*>(player);
    const int result = ensurePass(*handle);
    if (result != XMPLAYER_OK) return result;
    const SongLength& found = handle->pass.length;
    *length = xmplayer_song_length{found.frames, found.seconds, found.rows, found.timeMs, found.complete ? 1 : 0,
                                   handle->pass.loopStartFrame};
    return XMPLAYER_OK;
}

XMPLAYER_API int32_t xmplayer_get_subsongs(xmplayer_player* player, xmplayer_subsong* subsongs, int32_t capacity) {
    if (!player || capacity < 0 || (capacity > 0 && !subsongs)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    const int result = findSubsongs(*player);
    if (result != XMPLAYER_OK) return result;
    for (int32_t i = 0; i < player->subsongCount && i < capacity; ++i) subsongs[i] = player->subsongs[i];
    return player->subsongCount;
}

XMPLAYER_API int xmplayer_select_subsong(xmplayer_player* player, int32_t index) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    const int result = findSubsongs(*player);
    if (result != XMPLAYER_OK) return result;
    if (index < 0 || index >= player->subsongCount) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    player->subsong = index;
    player->seekingPrepared = false;
    forgetPass(*player);
    endFade(*player);
    if (player->repeat >= 0) {
        const int scanned = ensurePass(*player);
        if (scanned != XMPLAYER_OK) return scanned;
        updateEndFrame(*player);
    }
    return moveTo(*player, startOrderOf(*player), 0, 0);
}

XMPLAYER_API int32_t xmplayer_get_subsong(const xmplayer_player* player) { return player ? player->subsong : 0; }

XMPLAYER_API int32_t xmplayer_get_row_starts(xmplayer_player* player, xmplayer_row_start* rows, int32_t capacity) {
    if (!player || capacity < 0 || (capacity > 0 && !rows)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const int result = ensurePass(*player);
    if (result != XMPLAYER_OK) return result;
    for (int32_t i = 0; i < player->pass.rowCount && i < capacity; ++i)
        rows[i] = xmplayer_row_start{player->pass.rows[i].order, player->pass.rows[i].row, player->pass.rows[i].frame};
    return player->pass.rowCount;
}

XMPLAYER_API int xmplayer_has_ended(const xmplayer_player* player) {
    if (!player || !player->song) return 0;
    if (!player->devicePlaying) return pullEnded(player->player) ? 1 : 0;
    // On the device: once the frame heard is past the end (what plays on is silence).
    const int64_t end = player->player.endFrame.load();
    return end >= 0 && heardFrame(*player) >= end ? 1 : 0;
}

XMPLAYER_API int32_t xmplayer_get_rendered_row_starts(const xmplayer_player* player, xmplayer_row_start* rows,
                                                      int32_t capacity) {
    if (!player || capacity < 0 || (capacity > 0 && !rows)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song || player->devicePlaying) return 0;
    int32_t count = 0;
    const RowStart* found = pulledRowStarts(player->player, &count);
    for (int32_t i = 0; i < count && i < capacity; ++i)
        rows[i] = xmplayer_row_start{found[i].order, found[i].row, found[i].frame};
    return count;
}

XMPLAYER_API int xmplayer_seek_frame(xmplayer_player* player, int64_t frame) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    const int64_t limit = int64_t{MAX_SEEK_SECONDS} * player->player.mixRate;
    const int64_t end = player->player.endFrame.load();
    if (frame < 0 || frame > limit || (end >= 0 && frame >= end)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return moveTo(*player, player->originOrder, player->originRow, frame);
}

XMPLAYER_API int xmplayer_seek_seconds(xmplayer_player* player, double seconds) {
    if (!player || !(seconds >= 0.0) || seconds > MAX_SEEK_SECONDS) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    return xmplayer_seek_frame(player, static_cast<int64_t>(std::floor(seconds * player->player.mixRate)));
}

XMPLAYER_API int xmplayer_seek_order(xmplayer_player* player, int32_t order, int32_t row) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    if (order < 0 || order >= playableOrderCount(player->song) || row < 0 || row >= orderRows(player->song, order))
        return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const int result = ensurePass(*player);
    if (result != XMPLAYER_OK) return result;
    const RowStart* found = nullptr;
    for (int32_t i = 0; i < player->pass.rowCount && !found; ++i)
        if (player->pass.rows[i].order == order && player->pass.rows[i].row == row) found = &player->pass.rows[i];
    // A row the sub-song plays is sought from the sub-song's start, where its pass was measured; one it
    // never plays starts there afresh.
    const int32_t originOrder = found ? startOrderOf(*player) : order;
    const int32_t originRow = found ? 0 : row;
    return moveTo(*player, originOrder, originRow, found ? found->frame : 0);
}

XMPLAYER_API int xmplayer_prepare_seeking(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    const int result = ensurePass(*player);
    if (result != XMPLAYER_OK) return result;
    if (player->seekingPrepared) return XMPLAYER_OK;
    // The walk runs on a song of its own over the module, on this thread; the render in progress or the
    // device playback goes on untouched and takes the checkpoints up for its next seek.
    Player& engine = player->player;
    const int64_t until = std::min<int64_t>(player->pass.length.frames - 1, int64_t{PREPARED_SECONDS} * engine.mixRate);
    CheckpointList* list = buildCheckpoints(engine, player->module->song, startOrderOf(*player), 0, until);
    if (!list) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    offerCheckpoints(engine, list, player->devicePlaying);
    player->seekingPrepared = true;
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_repeat(xmplayer_player* player, int32_t count) {
    if (!player || count < -1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    if (count >= 0) {
        const int result = ensurePass(*player);
        if (result != XMPLAYER_OK) return result;
    }
    player->repeat = count;
    updateEndFrame(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_gain(xmplayer_player* player, double gain) {
    if (!player || !(gain >= 0.0 && gain <= XMPLAYER_GAIN_MAX)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    player->player.gain = static_cast<float>(gain);
    renderAgainSoon(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_fade_out(xmplayer_player* player, double seconds, int end_song) {
    if (!player || !(seconds >= 0.0 && seconds <= MAX_SEEK_SECONDS)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    Player& engine = player->player;
    // From the next frame heard: the next one handed out, or during device playback the end of the block
    // being heard.
    const int64_t start = player->devicePlaying ? shownFrame(engine) : engine.pullFrame;
    engine.fadeStartFrame = start;
    engine.fadeEndFrame = start + static_cast<int64_t>(std::floor(seconds * engine.mixRate));
    player->fadeEndsSong = end_song != 0;
    updateEndFrame(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_mute_channel(xmplayer_player* player, int32_t channel, int muted) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    if (channel < 0 || channel >= activeChannelCount(player->song)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const uint32_t bit = uint32_t{1} << channel;
    const uint32_t mask = player->player.mutedChannels.load();
    player->player.mutedChannels = muted ? mask | bit : mask & ~bit;
    renderAgainSoon(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_solo_channel(xmplayer_player* player, int32_t channel) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    const int32_t channels = activeChannelCount(player->song);
    if (channel < 0 || channel >= channels) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    const uint32_t all = channels >= 32 ? ~uint32_t{0} : (uint32_t{1} << channels) - 1;
    player->player.mutedChannels = all & ~(uint32_t{1} << channel);
    renderAgainSoon(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_set_muted_channels(xmplayer_player* player, uint32_t mask) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    if (!validChannelMask(*player, mask)) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    player->player.mutedChannels = mask;
    renderAgainSoon(*player);
    return XMPLAYER_OK;
}

XMPLAYER_API uint32_t xmplayer_get_muted_channels(const xmplayer_player* player) {
    return player ? player->player.mutedChannels.load() : 0;
}

XMPLAYER_API int32_t xmplayer_render(xmplayer_player* player, void* buffer, size_t buffer_bytes, int32_t frames) {
    if (!player || !buffer || frames < 1) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (buffer_bytes / frameBytes(*player) < static_cast<size_t>(frames)) return XMPLAYER_ERROR_BUFFER_TOO_SMALL;
    if (!player->song || player->devicePlaying) return XMPLAYER_ERROR_STATE;
    Player& engine = player->player;
    // Set up at load, restart and stop; only a failed allocation there leaves it to be done here.
    if (!pullRendering(engine) && !beginPullRender(engine, player->song)) return XMPLAYER_ERROR_OUT_OF_MEMORY;
    if (player->settings.format == XMPLAYER_FORMAT_F32) return pullFrames(engine, static_cast<float*>(buffer), frames);
    return pullFrames(engine, static_cast<int16_t*>(buffer), frames);
}

XMPLAYER_API int xmplayer_restart(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    endFade(*player);
    return moveTo(*player, startOrderOf(*player), 0, 0);
}

XMPLAYER_API int xmplayer_play(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!threadsAvailable()) return XMPLAYER_ERROR_UNSUPPORTED;
    if (!player->song) return XMPLAYER_ERROR_STATE;
    player->devicePlaying = true;
    player->paused = false;
    return playDeviceFrom(*player, startOrderOf(*player), 0, 0) ? XMPLAYER_OK : XMPLAYER_ERROR_DEVICE;
}

XMPLAYER_API int xmplayer_stop(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->devicePlaying) return XMPLAYER_OK;
    stopSong(player->player);
    player->devicePlaying = false;
    player->paused = false;
    player->player.devicePaused = false;
    // Ready to pull again from the song's start.
    if (player->song) beginPullRender(player->player, player->song);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_is_playing(const xmplayer_player* player) { return player && player->devicePlaying ? 1 : 0; }

XMPLAYER_API int xmplayer_pause(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->devicePlaying) return XMPLAYER_ERROR_STATE;
    if (player->paused) return XMPLAYER_OK;
    // The device plays on: silence from the first block it has not taken, the song waiting there.
    player->paused = true;
    player->player.devicePaused.store(true, std::memory_order_release);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_resume(xmplayer_player* player) {
    if (!player) return XMPLAYER_ERROR_INVALID_ARGUMENT;
    if (!player->devicePlaying) return XMPLAYER_ERROR_STATE;
    if (!player->paused) return XMPLAYER_OK;
    player->paused = false;
    player->player.devicePaused.store(false, std::memory_order_release);
    return XMPLAYER_OK;
}

XMPLAYER_API int xmplayer_is_paused(const xmplayer_player* player) { return player && player->paused ? 1 : 0; }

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
    return selectMixerPath(player->player.mixer, path);
}

}  // namespace xmplayer
