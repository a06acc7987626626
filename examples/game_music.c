/*
 * game_music: music that follows a game, played through SDL's audio callback with the xmplayer C interface.
 *
 *   game_music [--cue EFFECT] [--instrument N] [--note N] [--seconds N] IN.xm
 *
 * A small window takes the keys (a game's input would do the same):
 *   0..9     jump to that order when the pattern playing ends (a new section of the music)
 *   a..h     a channel 0..7 in or out: its volume glided to 1 or 0 (layers of the arrangement)
 *   space    a note of the instrument (--instrument, 1 by default; --note, 49 = C-4 by default) on a channel
 *            of its own while the key is held, released on key up as a key off
 *   Escape   quits, as does closing the window or --seconds N of music
 * Cells with the cue effect (--cue, one character 0-9 or A-Z as the patterns show it) are printed as they
 * play, with the jumps taken. The callback pulls 512 frames of 16-bit stereo at 48000 Hz from xmplayer_render()
 * on SDL's audio thread; the controls are called under SDL's lock of the device, since calls on one player
 * must not overlap, and the events are taken without it. SDL_AUDIODRIVER=dummy and SDL_VIDEODRIVER=dummy
 * run it without a sound device or a display. Exit status: 0 done, 1 the module, the audio or the window
 * cannot be opened, 2 bad arguments.
 */
#define SDL_MAIN_HANDLED

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL.h>
#include <xmplayer/xmplayer.h>

#include "sdl_song.h"

#define EXTRA_CHANNELS 4
#define LAYERS 8
#define LAYER_GLIDE_SECONDS 0.25
#define WAIT_MS 10
#define EVENTS_PER_POLL 64
#define DEFAULT_NOTE 49 /* C-4 */

struct game {
    xmplayer_player* player;
    SDL_AudioDeviceID device;
    int layer_on[LAYERS];
    int32_t held_note; /* the id of the note space plays, 0 while it is up */
    int32_t instrument;
    int32_t note;
};

static void report(const char* what, int result) {
    if (result != XMPLAYER_OK) printf("%s: %s\n", what, xmplayer_result_text(result));
}

static void queue_section(struct game* game, int32_t order) {
    int result;
    SDL_LockAudioDevice(game->device);
    result = xmplayer_queue_jump(game->player, order, 0, XMPLAYER_JUMP_PATTERN_END);
    SDL_UnlockAudioDevice(game->device);
    if (result == XMPLAYER_OK)
        printf("order %d queued for the pattern's end\n", (int)order);
    else
        report("queue a jump", result);
}

static void toggle_layer(struct game* game, int channel) {
    int result;
    int on = !game->layer_on[channel];
    SDL_LockAudioDevice(game->device);
    result = xmplayer_fade_channels(game->player, 1u << channel, on ? 1.0 : 0.0, LAYER_GLIDE_SECONDS);
    SDL_UnlockAudioDevice(game->device);
    if (result != XMPLAYER_OK) {
        report("channel layer", result);
        return;
    }
    game->layer_on[channel] = on;
    printf("channel %d %s\n", channel, on ? "in" : "out");
}

static void press_note(struct game* game) {
    int result;
    SDL_LockAudioDevice(game->device);
    result = xmplayer_play_note(game->player, game->instrument, game->note, 1.0, 0.0, &game->held_note);
    SDL_UnlockAudioDevice(game->device);
    if (result != XMPLAYER_OK) {
        game->held_note = 0;
        report("play a note", result);
    }
}

static void release_note(struct game* game) {
    if (game->held_note == 0) return;
    SDL_LockAudioDevice(game->device);
    xmplayer_release_note(game->player, game->held_note);
    SDL_UnlockAudioDevice(game->device);
    game->held_note = 0;
}

/* Returns 0 when the key quits. */
static int on_key(struct game* game, const SDL_KeyboardEvent* key) {
    SDL_Keycode code = key->keysym.sym;
    if (key->type == SDL_KEYUP) {
        if (code == SDLK_SPACE) release_note(game);
        return 1;
    }
    if (key->repeat) return 1;
    if (code == SDLK_ESCAPE) return 0;
    if (code >= SDLK_0 && code <= SDLK_9) queue_section(game, (int32_t)(code - SDLK_0));
    if (code >= SDLK_a && code < SDLK_a + LAYERS) toggle_layer(game, (int)(code - SDLK_a));
    if (code == SDLK_SPACE && game->held_note == 0) press_note(game);
    return 1;
}

/* The jumps and cues rendered since the last call: with a callback of 512 frames they are heard within
 * about 11 ms of being rendered. */
