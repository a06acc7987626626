/*
 * sdl_song.h: what the SDL examples share: a player playing a module file, and SDL's audio device pulling
 * its frames from the audio callback (16-bit stereo at SDL_SONG_RATE, SDL_SONG_CALLBACK_FRAMES a call).
 * Failures are printed as "PROGRAM: ..." on standard error.
 */
#ifndef XMPLAYER_EXAMPLES_SDL_SONG_H
#define XMPLAYER_EXAMPLES_SDL_SONG_H

#include <stdio.h>
#include <string.h>

#include <SDL.h>
#include <xmplayer/xmplayer.h>

#define SDL_SONG_RATE 48000
#define SDL_SONG_CALLBACK_FRAMES 512

/* A player with `settings` (rate and format set here) playing the module at `path`; null on failure. */
static xmplayer_player* open_song(const char* program, xmplayer_settings* settings, const char* path) {
    xmplayer_player* player = NULL;
    xmplayer_load_error load_error;
    char message[512];
    int result;
    settings->rate = SDL_SONG_RATE;
    settings->format = XMPLAYER_FORMAT_S16;
    result = xmplayer_create(settings, &player);
    if (result != XMPLAYER_OK) {
        fprintf(stderr, "%s: cannot create a player: %s\n", program, xmplayer_result_text(result));
        return NULL;
    }
    result = xmplayer_load_path(player, path, &load_error);
    if (result == XMPLAYER_OK) return player;
    if (result == XMPLAYER_ERROR_LOAD)
        xmplayer_error_message(&load_error, message, sizeof message);
    else
        snprintf(message, sizeof message, "%s", xmplayer_result_text(result));
    fprintf(stderr, "%s: %s: %s\n", program, path, message);
    xmplayer_destroy(player);
    return NULL;
}

/* SDL's audio thread: the next frames of the song, exactly as many as SDL asks for. */
static void SDLCALL fill_audio(void* user, Uint8* stream, int length) {
    xmplayer_player* player = user;
    if (xmplayer_render(player, stream, (size_t)length, length / 4) < 0) memset(stream, 0, (size_t)length);
}

/* The default device, paused, its callback rendering the player; 0 on failure. */
static SDL_AudioDeviceID open_audio(const char* program, xmplayer_player* player) {
    SDL_AudioSpec wanted, obtained;
    SDL_AudioDeviceID device;
    SDL_zero(wanted);
    wanted.freq = SDL_SONG_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = SDL_SONG_CALLBACK_FRAMES;
    wanted.callback = fill_audio;
    wanted.userdata = player;
    /* No changes allowed: SDL converts for the device if it has to, and the callback keeps this format. */
    device = SDL_OpenAudioDevice(NULL, 0, &wanted, &obtained, 0);
    if (device == 0) fprintf(stderr, "%s: cannot open the audio device: %s\n", program, SDL_GetError());
    return device;
}

#endif
