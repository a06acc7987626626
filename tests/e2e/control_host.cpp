/* A host that plays a module on the system's audio device through the library and steers it, for the
 * control latency measurements (control_latency.py). Each control is printed as it is made:
 *   EVENT HEARD_FRAME SECONDS
 * HEARD_FRAME is the end of the block being heard when the call was made (the frame the position reports:
 * the sound at the call lies less than a block before it), SECONDS the monotonic clock. After three seconds
 * of music the first queries that measure the song (sub-songs, length, row starts, the preparation for
 * seeking), between the events query and queried, which must not disturb the sound; then, a second apart:
 * gain 0, gain 1, mute of every channel, unmute, pause, resume, seek to SEEK_SECONDS, a jump queued for the
 * end of the row heard (to the song's first row), stop. Before the stop the frame the jump was heard at,
 * from its event, as `jumped FRAME 0`.
 *
 *   control_host SONG.xm
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <xmplayer/xmplayer.h>

namespace {

constexpr double SEEK_SECONDS = 30;

double now_seconds(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void wait_seconds(double seconds) {
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
}

void report(xmplayer_player* player, const char* event) {
    xmplayer_position position;
    xmplayer_get_position(player, &position);
    printf("%s %lld %.6f\n", event, static_cast<long long>(position.frame), now_seconds());
    fflush(stdout);
}

int check(int result, const char* call) {
    if (result != XMPLAYER_OK) {
        fprintf(stderr, "control_host: %s: %s\n", call, xmplayer_result_text(result));
        exit(1);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    xmplayer_player* player = nullptr;
    xmplayer_song_info info;
    if (argc != 2) {
        fprintf(stderr, "usage: control_host SONG.xm\n");
        return 2;
    }
    check(xmplayer_create(nullptr, &player), "create");
    check(xmplayer_load_path(player, argv[1], nullptr), "load");
    check(xmplayer_get_song_info(player, &info), "song info");
    check(xmplayer_play(player), "play");
    wait_seconds(3.0);
    report(player, "query");
    xmplayer_subsong subsongs[16];
    xmplayer_song_length length;
    xmplayer_row_start rows[16];
    if (xmplayer_get_subsongs(player, subsongs, 16) < 1) check(XMPLAYER_ERROR_STATE, "sub-songs");
    check(xmplayer_get_song_length(player, &length), "length");
    if (xmplayer_get_row_starts(player, rows, 16) < 1) check(XMPLAYER_ERROR_STATE, "row starts");
    check(xmplayer_prepare_seeking(player), "prepare seeking");
    report(player, "queried");
    wait_seconds(1.0);
    report(player, "gain0");
    check(xmplayer_set_gain(player, 0.0), "gain 0");
    wait_seconds(1.0);
    report(player, "gain1");
    check(xmplayer_set_gain(player, 1.0), "gain 1");
    wait_seconds(1.0);
    report(player, "mute");
    check(xmplayer_set_muted_channels(player, static_cast<uint32_t>((1ull << info.channels) - 1)), "mute");
    wait_seconds(1.0);
    report(player, "unmute");
    check(xmplayer_set_muted_channels(player, 0), "unmute");
    wait_seconds(1.0);
    report(player, "pause");
    check(xmplayer_pause(player), "pause");
    wait_seconds(1.0);
    report(player, "resume");
    check(xmplayer_resume(player), "resume");
    wait_seconds(1.0);
    report(player, "seek");
    check(xmplayer_seek_seconds(player, SEEK_SECONDS), "seek");
    wait_seconds(1.5);
    report(player, "jump");
    check(xmplayer_queue_jump(player, 0, 0, XMPLAYER_JUMP_NEXT_ROW), "queue jump");
    wait_seconds(1.0);
    xmplayer_event events[64];
    for (int32_t count; (count = xmplayer_poll_events(player, events, 64)) > 0;)
        for (int32_t i = 0; i < count; ++i)
            if (events[i].type == XMPLAYER_EVENT_JUMP) printf("jumped %lld 0\n", static_cast<long long>(events[i].frame));
    report(player, "stop");
    check(xmplayer_stop(player), "stop");
    xmplayer_destroy(player);
    return 0;
}
