/*
 * render: writes the music of an XM module to a file of raw PCM through the xmplayer C interface.
 *
 *   render IN.xm OUT.raw SECONDS [RATE [CHUNK]]
 *
 * OUT.raw gets SECONDS of the song from its start (a decimal number; the frames are rounded to the
 * nearest) as headerless little-endian signed 16-bit stereo at RATE frames per second (44100), pulled
 * from the library CHUNK frames per xmplayer_render() call (4096). OUT.raw "-" is standard output.
 * Exit status: 0 done, 1 the module cannot be loaded or the output not written, 2 bad arguments.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xmplayer/xmplayer.h>

#define DEFAULT_CHUNK 4096
#define MAX_CHUNK (1 << 20)
#define MAX_SECONDS 86400.0

static int usage(void) {
    fprintf(stderr, "usage: render IN.xm OUT.raw SECONDS [RATE [CHUNK]]\n"
                    "  RATE %d..%d (default %d), CHUNK 1..%d frames per call (default %d)\n",
            XMPLAYER_RATE_MIN, XMPLAYER_RATE_MAX, XMPLAYER_RATE_DEFAULT, MAX_CHUNK, DEFAULT_CHUNK);
    return 2;
}

/* A whole decimal integer in [low, high]. */
static int parse_int(const char* text, long low, long high, long* value) {
    char* end;
    errno = 0;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

/* Prints why the load failed, in the library's words. */
static void report_load_error(const char* path, int result, const xmplayer_load_error* error) {
    char text[256];
    char* message = text;
    size_t length;
    if (result != XMPLAYER_ERROR_LOAD) {
        fprintf(stderr, "render: %s: %s\n", path, xmplayer_result_text(result));
        return;
    }
    length = xmplayer_error_message(error, text, sizeof text);
    if (length >= sizeof text) {
        message = malloc(length + 1);
        if (message != NULL)
            xmplayer_error_message(error, message, length + 1);
        else
            message = text; /* the message cut short */
    }
    fprintf(stderr, "render: %s: %s\n", path, message);
    if (message != text) free(message);
}

int main(int argc, char** argv) {
    const char* in_path;
    const char* out_path;
    double seconds;
    char* end;
    long rate = XMPLAYER_RATE_DEFAULT;
    long chunk = DEFAULT_CHUNK;
    long long frames_left;
    xmplayer_settings settings;
    xmplayer_player* player = NULL;
    xmplayer_load_error load_error;
    int16_t* pcm = NULL;
    unsigned char* bytes = NULL;
    FILE* out = NULL;
    int status = 1;
    int result;

    if (argc < 4 || argc > 6) return usage();
    in_path = argv[1];
    out_path = argv[2];
    errno = 0;
    seconds = strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || errno != 0 || !(seconds >= 0.0 && seconds <= MAX_SECONDS))
        return usage();
    if (argc > 4 && !parse_int(argv[4], XMPLAYER_RATE_MIN, XMPLAYER_RATE_MAX, &rate)) return usage();
    if (argc > 5 && !parse_int(argv[5], 1, MAX_CHUNK, &chunk)) return usage();
    frames_left = (long long)(seconds * (double)rate + 0.5);

    xmplayer_default_settings(&settings);
    settings.rate = (int32_t)rate;
    settings.format = XMPLAYER_FORMAT_S16;
    settings.stereo = XMPLAYER_STEREO_NORMAL;
    result = xmplayer_create(&settings, &player);
    if (result != XMPLAYER_OK) {
        fprintf(stderr, "render: cannot create a player: %s\n", xmplayer_result_text(result));
        return 1;
    }
    result = xmplayer_load_path(player, in_path, &load_error);
    if (result != XMPLAYER_OK) {
        report_load_error(in_path, result, &load_error);
        goto done;
    }

    pcm = malloc((size_t)chunk * 2 * sizeof *pcm);
    bytes = malloc((size_t)chunk * 4);
    if (pcm == NULL || bytes == NULL) {
        fprintf(stderr, "render: out of memory\n");
        goto done;
    }
    out = strcmp(out_path, "-") == 0 ? stdout : fopen(out_path, "wb");
    if (out == NULL) {
        fprintf(stderr, "render: %s: %s\n", out_path, strerror(errno));
        goto done;
    }

    while (frames_left > 0) {
        int32_t want = frames_left < chunk ? (int32_t)frames_left : (int32_t)chunk;
        int32_t got = xmplayer_render(player, pcm, (size_t)chunk * 2 * sizeof *pcm, want);
        int32_t i;
        if (got < 0) {
            fprintf(stderr, "render: %s\n", xmplayer_result_text(got));
            goto done;
        }
        /* The library writes the host's byte order; the file is little-endian everywhere. */
        for (i = 0; i < got * 2; ++i) {
            uint16_t sample = (uint16_t)pcm[i];
            bytes[2 * i] = (unsigned char)(sample & 0xFF);
            bytes[2 * i + 1] = (unsigned char)(sample >> 8);
        }
        if (fwrite(bytes, 4, (size_t)got, out) != (size_t)got) {
            fprintf(stderr, "render: %s: %s\n", out_path, strerror(errno));
            goto done;
        }
        frames_left -= got;
    }
    if (fflush(out) != 0) {
        fprintf(stderr, "render: %s: %s\n", out_path, strerror(errno));
        goto done;
    }
    status = 0;

done:
    if (out != NULL && out != stdout && fclose(out) != 0 && status == 0) {
        fprintf(stderr, "render: %s: %s\n", out_path, strerror(errno));
        status = 1;
    }
    free(bytes);
    free(pcm);
    xmplayer_destroy(player);
    return status;
}
