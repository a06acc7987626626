/* The installed header in a strict C99 translation unit: it stands alone (nothing is included before it),
 * can be included twice, and declares nothing a C compiler warns about. */
#include <xmplayer/xmplayer.h>
#include <xmplayer/xmplayer.h>

/* Its types and constants in use, as a C host uses them. */
int start_player(const char* path, xmplayer_player** player, char* message, size_t size);

int start_player(const char* path, xmplayer_player** player, char* message, size_t size) {
    xmplayer_settings settings;
    xmplayer_load_error error;
    int result;
    xmplayer_default_settings(&settings);
    settings.rate = XMPLAYER_RATE_MAX;
    settings.format = XMPLAYER_FORMAT_F32;
    settings.stereo = XMPLAYER_STEREO_REVERSED;
    settings.device = XMPLAYER_DEVICE_NULL;
    result = xmplayer_create(&settings, player);
    if (result != XMPLAYER_OK) return result;
    result = xmplayer_load_path(*player, path, &error);
    if (result == XMPLAYER_ERROR_LOAD) xmplayer_error_message(&error, message, size);
    return result;
}
