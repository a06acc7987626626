/**
 * \mainpage xmplayer: sample-exact replay of XM modules, as a C library
 *
 * A module (xmplayer_module) is a loaded XM file: patterns, instruments and samples, read-only once loaded
 * and shared by reference. A player (xmplayer_player) plays one module: it holds the song's position, the
 * engine's channels and voices, its settings, its buffers, and optionally a thread and an audio device.
 * Create as many players as you like, on as many threads; players of one module share its data and
 * nothing else. xmplayer_load_memory() and its kin load a module of the player's own in one step.
 *
 * Two ways to get sound out of a player:
 *  - pull rendering: xmplayer_render() writes any number of frames at the player's rate into your buffer,
 *    from your own audio callback or to a file. No thread, no device, no allocation, no lock.
 *  - device playback: xmplayer_play() opens the system's audio output and keeps it fed from a thread of
 *    the library's own; xmplayer_get_position() tells where the music you hear is.
 *
 * \section threads Thread contract
 *  - Separate players are independent: any number of them may load, render or play on separate threads
 *    at the same time, also when they play one module.
 *  - A module may be loaded, queried, retained and released from any thread; it stays alive until its
 *    last reference (the loader's and each player's that plays it) is released.
 *  - Calls on one player must not overlap (one thread at a time, or the host's own lock), with two kinds
 *    of exception: xmplayer_get_position(), xmplayer_get_channel_levels() and xmplayer_get_channel_states()
 *    may be called from any thread at any time, also while another thread renders or plays on the player
 *    (they read what the last rendered block reached); xmplayer_stop() may be called from another thread
 *    than the one that started playback, but not while a call other than those queries runs on the player.
 *    It waits until the library's thread has ended, a few milliseconds at most.
 *  - xmplayer_render() never blocks, allocates or calls into the system.
 *  - Queries that measure the song (length, sub-songs, row starts) and xmplayer_prepare_seeking() run on the
 *    calling thread on a song of their own: device playback goes on untouched meanwhile.
 *  - Loading reads only through the functions given to it and never touches another player.
 *
 * Each call's own rule is its "Threads" paragraph in this reference.
 *
 * \section output Output
 * Interleaved stereo frames (left, right), either signed 16-bit in the host's byte order or 32-bit
 * float on a scale of 1.0 = 32768 in 16-bit terms (floats are not limited to -1..1; 16-bit output is).
 *
 * \section errors Errors
 * Every call checks its arguments and returns XMPLAYER_OK or a negative xmplayer_result; nothing is
 * printed. xmplayer_result_text() and xmplayer_error_message() give the words.
 *
 * \section records Records that grow
 * Later versions may add fields at the end of a record. The settings record carries its
 * size. Every record the library fills (or reads, for xmplayer_error_message) goes through a call that
 * takes the caller's size of it: the exported functions end in _sized, and the names without it are inline
 * functions of this header that pass sizeof of the record it declares. A program built against this header
 * keeps working with a later library, which fills only what the program knows; a program built against a
 * later header gets the fields this library knows and zeros beyond them. Bindings that call the exported
 * functions directly pass the sizes themselves.
 */
#ifndef XMPLAYER_XMPLAYER_H
#define XMPLAYER_XMPLAYER_H

/** \file
 * The C interface of xmplayer: the one header to include. The reference reads by topic (the modules).
 */

#include <stddef.h>
#include <stdint.h>

/* XMPLAYER_VERSION_MAJOR, _MINOR, _PATCH and XMPLAYER_VERSION_STRING ("1.0.0"), written by the build. */
#include <xmplayer/xmplayer_version.h>
/** \ingroup version
 * The version as one number: major * 10000 + minor * 100 + patch. */
#define XMPLAYER_VERSION (XMPLAYER_VERSION_MAJOR * 10000 + XMPLAYER_VERSION_MINOR * 100 + XMPLAYER_VERSION_PATCH)

/** \def XMPLAYER_API
 * Marks the library's exported functions: exported when the shared library is built
 * (XMPLAYER_SHARED_BUILD), imported by its users on Windows (XMPLAYER_SHARED), default visibility under GCC
 * and clang. */
