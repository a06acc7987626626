/*
 * sdl_play: plays an XM module through SDL's audio callback, rendering with the xmplayer C interface.
 *
 *   sdl_play [--seconds N] IN.xm
 *
 * SDL asks for 512 frames of 16-bit stereo at 48000 Hz at a time; the callback pulls exactly those from
 * xmplayer_render(). The main thread shows where the music is (order, row and the song's clock from
 * xmplayer_get_position(), redrawn in place) and reads keys: ESC or q quits, and so does the end of the
 * input. On a terminal the keys are read unechoed, one at a time, and the terminal is put back on the way
 * out. --seconds N stops after N seconds of music. SDL_AUDIODRIVER=dummy plays without a sound device.
 * Exit status: 0 done, 1 the module or the audio device cannot be opened, 2 bad arguments.
 */
#define _POSIX_C_SOURCE 200809L
#define SDL_MAIN_HANDLED

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <SDL.h>
#include <xmplayer/xmplayer.h>

#include "sdl_song.h"

#define STATUS_EVERY_MS 100
#define KEY_ESC 27
/* The rest of a key's sequence (arrows, function keys) follows its ESC within this time. */
#define SEQUENCE_WAIT_MS 30

static volatile sig_atomic_t interrupted = 0;
static struct termios saved_terminal;
static int terminal_changed = 0;

static void restore_terminal(void) {
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        terminal_changed = 0;
    }
}

static void on_signal(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

/* On a terminal: unechoed reads of single keys until restore_terminal(). */
static void enter_key_mode(void) {
    struct termios keys;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    keys = saved_terminal;
    keys.c_lflag &= ~(tcflag_t)(ICANON | ECHO); /* ISIG stays: Ctrl-C still interrupts */
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys) == 0) terminal_changed = 1;
}

enum input_state { INPUT_OPEN, INPUT_QUIT, INPUT_NONE };

/* Waits up to timeout_ms for a key and reads what is there: INPUT_QUIT for q, Q, a lone ESC or the end of
 * the input, INPUT_NONE when there is no input to read at all. */
static enum input_state read_keys(int timeout_ms) {
    struct pollfd input;
    unsigned char key;
    ssize_t got;
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    if (poll(&input, 1, timeout_ms) <= 0) return INPUT_OPEN;
    if (input.revents & POLLNVAL) return INPUT_NONE;
    got = read(STDIN_FILENO, &key, 1);
    if (got == 0) return INPUT_QUIT;
    if (got < 0) return (errno == EINTR || errno == EAGAIN) ? INPUT_OPEN : INPUT_QUIT;
    if (key == 'q' || key == 'Q') return INPUT_QUIT;
    if (key != KEY_ESC) return INPUT_OPEN;
    if (poll(&input, 1, SEQUENCE_WAIT_MS) <= 0) return INPUT_QUIT; /* a lone ESC */
    /* A sequence: dropped whole. */
    do {
        got = read(STDIN_FILENO, &key, 1);
        if (got == 0) return INPUT_QUIT;
    } while (got > 0 && poll(&input, 1, 0) > 0);
    return INPUT_OPEN;
}

static void show_position(const xmplayer_player* player) {
    xmplayer_position position;
    if (xmplayer_get_position(player, &position) != XMPLAYER_OK) return;
    printf("order %3d  row %2d  time %7.2f s\r", (int)position.order, (int)position.row,
           position.time_ms / 1000.0);
    fflush(stdout);
}

static int usage(void) {
    fprintf(stderr, "usage: sdl_play [--seconds N] IN.xm\n");
    return 2;
}

int main(int argc, char** argv) {
    const char* path = NULL;
    double seconds = -1.0;
    int64_t frame_limit = -1;
    int arg;
    xmplayer_settings settings;
    xmplayer_player* player = NULL;
    xmplayer_song_info info;
    xmplayer_position position;
    SDL_AudioDeviceID device;
    struct sigaction action;
    enum input_state input = INPUT_OPEN;

    for (arg = 1; arg < argc; ++arg) {
        if (strcmp(argv[arg], "--seconds") == 0 && arg + 1 < argc) {
            char* end;
            seconds = strtod(argv[++arg], &end);
            if (*end != '\0' || !(seconds >= 0.0 && seconds <= 86400.0)) return usage();
        } else if (argv[arg][0] == '-' || path != NULL) {
            return usage();
        } else {
            path = argv[arg];
        }
    }
    if (path == NULL) return usage();
    if (seconds >= 0.0) frame_limit = (int64_t)(seconds * SDL_SONG_RATE);

    xmplayer_default_settings(&settings);
    player = open_song("sdl_play", &settings, path);
    if (player == NULL) return 1;

    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "sdl_play: %s\n", SDL_GetError());
        xmplayer_destroy(player);
        return 1;
    }
    device = open_audio("sdl_play", player);
    if (device == 0) {
        SDL_Quit();
        xmplayer_destroy(player);
        return 1;
    }

    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    enter_key_mode();

    if (xmplayer_get_song_info(player, &info) == XMPLAYER_OK)
        printf("Playing %s: %s (%d channels)\n", path, info.name, (int)info.channels);
    printf("Press ESC or q to quit\n");
    SDL_PauseAudioDevice(device, 0);
    while (!interrupted && input != INPUT_QUIT) {
        if (input == INPUT_OPEN)
            input = read_keys(STATUS_EVERY_MS);
        else
            SDL_Delay(STATUS_EVERY_MS);
        show_position(player);
        if (frame_limit >= 0 && xmplayer_get_position(player, &position) == XMPLAYER_OK &&
            position.frame >= frame_limit)
            break;
    }
    /* Once closed, the device calls the callback no more: the player is ours alone again. */
    SDL_CloseAudioDevice(device);
    show_position(player);
    printf("\n");
    restore_terminal();
    SDL_Quit();
    xmplayer_destroy(player);
    return 0;
}
