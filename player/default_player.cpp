// The global interface of player.h: one default player behind the functions that take a song or nothing.
// The song argument only says which song to start; the queries report whatever the player plays.
#include "player/channel_levels.h"
#include "player/output.h"
#include "player/player_record.h"
#include "player/song_length.h"
#include "player/stream.h"

namespace xmplayer {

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

bool beginRender(Song* song) { return beginRender(defaultPlayer(), song); }

int32_t renderFrameRate() { return defaultPlayer().mixRate; }

int32_t renderBlockFrames() { return blockFramesAt(defaultPlayer().mixRate); }

bool renderNextBlock(int16_t* pcm, PositionRecord* record) { return renderNextBlock(defaultPlayer(), pcm, record); }

int32_t renderSong(Song* song, int16_t* pcm, int32_t frames, PositionRecord* records, int32_t recordCapacity) {
    return renderSong(defaultPlayer(), song, pcm, frames, records, recordCapacity);
}

bool getSongLength(Song* song, SongLength* length) {
    // The song's playback fields belong to the renderer while anything renders.
    if (defaultPlayer().song) return false;
    return measureSongLength(song, defaultPlayer().mixRate, length);
}

int32_t getChannelLevels(Song* song, uint16_t* levels, int32_t capacity) {
    if (!song) return 0;
    return shownChannelLevels(defaultPlayer(), levels, capacity);
}

}  // namespace xmplayer