#if defined(_WIN32) && defined(XMPLAYER_SHARED_BUILD)
#define XMPLAYER_API __declspec(dllexport)
#elif defined(_WIN32) && defined(XMPLAYER_SHARED)
#define XMPLAYER_API __declspec(dllimport)
#elif defined(__GNUC__)
#define XMPLAYER_API __attribute__((visibility("default")))
#else
#define XMPLAYER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** \defgroup results Results
 * What every call returns: XMPLAYER_OK or a negative result, and the result in words.
 * \{ */

/** The result of a call: XMPLAYER_OK, or a negative error. */
typedef enum xmplayer_result {
    XMPLAYER_OK = 0,                      /**< success */
    XMPLAYER_ERROR_INVALID_ARGUMENT = -1, /**< a null handle or pointer, a count or value out of range */
    XMPLAYER_ERROR_BUFFER_TOO_SMALL = -2, /**< the buffer cannot hold the frames asked for */
    XMPLAYER_ERROR_STATE = -3,            /**< not now: no song loaded, or device playback runs on the player */
    XMPLAYER_ERROR_OUT_OF_MEMORY = -4,    /**< an allocation failed */
    XMPLAYER_ERROR_LOAD = -5,             /**< the module could not be loaded: see the xmplayer_load_error */
    XMPLAYER_ERROR_DEVICE = -6,           /**< the audio device could not be opened or started */
    XMPLAYER_ERROR_UNSUPPORTED = -7       /**< this build cannot do it (device playback in a build without threads) */
} xmplayer_result;

/** The result in words ("invalid argument").
 * \return a static string, never null ("unknown result" for a number that is no xmplayer_result).
 * \threads Any thread, any time. */
XMPLAYER_API const char* xmplayer_result_text(int result);

/** \} */

/** \defgroup version Version
 * The version of the header (macros) and of the library that is running (calls).
 * \{ */

/** The version of the library that is running (XMPLAYER_VERSION of its build).
 * \return major * 10000 + minor * 100 + patch.
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_version(void);
/** The version of the library that is running, as text.
 * \return XMPLAYER_VERSION_STRING of its build ("1.0.0"): a static string.
 * \threads Any thread, any time. */
XMPLAYER_API const char* xmplayer_version_string(void);

/** \} */

/** \defgroup players Players
 * A player plays one module at a time; its settings are chosen when it is created.
 * \{ */

/** A player: the song's position, the engine, its settings, buffers, and optionally a thread and a device. */
typedef struct xmplayer_player xmplayer_player;

/** The sample format of xmplayer_render(). */
typedef enum xmplayer_format {
    XMPLAYER_FORMAT_S16 = 0, /**< signed 16-bit */
    XMPLAYER_FORMAT_F32 = 1  /**< 32-bit float */
} xmplayer_format;

/** Which side of the output is left. */
typedef enum xmplayer_stereo {
    /** A sample panned fully left (panning 0) plays on the left, as the module's author heard it. */
    XMPLAYER_STEREO_NORMAL = 0,
    /** Left and right swapped: the mirror image of normal. */
    XMPLAYER_STEREO_REVERSED = 1
} xmplayer_stereo;

/** The audio output of device playback. */
typedef enum xmplayer_device {
    XMPLAYER_DEVICE_SYSTEM = 0, /**< the system's default audio output */
    XMPLAYER_DEVICE_NULL = 1,   /**< no sound; playback runs at the pace of a real device */
    XMPLAYER_DEVICE_SDL = 2     /**< SDL2's default audio output, where the library was built with SDL2
                                   (otherwise xmplayer_play fails with XMPLAYER_ERROR_DEVICE) */
} xmplayer_device;

#define XMPLAYER_RATE_MIN 8000        /**< the lowest output rate, in frames per second */
#define XMPLAYER_RATE_MAX 192000      /**< the highest output rate, in frames per second */
#define XMPLAYER_RATE_DEFAULT 44100   /**< the output rate of the default settings */
#define XMPLAYER_RING_MS_MIN 40       /**< the shortest ring of device playback, in milliseconds */
#define XMPLAYER_RING_MS_MAX 10000    /**< the longest ring of device playback, in milliseconds */
#define XMPLAYER_RING_MS_DEFAULT 2000 /**< the ring of the default settings, in milliseconds */

/** How a voice's value between two of its sample's frames is found. Linear is the sound the library has
 * always had; the others are the host's choice of character and cost. */
typedef enum xmplayer_interpolation {
    XMPLAYER_INTERPOLATION_LINEAR = 0,  /**< two frames, weighted (the default) */
    XMPLAYER_INTERPOLATION_NEAREST = 1, /**< the frame the position is in, unfiltered */
    XMPLAYER_INTERPOLATION_CUBIC = 2,   /**< four frames */
    XMPLAYER_INTERPOLATION_SINC = 3     /**< a windowed sinc over eight frames or more */
} xmplayer_interpolation;

#define XMPLAYER_EXTRA_CHANNELS_MAX 32          /**< the most extra channels (xmplayer_settings.extra_channels) */
#define XMPLAYER_CUE_NONE (-1)                  /**< xmplayer_settings.cue_effect: no effect is reported */
#define XMPLAYER_CUE_EFFECT_MAX 35              /**< the highest cue effect number (Z) */
#define XMPLAYER_EVENT_CAPACITY_MIN 16          /**< the smallest event queue, in events */
#define XMPLAYER_EVENT_CAPACITY_MAX 65536       /**< the largest event queue, in events */
#define XMPLAYER_EVENT_CAPACITY_DEFAULT 1024    /**< the event queue of the default settings */

/** Stereo separation in percent: 100 (the default) leaves the panning as the song sets it, 0 is mono,
 * XMPLAYER_SEPARATION_MAX twice as wide. */
#define XMPLAYER_SEPARATION_MAX 200
#define XMPLAYER_SEPARATION_DEFAULT 100 /**< the separation of the default settings, in percent */
/** The range of the tempo and pitch factors; 1 (the default) is the song as written. */
#define XMPLAYER_FACTOR_MIN 0.25
#define XMPLAYER_FACTOR_MAX 4.0 /**< the highest tempo and pitch factor */

/** Settings of a new player. Fill it with xmplayer_default_settings() and change what you need: the record
 * may grow in later versions, and `size` tells the library which version the caller knows. A shorter record
 * (a caller built against an earlier version) gets the defaults for the fields it lacks; a longer one is
 * refused when a field this library does not know is not zero. */
typedef struct xmplayer_settings {
    uint32_t size;          /**< sizeof(xmplayer_settings); set by xmplayer_default_settings() */
    int32_t rate;           /**< output frames per second, XMPLAYER_RATE_MIN..MAX (44100) */
    int32_t format;         /**< xmplayer_format of xmplayer_render() (XMPLAYER_FORMAT_S16) */
    int32_t stereo;         /**< xmplayer_stereo (XMPLAYER_STEREO_NORMAL) */
    int32_t ring_ms;        /**< device playback: the ring's length, XMPLAYER_RING_MS_MIN..MAX (2000) */
    int32_t device;         /**< device playback: xmplayer_device (XMPLAYER_DEVICE_SYSTEM) */
    int32_t interpolation;  /**< xmplayer_interpolation (XMPLAYER_INTERPOLATION_LINEAR) */
    int32_t separation;     /**< stereo separation in percent, 0..XMPLAYER_SEPARATION_MAX (100) */
    double tempo_factor;    /**< the music's tempo alone, XMPLAYER_FACTOR_MIN..MAX (1): 2 plays it twice as
                               fast at the same pitch */
    double pitch_factor;    /**< the pitch alone, XMPLAYER_FACTOR_MIN..MAX (1): 2 plays it an octave higher
                               at the same tempo */
    int32_t extra_channels; /**< channels beside the song's for xmplayer_play_note(),
                               0..XMPLAYER_EXTRA_CHANNELS_MAX (0) */
    int32_t cue_effect;     /**< the effect number (0..35: 0-9 then A-Z) whose cells are reported as
                               XMPLAYER_EVENT_CUE, or XMPLAYER_CUE_NONE (the default) */
    int32_t event_capacity; /**< events the queue holds until polled,
                               XMPLAYER_EVENT_CAPACITY_MIN..MAX (XMPLAYER_EVENT_CAPACITY_DEFAULT) */
} xmplayer_settings;

/** Fills the record with the defaults: the fields a record of `size` bytes holds (sizeof(xmplayer_settings);
 * an earlier version's size fills that version's fields), with `size` set to it. Call it through
 * xmplayer_default_settings(). A null record is left alone.
 * \threads Any thread, any time. */
XMPLAYER_API void xmplayer_default_settings_sized(xmplayer_settings* settings, size_t size);

/** Creates a player with the settings (null: the defaults) and stores it in `*player` (null on failure).
 * \retval XMPLAYER_OK the player is in `*player`
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT `player` is null, or the settings are refused: a field out of
 *         range, a `size` that is no version's, or a field this library does not know that is not zero
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_create(const xmplayer_settings* settings, xmplayer_player** player);
/** Stops playback, releases the song and the player. Null does nothing.
 * \threads Not while any other call runs on the player; none may follow. */
XMPLAYER_API void xmplayer_destroy(xmplayer_player* player);
/** The player's settings as they are now: those it was created with, and the rate, interpolation,
 * separation and factors as set since, filled for a record of `size` bytes (`size` set to what was
 * written). Call it through xmplayer_get_settings().
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or record
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_get_settings_sized(const xmplayer_player* player, xmplayer_settings* settings, size_t size);

/* The library itself keeps functions of these two names for programs built against its first version,
 * whose settings record ended at `device`. */
#ifndef XMPLAYER_BUILDING_LIBRARY
/** xmplayer_default_settings_sized() for this header's record.
 * \threads Any thread, any time. */
static inline void xmplayer_default_settings(xmplayer_settings* settings) {
    xmplayer_default_settings_sized(settings, sizeof *settings);
}
/** xmplayer_get_settings_sized() for this header's record.
 * \return as xmplayer_get_settings_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_get_settings(const xmplayer_player* player, xmplayer_settings* settings) {
    return xmplayer_get_settings_sized(player, settings, sizeof *settings);
}
#endif

/** \} */

/** \defgroup render_settings Render settings
 * They act from the next block rendered on (within 20 ms of music); during device playback they are heard
 * like the playing controls below (within about 80 ms, the part of the ring the device has not taken is
 * rendered again). Each refuses a value out of range (NaN included) with XMPLAYER_ERROR_INVALID_ARGUMENT
 * and changes nothing then. They need no song and stay with the player across loads. The neutral values
 * (linear, 100, 1, 1) give the output of a player that never changed them, to the bit, also when set again
 * after other values. None of them allocates or blocks the rendering.
 * \{ */

/** The interpolation (xmplayer_interpolation).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or no xmplayer_interpolation
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_interpolation(xmplayer_player* player, int32_t interpolation);
/** Stereo separation, 0..XMPLAYER_SEPARATION_MAX percent. It acts on the mixed output: each frame's mid
 * (the mean of left and right) stays, its side (half their difference) is scaled by percent / 100. So 0
 * gives left equal to right exactly, 100 leaves the output untouched, 200 widens it (16-bit output limits
 * what goes past full scale).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a percent out of range
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_separation(xmplayer_player* player, int32_t percent);
/** The tempo factor, XMPLAYER_FACTOR_MIN..MAX: every tick of the song lasts 1 / factor as many frames
 * (rounded down, as the song's own tick lengths are), so 2 plays the music twice as fast at the same pitch;
 * the song clock (xmplayer_position.time_ms) follows the frames as before. The tick that plays when it
 * changes keeps its share of the music (the frames left of it are rescaled). The player's length, sub-songs,
 * row starts and seeks describe the song at the factor in force: the pass is measured again when next
 * needed, as are the checkpoints of xmplayer_prepare_seeking() and a repeat count's end. A song that played
 * at other factors (or another rate) since its start is not a render from its start at the present ones:
 * a seek then plays the music from the start (or a checkpoint of the present factors) to the frame asked
 * for. Module queries that take a rate (xmplayer_module_get_length() and its kin) are at the song's own
 * tempo.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a factor out of range
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY with a repeat count set, its end could not be measured again at the
 *         new factor (the factor is changed)
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_tempo_factor(xmplayer_player* player, double factor);
/** The pitch factor, XMPLAYER_FACTOR_MIN..MAX: every voice's rate is multiplied by it (after the limits the
 * song's periods get, and kept below 256 times the output rate), so 2 plays an octave higher at the same
 * tempo; the lengths and row starts do not change. Voices that sound take it at once.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a factor out of range
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_pitch_factor(xmplayer_player* player, double factor);
/** The output rate, XMPLAYER_RATE_MIN..MAX, for hosts whose device rate changes. XMPLAYER_ERROR_STATE while
 * device playback runs on the player (stop it first). The song goes on from the next frame that
 * xmplayer_render() would have written, at the new rate: the voices keep sounding, their steps and the tick
 * lengths follow the rate, and the tick in progress keeps its share of the music. The frame count carries
 * over as frame * new rate / old rate rounded to the nearest (halves up): xmplayer_position.frame, the
 * rendered row starts, a fade's frames and seeks count at the new rate from then on, and the length,
 * sub-songs and row starts are measured again at it (see xmplayer_set_tempo_factor() for a seek after the
 * change). The position queries show the first block at the new rate. XMPLAYER_ERROR_OUT_OF_MEMORY when
 * the buffers for the new rate cannot be had: the rate is changed and the song starts over at the next
 * render.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a rate out of range
 * \retval XMPLAYER_ERROR_STATE device playback runs on the player
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY the buffers for the new rate (or, with a repeat count set, its end
 *         measured again) could not be had
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_rate(xmplayer_player* player, int32_t rate);

/** \} */

/** \defgroup loading Loading
 * How a load reads (memory, a file, or a host's stream) and why it failed.
 * \{ */

/** Why a load failed: xmplayer_load_error.code. */
typedef enum xmplayer_load_error_code {
    XMPLAYER_LOAD_OK = 0,               /**< the load succeeded */
    XMPLAYER_LOAD_OPEN = 2,             /**< the file or stream could not be opened */
    XMPLAYER_LOAD_SIGNATURE = 3,        /**< it does not start with "Extended Module: " */
    XMPLAYER_LOAD_TRUNCATED = 4,        /**< it ends inside `item` */
    XMPLAYER_LOAD_TOO_MANY_SAMPLES = 5, /**< `instrument` declares `value` samples (at most 16) */
    XMPLAYER_LOAD_REFUSED_VALUE = 6,    /**< `item` holds `value`, which the library does not take */
    XMPLAYER_LOAD_OUT_OF_MEMORY = 7     /**< an allocation of `value` bytes for `item` failed */
} xmplayer_load_error_code;

/** Why a load failed, and where. */
typedef struct xmplayer_load_error {
    int32_t code;        /**< xmplayer_load_error_code */
    const char* item;    /**< what was being read or was refused, in words ("pattern cells"); static, never null */
    int32_t pattern;     /**< 0-based pattern index, -1 for none */
    int32_t instrument;  /**< 0-based instrument index (instruments are numbered from 1 in patterns), -1 */
    int32_t sample;      /**< 0-based sample slot of that instrument, -1 */
    int64_t offset;      /**< byte offset where the failing item starts, -1 for none */
    int64_t value;       /**< the refused value, the declared sample count or the bytes asked for; else 0 */
    int64_t stream_size; /**< bytes in the stream, -1 when unknown */
} xmplayer_load_error;

/** Writes the error in words into text (at most size bytes, always terminated when size > 0), for example
 * "truncated: the module ends (after 5000 bytes) inside the sample data of instrument 3, sample 0, which
 * starts at byte 4210". A null record (or an `error_size` of 0) reads as "no error record"; a null text
 * or a size of 0 writes nothing.
 * \return the length of the whole message, like snprintf.
 * \threads Any thread, any time. */
XMPLAYER_API size_t xmplayer_error_message_sized(const xmplayer_load_error* error, size_t error_size, char* text,
                                                 size_t size);
/** xmplayer_error_message_sized() for this header's record.
 * \return as xmplayer_error_message_sized()
 * \threads Any thread, any time. */
static inline size_t xmplayer_error_message(const xmplayer_load_error* error, char* text, size_t size) {
    return xmplayer_error_message_sized(error, sizeof *error, text, size);
}

#define XMPLAYER_SEEK_SET 0 /**< xmplayer_stream.seek: from the stream's start */
#define XMPLAYER_SEEK_CUR 1 /**< xmplayer_stream.seek: from the current position */
#define XMPLAYER_SEEK_END 2 /**< xmplayer_stream.seek: from the stream's end */

/** A stream of the host's: every function gets the `user` pointer given with it. */
typedef struct xmplayer_stream {
    /** Reads up to count bytes into buffer; returns the bytes delivered (0 at the end or when it fails). It
     * may deliver fewer than asked before the end: it is asked again for the rest. */
    size_t (*read)(void* user, void* buffer, size_t count);
    /** Moves to offset from XMPLAYER_SEEK_SET, _CUR or _END; returns 0, or -1 when it cannot (the load then
     * fails with XMPLAYER_LOAD_OPEN, as it does when tell fails). */
    int (*seek)(void* user, int64_t offset, int whence);
    /** The current position, or -1 when it cannot tell. */
    int64_t (*tell)(void* user);
} xmplayer_stream;

/** \} */

/** \defgroup modules Modules
 * A module handle holds one reference. On failure `*module` is null, the result is XMPLAYER_ERROR_LOAD (or an
 * argument or memory error) and `*error`, when not null, says why; on success `*error` holds XMPLAYER_LOAD_OK.
 * A handle that is null or not a live module is refused with XMPLAYER_ERROR_INVALID_ARGUMENT.
 * \{ */

/** A loaded module: read-only, shared by reference between its owners and the players that play it. */
typedef struct xmplayer_module xmplayer_module;

/** From memory: the library copies what it needs and never reads outside data[0..size - 1].
 * \retval XMPLAYER_OK the module is in `*module`
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT `module` is null, `data` is null with a size above 0, or an error
 *         record is given with an `error_size` of 0
 * \retval XMPLAYER_ERROR_LOAD see `*error`
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_module_load_memory_sized(const void* data, size_t size, xmplayer_module** module,
                                                   xmplayer_load_error* error, size_t error_size);
/** From a file.
 * \retval XMPLAYER_OK the module is in `*module`
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT `module` or `path` is null, or an error record is given with an
 *         `error_size` of 0
 * \retval XMPLAYER_ERROR_LOAD see `*error` (XMPLAYER_LOAD_OPEN when the file cannot be opened)
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_module_load_path_sized(const char* path, xmplayer_module** module,
                                                 xmplayer_load_error* error, size_t error_size);
/** From a host's stream.
 * \retval XMPLAYER_OK the module is in `*module`
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT `module` or `stream` is null, a function of the stream is null, or
 *         an error record is given with an `error_size` of 0
 * \retval XMPLAYER_ERROR_LOAD see `*error`
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time: the load calls only the stream's functions, on the calling thread. */
XMPLAYER_API int xmplayer_module_load_callbacks_sized(const xmplayer_stream* stream, void* user,
                                                      xmplayer_module** module, xmplayer_load_error* error,
                                                      size_t error_size);
/** One more reference, for another owner (any thread).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT null or not a live module
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_module_retain(xmplayer_module* module);
/** One reference less (any thread): the last one frees the module. Players that play it hold references of
 * their own, so it may be released while they play.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT null or not a live module
 * \threads Any thread, any time. */
XMPLAYER_API int xmplayer_module_release(xmplayer_module* module);

/** xmplayer_module_load_memory_sized() for this header's record.
 * \return as xmplayer_module_load_memory_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_load_memory(const void* data, size_t size, xmplayer_module** module,
                                              xmplayer_load_error* error) {
    return xmplayer_module_load_memory_sized(data, size, module, error, sizeof *error);
}
/** xmplayer_module_load_path_sized() for this header's record.
 * \return as xmplayer_module_load_path_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_load_path(const char* path, xmplayer_module** module, xmplayer_load_error* error) {
    return xmplayer_module_load_path_sized(path, module, error, sizeof *error);
}
/** xmplayer_module_load_callbacks_sized() for this header's record.
 * \return as xmplayer_module_load_callbacks_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_load_callbacks(const xmplayer_stream* stream, void* user, xmplayer_module** module,
                                                 xmplayer_load_error* error) {
    return xmplayer_module_load_callbacks_sized(stream, user, module, error, sizeof *error);
}

/** The player plays the module from now on (holding a reference), from its start: it replaces the song it
 * had, stopping device playback, as a load does. No sample data is copied.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, or a module that is null or not live
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY the playback buffers could not be had: the player has no song
 * \threads One call on the player at a time; the module may be used elsewhere meanwhile. */
XMPLAYER_API int xmplayer_set_module(xmplayer_player* player, xmplayer_module* module);
/** The module the player plays (loaded in one step or set), without a reference of the caller's: retain it
 * to keep it beyond the player's next load, set_module or unload. Null without one.
 * \return the module, or null without one (or for a null player)
 * \threads One call on the player at a time. */
XMPLAYER_API xmplayer_module* xmplayer_get_module(const xmplayer_player* player);

/** \} */

/** \defgroup loading_in_one_step Loading in one step
 * A module of the player's own: each load replaces the player's song (stopping playback) and leaves it at
 * its start. On failure the player has no song, the result is XMPLAYER_ERROR_LOAD (or an argument or memory
 * error) and `*error`, when not null, says why; on success `*error` holds code XMPLAYER_LOAD_OK.
 * \{ */

/** The call behind xmplayer_load_memory(), for callers that pass the error record's size.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, `data` null with a size above 0, or an error record
 *         given with an `error_size` of 0 (the player's song is kept then)
 * \retval XMPLAYER_ERROR_LOAD see `*error`
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_load_memory_sized(xmplayer_player* player, const void* data, size_t size,
                                            xmplayer_load_error* error, size_t error_size);
/** The call behind xmplayer_load_path(), for callers that pass the error record's size.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or path, or an error record given with an
 *         `error_size` of 0 (the player's song is kept then)
 * \retval XMPLAYER_ERROR_LOAD see `*error` (XMPLAYER_LOAD_OPEN when the file cannot be opened)
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_load_path_sized(xmplayer_player* player, const char* path, xmplayer_load_error* error,
                                          size_t error_size);
/** The call behind xmplayer_load_callbacks(), for callers that pass the error record's size.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or stream, a null function of the stream, or an
 *         error record given with an `error_size` of 0 (the player's song is kept then)
 * \retval XMPLAYER_ERROR_LOAD see `*error`
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_load_callbacks_sized(xmplayer_player* player, const xmplayer_stream* stream, void* user,
                                               xmplayer_load_error* error, size_t error_size);

/** From memory: the library copies what it needs and never reads outside data[0..size - 1].
 * \return as xmplayer_load_memory_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_load_memory(xmplayer_player* player, const void* data, size_t size,
                                       xmplayer_load_error* error) {
    return xmplayer_load_memory_sized(player, data, size, error, sizeof *error);
}
/** From a file.
 * \return as xmplayer_load_path_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_load_path(xmplayer_player* player, const char* path, xmplayer_load_error* error) {
    return xmplayer_load_path_sized(player, path, error, sizeof *error);
}
/** From a host's stream.
 * \return as xmplayer_load_callbacks_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_load_callbacks(xmplayer_player* player, const xmplayer_stream* stream, void* user,
                                          xmplayer_load_error* error) {
    return xmplayer_load_callbacks_sized(player, stream, user, error, sizeof *error);
}
/** Stops playback and releases the song (and the player's reference to its module).
 * \retval XMPLAYER_OK also when there was no song
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_unload(xmplayer_player* player);

/** \} */

/** \defgroup song The song
 * What the player's song holds and how long one pass of it lasts.
 * \{ */

/** What the song's header says. */
typedef struct xmplayer_song_info {
    char name[21];          /**< Latin-1 as stored, terminated */
    char tracker[21];       /**< the name of the program that wrote the file, Latin-1 as stored, terminated */
    int32_t channels;       /**< the song's channels */
    int32_t orders;         /**< song length in orders */
    int32_t restart_order;  /**< the order the song goes back to at its end, as stored */
    int32_t patterns;       /**< the patterns the file stores, or more when the order list names patterns past
                               those (they play as 64 empty rows) */
    int32_t instruments;    /**< the instruments, as stored */
    int32_t linear_frequencies; /**< 1: linear frequency table, 0: Amiga periods */
    int32_t default_speed;  /**< ticks per row at the start */
    int32_t default_tempo;  /**< the tempo (BPM) at the start */
} xmplayer_song_info;

/** What the player's song holds.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or record, or a size of 0
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_get_song_info_sized(const xmplayer_player* player, xmplayer_song_info* info, size_t size);
/** xmplayer_get_song_info_sized() for this header's record.
 * \return as xmplayer_get_song_info_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_get_song_info(const xmplayer_player* player, xmplayer_song_info* info) {
    return xmplayer_get_song_info_sized(player, info, sizeof *info);
}

/** One pass through the song (the playing sub-song): from its start to the first row that it reaches again
 * in the same state. */
typedef struct xmplayer_song_length {
    int64_t frames;   /**< at the player's rate */
    double seconds;   /**< frames / rate */
    int32_t rows;     /**< the rows the pass plays */
    int32_t time_ms;  /**< the song clock (xmplayer_position.time_ms) when the pass ends */
    int32_t complete; /**< 0: the song never came back within an hour of music, and the pass is cut there */
    int64_t loop_frame; /**< where the row it comes back to was first played: a pass after the first lasts
                         * frames - loop_frame (all of frames for a cut pass, where this is -1) */
} xmplayer_song_length;

/** The length of one pass of the playing sub-song. Measured once per sub-song on a song of its own, so
 * that neither a pull render nor device playback is disturbed, and kept. The same holds for the
 * sub-songs and the row starts.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or record, or a size of 0
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time; it runs on the calling thread, device playback goes on. */
XMPLAYER_API int xmplayer_get_song_length_sized(const xmplayer_player* player, xmplayer_song_length* length,
                                                size_t size);
/** xmplayer_get_song_length_sized() for this header's record.
 * \return as xmplayer_get_song_length_sized()
 * \threads One call on the player at a time. */
static inline int xmplayer_get_song_length(const xmplayer_player* player, xmplayer_song_length* length) {
    return xmplayer_get_song_length_sized(player, length, sizeof *length);
}

/** \} */

/** \defgroup subsongs Sub-songs
 * Many modules keep several tunes at different orders, reached by jumps. Sub-song 0 is the song from order
 * 0; every order that no earlier sub-song plays starts another one, played from there as a fresh song.
 * \{ */

/** One sub-song. */
typedef struct xmplayer_subsong {
    int32_t start_order; /**< the order it starts at */
    int64_t frames;   /**< the length of one pass at the player's rate */
    double seconds;   /**< frames / rate */
    int32_t complete; /**< 0: it never came back within an hour of music, and the pass is cut there */
} xmplayer_subsong;

/** Fills subsongs[0..min(count, capacity) - 1] and returns the count (1 and up), or a negative
 * xmplayer_result. Found once per song and kept.
 * \return the count of sub-songs, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array or size of 0
 *         with a capacity above 0
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time; it runs on the calling thread, device playback goes on. */
XMPLAYER_API int32_t xmplayer_get_subsongs_sized(xmplayer_player* player, xmplayer_subsong* subsongs, int32_t capacity,
                                                 size_t size);
/** xmplayer_get_subsongs_sized() for this header's record.
 * \return as xmplayer_get_subsongs_sized()
 * \threads One call on the player at a time. */
static inline int32_t xmplayer_get_subsongs(xmplayer_player* player, xmplayer_subsong* subsongs, int32_t capacity) {
    return xmplayer_get_subsongs_sized(player, subsongs, capacity, sizeof *subsongs);
}
/** Plays sub-song `index` from now on, from its start (pull rendering and, when it runs, the device).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or an index the song does not have
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_select_subsong(xmplayer_player* player, int32_t index);
/** The sub-song playing (0 until another is selected).
 * \return its index; 0 for a null player
 * \threads One call on the player at a time. */
XMPLAYER_API int32_t xmplayer_get_subsong(const xmplayer_player* player);

/** \} */

/** \defgroup row_timing Row timing
 * Where each row of the song starts, in frames.
 * \{ */

/** Where a row starts. */
typedef struct xmplayer_row_start {
    int32_t order; /**< the order the row belongs to */
    int32_t row;   /**< the row within that order's pattern */
    int64_t frame; /**< frames from the start of the sub-song at the player's rate */
} xmplayer_row_start;

/** Where every row of one pass of the playing sub-song starts, in playing order (a row played again inside
 * a pattern loop each time): fills rows[0..min(count, capacity) - 1] and returns the count, or a
 * negative xmplayer_result.
 * \return the count of rows, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array or size of 0
 *         with a capacity above 0
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time; it runs on the calling thread, device playback goes on. */
XMPLAYER_API int32_t xmplayer_get_row_starts_sized(xmplayer_player* player, xmplayer_row_start* rows, int32_t capacity,
                                                   size_t size);
/** xmplayer_get_row_starts_sized() for this header's record.
 * \return as xmplayer_get_row_starts_sized()
 * \threads One call on the player at a time. */
static inline int32_t xmplayer_get_row_starts(xmplayer_player* player, xmplayer_row_start* rows, int32_t capacity) {
    return xmplayer_get_row_starts_sized(player, rows, capacity, sizeof *rows);
}

/** \} */

/** \defgroup pull_rendering Pull rendering
 * The host asks for frames at its own pace, into its own buffer.
 * \{ */

/** Writes up to `frames` frames (1 and up) of the song at the player's rate and format into buffer, which
 * holds buffer_bytes bytes, continuing where the previous call ended. The frames are the same whatever the
 * call sizes. Returns the frames written, fewer than asked (down to 0) only when the song has ended (see
 * xmplayer_set_repeat() and xmplayer_fade_out()), or a negative xmplayer_result: XMPLAYER_ERROR_STATE
 * without a song or while device playback runs on this player.
 * \return the frames written, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or buffer, or `frames` below 1
 * \retval XMPLAYER_ERROR_BUFFER_TOO_SMALL `buffer_bytes` cannot hold `frames` frames
 * \retval XMPLAYER_ERROR_STATE no song, or device playback runs on the player
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY the render could not be set up (only after an earlier allocation
 *         failed)
 * \threads One call on the player at a time. It never blocks, allocates or calls into the system. */
XMPLAYER_API int32_t xmplayer_render(xmplayer_player* player, void* buffer, size_t buffer_bytes, int32_t frames);
/** The same frames as floats (XMPLAYER_FORMAT_F32's values, whatever the player's format) into two buffers
 * of `frames` floats each, left and right. The same returns and errors as xmplayer_render().
 * \return the frames written, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or buffer, or `frames` below 1
 * \retval XMPLAYER_ERROR_STATE no song, or device playback runs on the player
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY as for xmplayer_render()
 * \threads As xmplayer_render(). */
XMPLAYER_API int32_t xmplayer_render_planar(xmplayer_player* player, float* left, float* right, int32_t frames);
/** 1 when the song has ended: the last pass of the repeat count, or a fade that ends it, is over.
 * \return 1 or 0; 0 for a null player
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_has_ended(const xmplayer_player* player);
/** The rows that started within the frames the last xmplayer_render() call wrote, oldest first: fills
 * rows[0..min(count, capacity) - 1] and returns the count (a call of many thousand rows' worth of frames
 * keeps the first 4096 or more).
 * \return the count of rows (0 without a song or during device playback), or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array or size of 0
 *         with a capacity above 0
 * \threads One call on the player at a time. */
XMPLAYER_API int32_t xmplayer_get_rendered_row_starts_sized(const xmplayer_player* player, xmplayer_row_start* rows,
                                                            int32_t capacity, size_t size);
/** xmplayer_get_rendered_row_starts_sized() for this header's record.
 * \return as xmplayer_get_rendered_row_starts_sized()
 * \threads One call on the player at a time. */
static inline int32_t xmplayer_get_rendered_row_starts(const xmplayer_player* player, xmplayer_row_start* rows,
                                                       int32_t capacity) {
    return xmplayer_get_rendered_row_starts_sized(player, rows, capacity, sizeof *rows);
}
/** Starts the song (the selected sub-song) over from its start, for xmplayer_render().
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_restart(xmplayer_player* player);

/** \} */

/** \defgroup playing_controls Position and playing controls
 * They act on pull rendering from the next block on (within 20 ms of music). During device playback the
 * device plays on and the library's thread renders the part of the ring that the device has not taken
 * yet again: a seek, a restart, another sub-song, a pause or resume, the gain, a fade, the mutes and the
 * song's end are heard within about 80 ms of the call (a device queue of 30 ms, what the sound server
 * holds, a block of 20 ms and a poll of 5 ms), and the position follows once they are heard. The call
 * itself returns at once; a seek's moving over the music happens on the library's thread.
 * \{ */

/** \defgroup seeking Seeking
 * \ingroup playing_controls
 * Moving to a frame, a time or a row of the playing sub-song.
 * \{ */

/** Exact seek: the next frame rendered is frame `frame` of a render from the start of the sub-song, and the
 * frames after it follow as in that render. XMPLAYER_ERROR_INVALID_ARGUMENT for a frame below 0 or at or
 * past the song's end (with a repeat count).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a frame below 0, at or past the song's end (with a
 *         repeat count) or beyond a day of music
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_seek_frame(xmplayer_player* player, int64_t frame);
/** The same at a time in seconds (the frame it falls in).
 * \return as xmplayer_seek_frame(); XMPLAYER_ERROR_INVALID_ARGUMENT also for NaN.
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_seek_seconds(xmplayer_player* player, double seconds);
/** To the first time the sub-song plays row `row` of order `order`; a row it never plays from its start
 * starts there as a fresh song would. XMPLAYER_ERROR_INVALID_ARGUMENT for an order the song does not have
 * or a row its pattern does not have.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, or an order or row the song does not have
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time; the pass is measured on the calling thread. */
XMPLAYER_API int xmplayer_seek_order(xmplayer_player* player, int32_t order, int32_t row);

/** Makes every later seek inside the pass of the selected sub-song cheap (under a millisecond): measures the
 * pass if that was not done yet, then moves over it once without mixing (about 10000 times real time: some
 * 100 ms for 10 minutes of a busy 32-channel song) and keeps the engine's state every 5 s of music (about
 * 10 KB each, over at most 20 minutes). Without it a seek moves on from the last such state it finds, or
 * from the start. Call it once after loading where seeks are offered (a seek bar); the playing render or
 * device playback goes on unchanged.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads One call on the player at a time; it runs on the calling thread, device playback goes on. */
XMPLAYER_API int xmplayer_prepare_seeking(xmplayer_player* player);

/** \} */

/** How often the song plays: -1 for ever (the default), 0 once, n: once and n more times (a pass after the
 * first runs from where the song comes back to). XMPLAYER_ERROR_INVALID_ARGUMENT below -1. The count belongs
 * to the song: a load or an unload sets it back to -1.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a count below -1
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY the pass, measured for a count of 0 and up, could not be
 * \threads One call on the player at a time; the pass is measured on the calling thread. */
XMPLAYER_API int xmplayer_set_repeat(xmplayer_player* player, int32_t count);

#define XMPLAYER_GAIN_MAX 4.0 /**< the highest master gain (xmplayer_set_gain()) */
/** Master gain, 0 to XMPLAYER_GAIN_MAX (1 by default, which leaves the output unchanged to the bit).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a gain out of range (NaN included)
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_gain(xmplayer_player* player, double gain);
/** Fades the output to silence over `seconds` (0 and up) from the next frame rendered; with end_song not 0
 * the song ends when the fade does. The fade keeps its place in the song's frames across a seek and a gain
 * change; xmplayer_restart() and xmplayer_select_subsong() end it.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, or seconds below 0, NaN or beyond a day
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_fade_out(xmplayer_player* player, double seconds, int end_song);

/** Mutes (`muted` not 0) or unmutes channel `channel`, counted from 0. A muted channel is not heard; its
 * notes play on unheard, so that it sounds as it should when unmuted. With every channel on the output is
 * unchanged to the bit. XMPLAYER_ERROR_INVALID_ARGUMENT for a channel the song does not have.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a channel the song does not have
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_mute_channel(xmplayer_player* player, int32_t channel, int muted);
/** Mutes every channel but `channel`.
 * \return as xmplayer_mute_channel()
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_solo_channel(xmplayer_player* player, int32_t channel);
/** Sets the muted channels: bit i set, channel i muted. Bits of channels the song does not have are refused.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or a bit of a channel the song does not have
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_muted_channels(xmplayer_player* player, uint32_t mask);
/** The muted channels, bit i for channel i.
 * \return the mask; 0 for a null player
 * \threads One call on the player at a time. */
XMPLAYER_API uint32_t xmplayer_get_muted_channels(const xmplayer_player* player);

/** \} */

/** \defgroup device_playback Device playback
 * The library's own thread keeps the system's audio output fed.
 * \{ */

/** Starts the song from its start on the audio device.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_DEVICE the device could not be opened or started: the player is back to pull
 *         rendering
 * \retval XMPLAYER_ERROR_UNSUPPORTED a build without threads
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_play(xmplayer_player* player);
/** Ends device playback; the song stays loaded and the next render or play starts it over.
 * \retval XMPLAYER_OK also when nothing played
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \threads May be called from another thread than the one that started playback, but not while a call
 *          other than the position queries runs on the player. It waits until the library's thread has
 *          ended, a few milliseconds at most. */
XMPLAYER_API int xmplayer_stop(xmplayer_player* player);
/** 1 while device playback runs (paused or not), 0 otherwise (also for null).
 * \return 1 or 0
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_is_playing(const xmplayer_player* player);
/** Device playback falls silent (the device keeps running), and goes on from there on resume; the position
 * holds meanwhile.
 * \retval XMPLAYER_OK also when already paused
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE device playback does not run
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_pause(xmplayer_player* player);
/** Device playback goes on from where xmplayer_pause() left it.
 * \retval XMPLAYER_OK also when not paused
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE device playback does not run
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_resume(xmplayer_player* player);
/** 1 while device playback is paused.
 * \return 1 or 0; 0 for a null player
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_is_paused(const xmplayer_player* player);

/** \} */

/** \defgroup position Where the music is
 * Queries of the block being heard (device playback) or last rendered: any thread, any time.
 * \{ */

/** The song's position in one block. */
typedef struct xmplayer_position {
    int32_t order;   /**< the order playing */
    int32_t row;     /**< the row playing */
    /** The song's own clock: the milliseconds of each mixing run, each rounded down, added up. It runs a few
     * percent slow against the frames (more at high tempos) and is kept because the song's timing has always
     * been reported in it; show `seconds` to a listener. */
    int32_t time_ms;
    int64_t frame;   /**< frames since the song's start at the end of the block this describes */
    int32_t pattern; /**< the pattern that order plays */
    int32_t speed;   /**< ticks per row */
    int32_t tempo;   /**< the tempo (BPM): a tick lasts 2.5 / tempo seconds */
    int32_t tick;    /**< the tick of the row, 0..speed - 1 */
    double seconds;  /**< frame / rate: the time to show */
} xmplayer_position;

/** Where the music is. During device playback: the block being heard. After pull rendering: the last
 * block rendered. Zeros before anything was rendered.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or record, or a size of 0
 * \threads Any thread, any time, also while another thread renders or plays on the player. */
XMPLAYER_API int xmplayer_get_position_sized(const xmplayer_player* player, xmplayer_position* position, size_t size);
/** xmplayer_get_position_sized() for this header's record.
 * \return as xmplayer_get_position_sized()
 * \threads Any thread, any time, also while another thread renders or plays on the player. */
static inline int xmplayer_get_position(const xmplayer_player* player, xmplayer_position* position) {
    return xmplayer_get_position_sized(player, position, sizeof *position);
}

/** How loud each channel is in that block (0..32767, on the 16-bit scale; 0 for a muted channel): fills
 * levels[0..min(channels, capacity) - 1] and returns the song's channel count, or a negative xmplayer_result.
 * \return the song's channel count, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array with a
 *         capacity above 0
 * \threads Any thread, any time, also while another thread renders or plays on the player. */
XMPLAYER_API int xmplayer_get_channel_levels(const xmplayer_player* player, uint16_t* levels, int32_t capacity);

/** What one channel plays in that block. */
typedef struct xmplayer_channel_state {
    int32_t note;       /**< the note playing, 1..96 (1 = C-0), as the pattern names it; 0 none */
    int32_t instrument; /**< the instrument, counted from 1 as in the patterns; 0 none */
    int32_t sample;     /**< the sample slot of that instrument playing, from 0; -1 none */
    int32_t volume;     /**< the channel's volume, 0..64, as the row and its effects set it */
    int32_t panning;    /**< the channel's panning, 0 (left)..255 (right), 128 the middle */
    int32_t effect;     /**< the effect and parameter of the channel's cell in the row playing */
    int32_t param;      /**< the parameter of that effect */
    int32_t sounding;   /**< 1 while a voice of the channel is heard (not silent, not muted), else 0 */
    double frequency;   /**< the rate in Hz at which the sample plays (its pitch), 0 when none plays */
    int32_t level;      /**< how loud, as xmplayer_get_channel_levels() tells (0..32767) */
} xmplayer_channel_state;

/** What each channel plays in the block xmplayer_get_position() describes, from any thread at any time, as
 * that call: fills states[0..min(channels, capacity) - 1] and returns the song's channel count, or a
 * negative xmplayer_result. Before anything was rendered (and after a stop or an unload) there is no such
 * block: it returns 0 and writes nothing. Note, instrument, sample and frequency tell what the channel's
 * voice plays: 0 (sample -1) once its sample has ended or before any note.
 * \return the song's channel count (0 before anything was rendered), or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array or size of 0
 *         with a capacity above 0
 * \threads Any thread, any time, also while another thread renders or plays on the player. */
XMPLAYER_API int32_t xmplayer_get_channel_states_sized(const xmplayer_player* player, xmplayer_channel_state* states,
                                                       int32_t capacity, size_t size);
/** xmplayer_get_channel_states_sized() for this header's record.
 * \return as xmplayer_get_channel_states_sized()
 * \threads Any thread, any time, also while another thread renders or plays on the player. */
static inline int32_t xmplayer_get_channel_states(const xmplayer_player* player, xmplayer_channel_state* states,
                                                  int32_t capacity) {
    return xmplayer_get_channel_states_sized(player, states, capacity, sizeof *states);
}

/** \} */

/** \defgroup game_music Music that follows a game
 * Calls for hosts whose music answers to what happens: queued jumps that keep every channel playing,
 * layers (a volume and panning per channel, instruments muted), notes played on channels of their own, and
 * events to wait for. Like the playing controls above they act on pull rendering from the next block (or
 * the next row, for jumps) on, and during device playback they are heard within about 80 ms; none of them
 * allocates or blocks the rendering. Each needs a song (XMPLAYER_ERROR_STATE without one), refuses numbers
 * the song does not have with XMPLAYER_ERROR_INVALID_ARGUMENT and changes nothing then. A load or an
 * unload puts them back to their neutral values; at those values the output is unchanged to the bit.
 */

/** \defgroup queued_jumps Queued jumps
 * \ingroup game_music
 * A jump to another part of the song, taken at a row's or a pattern's end with every channel playing on.
 * \{ */

/** When a queued jump is taken: at the end of the row playing, at the end of the pattern playing (after
 * the last row it plays, as a position jump and pattern break in that row would), or, as a positive number,
 * after that many rows have ended, the row playing counted as the first (1 is the next row). */
#define XMPLAYER_JUMP_NEXT_ROW 0
#define XMPLAYER_JUMP_PATTERN_END (-1) /**< a queued jump is taken at the end of the pattern playing */

/** Queues a jump to row `row` of order `order`: the channels play on as the song would if the row where
 * the jump is taken held a position jump to the order (and a pattern break to the row). One jump is queued
 * at a time; a new one replaces it. "The row playing" is the row of the next frame xmplayer_render() writes,
 * or during device playback the row being heard. The pass, sub-song and row-start queries describe the
 * song as written; xmplayer_get_rendered_row_starts() and the events show the jump. During device playback
 * a jump whose row has ended in music the device has already taken is heard from the next block the device
 * takes, the target row starting there. A load, an unload, a restart or a seek forgets the queued jump.
 * XMPLAYER_ERROR_INVALID_ARGUMENT for an order or row the song does not have, or `when` below -1.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, an order or row the song does not have, or `when`
 *         below -1
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY the render could not be set up (only after an earlier allocation
 *         failed)
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_queue_jump(xmplayer_player* player, int32_t order, int32_t row, int32_t when);
/** Forgets the queued jump, if any: the song plays on as written.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player
 * \retval XMPLAYER_ERROR_STATE no song
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY as for xmplayer_queue_jump()
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_cancel_jump(xmplayer_player* player);

/** \} */

/** \defgroup layers Layers
 * \ingroup game_music
 * Layers act on the song's channels only (not the extra channels), and on how loud and where a channel is
 * heard, not on the song: the volume and panning of xmplayer_get_channel_states() are the song's, while the
 * levels and whether a channel sounds are what is heard. They stay through seeks, restarts and
 * sub-song changes. Every change is glided over the mixer's gain ramp (128 frames at 44100 Hz, about 3 ms):
 * no click is heard.
 * \{ */

/** A channel's volume, 0..1 (1 by default): the channel's gains are multiplied by it.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a channel the song does not have, or a volume out
 *         of range (NaN included)
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_channel_volume(xmplayer_player* player, int32_t channel, double volume);
/** An offset to a channel's panning, -1 (all the way left)..1 (all the way right), 0 by default: offset x
 * 255, rounded to the nearest whole number, is added to the panning the channel is heard at (the song's,
 * with its panning envelope), on its scale of 0..255, and the sum kept within it.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a channel the song does not have, or an offset out
 *         of range (NaN included)
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_set_channel_panning(xmplayer_player* player, int32_t channel, double offset);
/** Mutes (`muted` not 0) or unmutes instrument `instrument`, counted from 1 as in the patterns, up to the
 * song's count. A muted instrument is not heard
 * on any channel: a channel whose last instrument number was this one is heard at volume 0 (its notes play
 * on unheard); not muted by default.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or an instrument the song does not have
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_mute_instrument(xmplayer_player* player, int32_t instrument, int muted);
/** Fades the volume of the channels of `mask` (bit i: channel i) from where each is to `volume` (0..1),
 * linearly over `seconds` (0 and up, finite) of output at the player's rate, from the next block on; 0 sets
 * the volume at once (still glided). The volume is moved on at every tick and block start.
 * xmplayer_set_channel_volume() on one of them ends its fade there; a new fade starts from where the
 * last one was.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a bit of a channel the song does not have, or a
 *         volume or seconds out of range (NaN included)
 * \retval XMPLAYER_ERROR_STATE no song
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_fade_channels(xmplayer_player* player, uint32_t mask, double volume, double seconds);

/** \} */

/** \defgroup notes Notes on demand
 * \ingroup game_music
 * Notes of the song's instruments, played on the player's extra channels.
 * \{ */

/** Plays note `note` (1..96, 1 = C-0, as the patterns name notes) of instrument `instrument` (from 1) on one
 * of the player's extra channels (xmplayer_settings.extra_channels), as a pattern cell with that note and
 * instrument would start it: the sample the instrument maps the note to, its envelopes, auto-vibrato and
 * fadeout. `volume` (0..1) scales the sample's own volume (1 plays it as a pattern would); `panning`
 * (-1..1) is an offset to the sample's own panning, as for xmplayer_set_channel_panning(). The note starts
 * with the first tick of the song that starts after the call (a tick lasts 2.5 / tempo seconds) and plays
 * until released, until its sample or fadeout ends it, or until a later note takes its channel: when every
 * extra channel is busy, the channel of the oldest note is taken. `*id` (which may be null) receives the
 * note's id, 1 and up. XMPLAYER_ERROR_STATE for a player created without extra channels.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, or an instrument, note, volume or panning out of
 *         range (NaN included)
 * \retval XMPLAYER_ERROR_STATE no song, or a player created without extra channels
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_play_note(xmplayer_player* player, int32_t instrument, int32_t note, double volume,
                                    double panning, int32_t* id);
/** Releases the note (a key off: its envelopes go on past their sustain and its fadeout runs, as the
 * instrument defines). A note that has ended or lost its channel is left as it is (XMPLAYER_OK);
 * XMPLAYER_ERROR_INVALID_ARGUMENT for an id the player never gave.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player or an id the player never gave
 * \retval XMPLAYER_ERROR_STATE no song, or a player created without extra channels
 * \threads One call on the player at a time. */
XMPLAYER_API int xmplayer_release_note(xmplayer_player* player, int32_t id);

/** \} */

/** \defgroup events Events
 * \ingroup game_music
 * What the song reaches as it plays, queued for the host to take.
 * \{ */

/** What an event tells (xmplayer_event.type). */
typedef enum xmplayer_event_type {
    XMPLAYER_EVENT_ROW = 0,     /**< a row starts: its order, row and pattern */
    XMPLAYER_EVENT_PATTERN = 1, /**< a row of another order than the row before starts (the song's first too) */
    XMPLAYER_EVENT_JUMP = 2,    /**< a queued jump is taken: the order and row it goes to */
    XMPLAYER_EVENT_LOOP = 3,    /**< a pass has ended and the song plays on from where it comes back to (at the
                                   frames where the pass as written ends, as the repeat count counts them;
                                   once the pass is measured: xmplayer_set_repeat(),
                                   xmplayer_get_song_length() or xmplayer_prepare_seeking() measure it) */
    XMPLAYER_EVENT_END = 4,     /**< the song has ended (the repeat count, or a fade that ends it): the last */
    XMPLAYER_EVENT_CUE = 5      /**< a cell of the row starting holds the cue effect: its channel and param */
} xmplayer_event_type;

/** One event of the queue. */
typedef struct xmplayer_event {
    int32_t type;    /**< xmplayer_event_type */
    int32_t order;   /**< where the song is when it happens: the order */
    int32_t row;     /**< the row */
    int32_t pattern; /**< the pattern */
    int64_t frame;   /**< the frame it is heard at, counted as xmplayer_position.frame */
    int32_t channel; /**< a cue's channel, from 0; -1 for the other events */
    int32_t param;   /**< a cue's effect parameter; 0 for the other events */
} xmplayer_event;

/** Takes the oldest events of the player's queue, oldest first, into events[0..n - 1] and returns n
 * (0..capacity), or a negative xmplayer_result. Rendering fills the queue; one thread at a time may take
 * from it, any thread, without a lock. Events arrive as their frames are rendered by xmplayer_render(), or
 * during device playback when they are heard. Events of one frame come in the order JUMP, LOOP, PATTERN,
 * ROW, then the cues by channel. A queue that is full when an event comes drops its oldest event and counts
 * it (so does a block of the song that brings more than 128 events).
 * \return n, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a null player, a capacity below 0, or a null array or size of 0
 *         with a capacity above 0
 * \threads One thread at a time takes events, any thread, also while another renders or plays on the
 *          player. */
XMPLAYER_API int32_t xmplayer_poll_events_sized(xmplayer_player* player, xmplayer_event* events, int32_t capacity,
                                                size_t size);
/** xmplayer_poll_events_sized() for this header's record.
 * \return as xmplayer_poll_events_sized()
 * \threads As xmplayer_poll_events_sized(). */
static inline int32_t xmplayer_poll_events(xmplayer_player* player, xmplayer_event* events, int32_t capacity) {
    return xmplayer_poll_events_sized(player, events, capacity, sizeof *events);
}
/** How many events the queue has dropped since the player was created; 0 for null.
 * \return the count of dropped events
 * \threads As xmplayer_poll_events_sized(). */
XMPLAYER_API int64_t xmplayer_get_dropped_events(const xmplayer_player* player);

/** \} */

/** \defgroup module_alone A module alone
 * What the module holds and how long it plays, without a player: at `rate` frames per second
 * (XMPLAYER_RATE_MIN..MAX), for the song from order 0 or for every sub-song. Measured on each call, on the
 * calling thread.
 * \{ */

/** What the module holds, as xmplayer_get_song_info() tells of a player's song.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, a null record or a size of 0
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int xmplayer_module_get_info_sized(const xmplayer_module* module, xmplayer_song_info* info, size_t size);
/** One pass of the song from order 0 at `rate`, as xmplayer_get_song_length() tells of a player's.
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, a null record, a size of 0 or
 *         a rate out of range
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int xmplayer_module_get_length_sized(const xmplayer_module* module, int32_t rate,
                                                  xmplayer_song_length* length, size_t size);
/** Every sub-song at `rate`, as xmplayer_get_subsongs() tells of a player's: fills
 * subsongs[0..min(count, capacity) - 1] and returns the count.
 * \return the count of sub-songs, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, a capacity below 0, a null
 *         array or size of 0 with a capacity above 0, or a rate out of range
 * \retval XMPLAYER_ERROR_OUT_OF_MEMORY
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_subsongs_sized(const xmplayer_module* module, int32_t rate,
                                                        xmplayer_subsong* subsongs, int32_t capacity, size_t size);

/** xmplayer_module_get_info_sized() for this header's record.
 * \return as xmplayer_module_get_info_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_get_info(const xmplayer_module* module, xmplayer_song_info* info) {
    return xmplayer_module_get_info_sized(module, info, sizeof *info);
}
/** xmplayer_module_get_length_sized() for this header's record.
 * \return as xmplayer_module_get_length_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_get_length(const xmplayer_module* module, int32_t rate, xmplayer_song_length* length) {
    return xmplayer_module_get_length_sized(module, rate, length, sizeof *length);
}
/** xmplayer_module_get_subsongs_sized() for this header's record.
 * \return as xmplayer_module_get_subsongs_sized()
 * \threads Any thread, any time. */
static inline int32_t xmplayer_module_get_subsongs(const xmplayer_module* module, int32_t rate,
                                                   xmplayer_subsong* subsongs, int32_t capacity) {
    return xmplayer_module_get_subsongs_sized(module, rate, subsongs, capacity, sizeof *subsongs);
}

/** \} */

/** \defgroup module_contents Reading the module
 * What the file holds, as stored: names, the order list, the patterns' cells, the instruments with their
 * envelopes and the samples with their frames. They work on any module handle; a player's is
 * xmplayer_get_module(player). Names are the stored bytes (Latin-1, possibly with control characters),
 * terminated. Instruments are counted from 0 here (a pattern names instrument i + 1), samples from 0 within
 * their instrument. Numbers the module does not have are refused with XMPLAYER_ERROR_INVALID_ARGUMENT and
 * nothing is written. The calls read the module only: any thread, any time, also while players play it.
 * \{ */

/** The order list: fills orders[0..min(count, capacity) - 1] with the pattern of each order and returns
 * the count (the song's length in orders), or a negative xmplayer_result.
 * \return the count of orders, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, a capacity below 0, or a null
 *         array with a capacity above 0
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_orders(const xmplayer_module* module, uint8_t* orders, int32_t capacity);

/** One cell of a pattern, as stored. */
typedef struct xmplayer_cell {
    uint8_t note;       /**< 0 none, 1..96 a note (1 = C-0), 97 key off (a stored 255, which also plays as key
                             off, reads as 97; 98..254 read as stored) */
    uint8_t instrument; /**< 0 none, else counted from 1 (a stored number above 128, which cannot play, reads
                             as 0) */
    uint8_t volume;     /**< the volume column byte */
    uint8_t effect;     /**< the effect (0..35: 0-9, then A = 10..Z = 35) */
    uint8_t param;      /**< its parameter */
} xmplayer_cell;

/** The rows of pattern `pattern` (0..patterns - 1 of xmplayer_song_info, which counts the patterns the order
 * list names but the file lacks: they play as 64 empty rows and read as such), as stored (0..65535), or a
 * negative xmplayer_result.
 * \return the count of rows, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, or a pattern it does not have
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_pattern_rows(const xmplayer_module* module, int32_t pattern);
/** The cells of rows [first_row, first_row + row_count) of the pattern, row by row, one per channel: fills
 * cells[0..row_count * channels - 1] and returns that count. XMPLAYER_ERROR_BUFFER_TOO_SMALL (and nothing
 * written) when capacity is below it; rows past the pattern's end are refused.
 * \return the count of cells, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, a pattern it does not have, a
 *         first row or row count below 0, rows past the pattern's end, a capacity below 0, or a null array
 *         with a capacity above 0
 * \retval XMPLAYER_ERROR_BUFFER_TOO_SMALL a capacity below the count
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_pattern_cells(const xmplayer_module* module, int32_t pattern,
                                                       int32_t first_row, int32_t row_count, xmplayer_cell* cells,
                                                       int32_t capacity);

#define XMPLAYER_ENVELOPE_POINTS 12 /**< the most points of an envelope */
#define XMPLAYER_ENVELOPE_ON 1      /**< bits of xmplayer_envelope.flags, as stored: the envelope plays */
#define XMPLAYER_ENVELOPE_SUSTAIN 2 /**< the envelope holds at its sustain point until the key is released */
#define XMPLAYER_ENVELOPE_LOOP 4    /**< the envelope loops from loop_end back to loop_start */

/** One point of an envelope. */
typedef struct xmplayer_envelope_point {
    int32_t tick;  /**< ticks from the note's start */
    int32_t value; /**< 0..64 (panning: 32 the middle) */
} xmplayer_envelope_point;

/** A volume or panning envelope, as stored. */
typedef struct xmplayer_envelope {
    int32_t flags;         /**< XMPLAYER_ENVELOPE_ON, _SUSTAIN, _LOOP, as stored (with fewer than 2 points
                              the envelope does not play, whatever the flags say) */
    int32_t point_count;   /**< points in use, as stored but at most XMPLAYER_ENVELOPE_POINTS */
    int32_t sustain_point; /**< indices into points, as stored: the sustain point */
    int32_t loop_start;    /**< the loop's first point */
    int32_t loop_end;      /**< the loop's last point */
    xmplayer_envelope_point points[XMPLAYER_ENVELOPE_POINTS]; /**< the points, point_count of them in use */
} xmplayer_envelope;

/** What an instrument holds. An instrument without samples reads as its name and zeros: the rest of its
 * header is not kept. */
typedef struct xmplayer_instrument_info {
    char name[23];        /**< 22 stored bytes, terminated */
    int32_t samples;      /**< sample slots, 0..16 */
    uint8_t note_samples[96]; /**< the sample slot each note 1..96 plays (index note - 1), as stored: a slot
                                 at or past `samples` plays nothing */
    xmplayer_envelope volume_envelope;  /**< the volume envelope */
    xmplayer_envelope panning_envelope; /**< the panning envelope */
    int32_t vibrato_type; /**< auto-vibrato: 0 sine, 1 square, 2 ramp down, 3 ramp up, as stored */
    int32_t vibrato_sweep; /**< auto-vibrato, as stored: the ticks it takes to reach its depth */
    int32_t vibrato_depth; /**< auto-vibrato, as stored: its depth */
    int32_t vibrato_rate;  /**< auto-vibrato, as stored: its speed */
    int32_t fadeout;      /**< as stored (0..65535) */
} xmplayer_instrument_info;

/** Instrument `instrument` (from 0).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, an instrument it does not have,
 *         a null record or a size of 0
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int xmplayer_module_get_instrument_sized(const xmplayer_module* module, int32_t instrument,
                                                      xmplayer_instrument_info* info, size_t size);
/** xmplayer_module_get_instrument_sized() for this header's record.
 * \return as xmplayer_module_get_instrument_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_get_instrument(const xmplayer_module* module, int32_t instrument,
                                                 xmplayer_instrument_info* info) {
    return xmplayer_module_get_instrument_sized(module, instrument, info, sizeof *info);
}

#define XMPLAYER_LOOP_NONE 0     /**< xmplayer_sample_info.loop: the sample plays once */
#define XMPLAYER_LOOP_FORWARD 1  /**< the loop plays forward, again and again */
#define XMPLAYER_LOOP_PINGPONG 2 /**< the loop plays forward, then backward, and so on */

/** What a sample holds. */
typedef struct xmplayer_sample_info {
    char name[23];          /**< 22 stored bytes, terminated */
    int32_t frames;         /**< length in frames (the stored byte length over 2 for 16-bit samples) */
    int32_t loop;           /**< XMPLAYER_LOOP_NONE, _FORWARD or _PINGPONG, as stored (both bits set read as
                               _PINGPONG, as they play) */
    int32_t loop_start;     /**< in frames, as stored (the bytes over 2 for 16-bit samples), also where the
                               loop reaches past the sample and plays cut to it */
    int32_t loop_length;    /**< in frames, as stored, likewise */
    int32_t bits;           /**< 8 or 16 */
    int32_t volume;         /**< 0..64, as stored (so also above) */
    int32_t panning;        /**< 0..255 */
    int32_t finetune;       /**< -128..127 */
    int32_t relative_note;  /**< -128..127 */
} xmplayer_sample_info;

/** Sample `sample` (from 0) of instrument `instrument` (from 0).
 * \retval XMPLAYER_OK
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, an instrument or sample it
 *         does not have, a null record or a size of 0
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int xmplayer_module_get_sample_sized(const xmplayer_module* module, int32_t instrument, int32_t sample,
                                                  xmplayer_sample_info* info, size_t size);
/** xmplayer_module_get_sample_sized() for this header's record.
 * \return as xmplayer_module_get_sample_sized()
 * \threads Any thread, any time. */
static inline int xmplayer_module_get_sample(const xmplayer_module* module, int32_t instrument, int32_t sample,
                                             xmplayer_sample_info* info) {
    return xmplayer_module_get_sample_sized(module, instrument, sample, info, sizeof *info);
}
/** The sample's frames [first, first + count) as decoded (an 8-bit value v reads as v * 256): fills
 * frames[0..n - 1] and returns n, which is count cut at the sample's end (0 at or past it). A first frame
 * below 0, a count below 0 or a null buffer with count > 0 are refused.
 * \return n, or:
 * \retval XMPLAYER_ERROR_INVALID_ARGUMENT a module that is null or not live, an instrument or sample it does
 *         not have, a first frame or count below 0, or a null buffer with count > 0
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_sample_frames_s16(const xmplayer_module* module, int32_t instrument,
                                                           int32_t sample, int32_t first, int16_t* frames,
                                                           int32_t count);
/** The same as floats, -1.0..1.0 (a 16-bit value over 32768).
 * \return as xmplayer_module_get_sample_frames_s16()
 * \threads Any thread, any time, also while players play the module. */
XMPLAYER_API int32_t xmplayer_module_get_sample_frames_f32(const xmplayer_module* module, int32_t instrument,
                                                           int32_t sample, int32_t first, float* frames,
                                                           int32_t count);

/** \} */

#ifdef __cplusplus
}
#endif

#endif /* XMPLAYER_XMPLAYER_H */