static void print_events(xmplayer_player* player) {
    xmplayer_event events[EVENTS_PER_POLL];
    int32_t count, i;
    do {
        count = xmplayer_poll_events(player, events, EVENTS_PER_POLL);
        for (i = 0; i < count; ++i) {
            const xmplayer_event* event = &events[i];
            double seconds = (double)event->frame / SDL_SONG_RATE;
            if (event->type == XMPLAYER_EVENT_CUE)
                printf("%8.3f s  cue: order %d row %d channel %d param %02X\n", seconds, (int)event->order,
                       (int)event->row, (int)event->channel, (unsigned)event->param);
            else if (event->type == XMPLAYER_EVENT_JUMP)
                printf("%8.3f s  jump to order %d row %d\n", seconds, (int)event->order, (int)event->row);
            else if (event->type == XMPLAYER_EVENT_END)
                printf("%8.3f s  the song has ended\n", seconds);
        }
    } while (count == EVENTS_PER_POLL);
}

/* One character as the patterns show an effect: 0-9 then A-Z (or a-z), 0..35. */
static int effect_number(const char* text) {
    char c = text[0];
    if (text[0] == '\0' || text[1] != '\0') return -1;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

/* A whole number low..high from the whole argument, or -1. */
static long whole_number(const char* text, long low, long high) {
    char* end;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return -1;
    return value;
}

static int usage(void) {
    fprintf(stderr, "usage: game_music [--cue EFFECT] [--instrument N] [--note 1..96] [--seconds N] IN.xm\n");
    return 2;
}

/* Plays until Escape, the window's close or `frame_limit` frames (when not negative). */
static void run(struct game* game, int64_t frame_limit) {
    SDL_Event event;
    xmplayer_position position;
    for (;;) {
        while (SDL_WaitEventTimeout(&event, WAIT_MS)) {
            if (event.type == SDL_QUIT) return;
            if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !on_key(game, &event.key)) return;
        }
        print_events(game->player);
        fflush(stdout);
        if (frame_limit >= 0 && xmplayer_get_position(game->player, &position) == XMPLAYER_OK &&
            position.frame >= frame_limit)
            return;
        if (xmplayer_has_ended(game->player) == 1) return;
    }
}

int main(int argc, char** argv) {
    const char* path = NULL;
    double seconds = -1.0;
    int cue = XMPLAYER_CUE_NONE;
    struct game game;
    int arg, i;
    xmplayer_settings settings;
    SDL_Window* window;

    memset(&game, 0, sizeof game);
    game.instrument = 1;
    game.note = DEFAULT_NOTE;
    for (i = 0; i < LAYERS; ++i) game.layer_on[i] = 1;
    for (arg = 1; arg < argc; ++arg) {
        const char* option = argv[arg];
        if (option[0] != '-') {
            if (path != NULL) return usage();
            path = option;
        } else if (arg + 1 >= argc) {
            return usage();
        } else if (strcmp(option, "--cue") == 0) {
            if ((cue = effect_number(argv[++arg])) < 0) return usage();
        } else if (strcmp(option, "--instrument") == 0) {
            if ((game.instrument = (int32_t)whole_number(argv[++arg], 1, 255)) < 0) return usage();
        } else if (strcmp(option, "--note") == 0) {
            if ((game.note = (int32_t)whole_number(argv[++arg], 1, 96)) < 0) return usage();
        } else if (strcmp(option, "--seconds") == 0) {
            char* end;
            seconds = strtod(argv[++arg], &end);
            if (*end != '\0' || !(seconds >= 0.0 && seconds <= 86400.0)) return usage();
        } else {
            return usage();
        }
    }
    if (path == NULL) return usage();

    xmplayer_default_settings(&settings);
    settings.extra_channels = EXTRA_CHANNELS;
    settings.cue_effect = cue;
    game.player = open_song("game_music", &settings, path);
    if (game.player == NULL) return 1;

    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "game_music: %s\n", SDL_GetError());
        xmplayer_destroy(game.player);
        return 1;
    }
    /* The keys come to a window: a terminal tells no key's release. */
    window = SDL_CreateWindow("game_music: 0-9 sections, a-h layers, space a note, Escape quits",
                              SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 120, 0);
    if (window == NULL) fprintf(stderr, "game_music: cannot open a window: %s\n", SDL_GetError());
    game.device = window ? open_audio("game_music", game.player) : 0;
    if (game.device == 0) {
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        xmplayer_destroy(game.player);
        return 1;
    }

    printf("Playing %s: 0-9 sections, a-h layers, space a note of instrument %d, Escape quits\n", path,
           (int)game.instrument);
    SDL_PauseAudioDevice(game.device, 0);
    run(&game, seconds >= 0.0 ? (int64_t)(seconds * SDL_SONG_RATE) : -1);
    /* Once closed, the device calls the callback no more: the player is ours alone again. */
    SDL_CloseAudioDevice(game.device);
    print_events(game.player);
    SDL_DestroyWindow(window);
    SDL_Quit();
    xmplayer_destroy(game.player);
    return 0;
}
