// A host program whose own globals have names the replay library's internals could also use: a mixing
// rate, a sleep function, a Song record and functions over it. Linked with the static library, every one
// of them must stay the host's: a duplicate definition fails the link, and one that the linker merges
// silently shows here as a wrong value.
//
//   cxx_host SONG.xm     renders a second of the song and checks the host's own state; exit 0 when all
//                        is well
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <xmplayer/xmplayer.h>

int mixRate = 22050;
int sleepCalls = 0;
uint32_t sleptMs = 0;

void sleepMs(uint32_t milliseconds) {
    ++sleepCalls;
    sleptMs += milliseconds;
}

struct Song {
    std::string title;
    std::vector<int> notes;
    int tempo = 125;
};

bool playSong(Song* song) {
    song->notes.push_back(mixRate);
    return true;
}

bool freeSong(Song* song) {
    song->notes.clear();
    song->title.clear();
    return true;
}

int32_t getTime(Song* song) { return static_cast<int32_t>(song->notes.size()) * 1000; }

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "cxx_host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: cxx_host SONG.xm");

    Song own{"the host's own song", {}, 140};
    playSong(&own);
    sleepMs(1);

    xmplayer_player* player = nullptr;
    if (xmplayer_create(nullptr, &player) != XMPLAYER_OK) return fail("xmplayer_create failed");
    xmplayer_load_error error;
    if (xmplayer_load_path(player, argv[1], &error) != XMPLAYER_OK) return fail("xmplayer_load_path failed");
    std::vector<int16_t> pcm(2 * XMPLAYER_RATE_DEFAULT);
    int32_t frames = xmplayer_render(player, pcm.data(), pcm.size() * sizeof pcm[0], XMPLAYER_RATE_DEFAULT);
    bool sound = false;
    for (int16_t sample : pcm) sound = sound || sample != 0;
    xmplayer_position position;
    int positionResult = xmplayer_get_position(player, &position);
    xmplayer_destroy(player);

    if (frames != XMPLAYER_RATE_DEFAULT) return fail("xmplayer_render did not render the frames asked for");
    if (!sound) return fail("a second of the song rendered silent");
    if (positionResult != XMPLAYER_OK || position.frame <= 0) return fail("no position after rendering");
    // The library ran at its own rate and slept, if ever, in its own functions.
    if (mixRate != 22050) return fail("the host's mixRate was changed by the library");
    if (sleepCalls != 1 || sleptMs != 1) return fail("the host's sleepMs was called by the library");
    if (own.notes.size() != 1 || own.notes[0] != 22050 || own.tempo != 140 || getTime(&own) != 1000)
        return fail("the host's Song was changed by the library");
    freeSong(&own);
    if (!own.title.empty()) return fail("the host's freeSong did not run");
    std::printf("cxx_host: the library rendered %d frames; the host's names stayed its own\n", frames);
    return 0;
}
