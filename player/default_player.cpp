// The global interface of player.h and all the state it keeps for the process: the host's table of stream
// functions, one default player behind the functions that take a song or nothing, and the record of the
// last load. The song argument only says which song to start; the queries report
// whatever the player plays. A song of this interface owns its module alone, and what playing changes in
// it (the global volume's slide memory, E5x's finetunes) carries over from one playback to the next.
#include <cstdlib>

#include "player/block_renderer.h"
#include "player/channel_levels.h"
#include "player/device_playback.h"
#include "player/mixer.h"
#include "player/module.h"
#include "player/offline_render.h"
#include "player/player_record.h"
#include "player/song_length.h"
#include "player/stream.h"
#include "player/xm_reader.h"

namespace xmplayer {

namespace {

// The host's five stream functions: all set or all null, never a partial table.
StreamCallbacks streamCallbacks{};

// Why the last loadSong failed (getLoadError).
LoadError lastLoadError{LOAD_ERROR_NONE, "", -1, -1, -1, -1, 0};

// Ends whatever the default player plays, waiting for the refill thread to leave the block it is in.
void stopDefaultPlayback() {
    while (defaultPlayer().mixing.load()) {
    }
    stopSong(defaultPlayer());
}

}  // namespace

void setStreamCallbacks(StreamOpenFunction open, StreamCloseFunction close, StreamReadFunction read,
                        StreamSeekFunction seek, StreamTellFunction tell) {
    if (open && close && read && seek && tell)
        streamCallbacks = StreamCallbacks{open, close, read, seek, tell};
    else
        streamCallbacks = StreamCallbacks{};
}

bool streamCallbacksInstalled() {
    return streamCallbacks.open && streamCallbacks.close && streamCallbacks.read && streamCallbacks.seek &&
           streamCallbacks.tell;
}

SongStream* streamOpen(const char* name) {
    if (!streamCallbacks.open) return nullptr;
    auto* stream = static_cast<SongStream*>(calloc(1, sizeof(SongStream)));
    if (!stream) return nullptr;
    stream->callbacks = &streamCallbacks;
    stream->handle = streamCallbacks.open(name);
    if (!stream->handle) {
        free(stream);
        return nullptr;
    }
    return stream;
}

Player& defaultPlayer() {
    // In static storage, set up on first use; it allocates nothing until a song plays.
    static Player player;
    static const bool ready = (initPlayer(player), true);
    (void)ready;
    return player;
}

bool playSong(Song* song) {
    if (!song) return false;
    stopSong(defaultPlayer());
    if (!streamCallbacksInstalled()) return false;
    return playSong(defaultPlayer(), song);
}

bool stopSong(Song* song) {
    if (!song) return false;
    return stopSong(defaultPlayer());
}

int32_t getOrder(Song* song) { return song ? shownPosition(defaultPlayer()).order : 0; }
int32_t getRow(Song* song) { return song ? shownPosition(defaultPlayer()).row : 0; }
int32_t getTime(Song* song) { return song ? shownPosition(defaultPlayer()).timeMs : 0; }

bool selectAudioDevice(int32_t device) {
    if (device != AUDIO_DEVICE_DEFAULT && device != AUDIO_DEVICE_SYSTEM && device != AUDIO_DEVICE_NULL) return false;
    static_assert(AUDIO_DEVICE_DEFAULT == AUDIO_BACKEND_DEFAULT && AUDIO_DEVICE_SYSTEM == AUDIO_BACKEND_SYSTEM &&
                  AUDIO_DEVICE_NULL == AUDIO_BACKEND_NULL);
    defaultPlayer().audioBackend = device;
    return true;
}

void setNullAudioClock(NullAudioClockFunction nanoseconds) { audioSetNullClock(nanoseconds); }

uint64_t refillThreadCpuTimeNs() { return refillThreadCpuTimeNs(defaultPlayer()); }

bool selectMixerPath(MixerPath path) { return selectMixerPath(defaultPlayer().mixer, path); }

MixerPath selectedMixerPath() { return selectedMixerPath(defaultPlayer().mixer); }

void selectInterpolation(Interpolation interpolation) {
    Player& player = defaultPlayer();
    prepareInterpolation(interpolation);
    player.interpolation.store(interpolation, std::memory_order_relaxed);
    player.mixer.interpolation = interpolation;
}

bool beginRender(Song* song) { return beginRender(defaultPlayer(), song); }

int32_t renderFrameRate() { return defaultPlayer().mixRate; }

int32_t renderBlockFrames() { return blockFramesAt(defaultPlayer().mixRate); }

bool renderNextBlock(int16_t* pcm, PositionRecord* record) { return renderNextBlock(defaultPlayer(), pcm, record); }

int32_t renderSong(Song* song, int16_t* pcm, int32_t frames, PositionRecord* records, int32_t recordCapacity) {
    return renderSong(defaultPlayer(), song, pcm, frames, records, recordCapacity);
}

bool getSongLength(Song* song, SongLength* length) {
    // Refused while anything plays or renders, as it always was, though the pass no longer touches the song.
    if (!song || defaultPlayer().song) return false;
    return measureSongLength(song->module, defaultPlayer().mixRate, length);
}

int32_t getChannelLevels(Song* song, uint16_t* levels, int32_t capacity) {
    if (!song) return 0;
    return shownChannelLevels(defaultPlayer(), levels, capacity);
}


Song* loadSong(const char* name, SampleLoadCallback sampleLoadCallback) {
    lastLoadError = LoadError{LOAD_ERROR_NONE, "", -1, -1, -1, -1, 0};
    if (!streamCallbacksInstalled()) {
        lastLoadError = LoadError{LOAD_ERROR_NO_STREAM, "stream functions", -1, -1, -1, -1, 0};
        return nullptr;
    }
    auto* song = static_cast<Song*>(calloc(1, sizeof(Song)));
    if (!song) {
        lastLoadError = LoadError{LOAD_ERROR_OUT_OF_MEMORY, "song record", -1, -1, -1, -1, sizeof(Song)};
        return nullptr;
    }
    SongStream* stream = streamOpen(name);
    if (!stream) {
        free(song);
        lastLoadError = LoadError{LOAD_ERROR_OPEN, "stream", -1, -1, -1, -1, 0};
        return nullptr;
    }
    const Module* module = readModule(stream, sampleLoadCallback, &lastLoadError);
    streamClose(stream);
    if (module) {
        startFromModule(*song, *module);
        return song;
    }
    // A failed load ends whatever plays, as releasing a song does.
    free(song);
    stopDefaultPlayback();
    return nullptr;
}

bool freeSong(Song* song) {
    if (!song) return false;
    stopDefaultPlayback();
    releaseModule(song->module);
    free(song);
    return true;
}

LoadError getLoadError() { return lastLoadError; }

}  // namespace xmplayer
