/* The offsets and sizes of the interface's records in the WebAssembly build, as xmplayer.mjs reads and
 * writes them: a change to a record fails this build instead of misreading memory at run time. */
#include <stddef.h>

#include <xmplayer/xmplayer.h>

/* Each check is a compile-time assertion, and its message is built from the arguments' text: a
   mismatch fails the build with "sizeof(xmplayer_settings) is not 64". */
#define SAME(value, expected) _Static_assert((value) == (expected), #value " is not " #expected)

/* Fields after rate sit 4 bytes apart except tempo_factor at 32 and pitch_factor at 40, which are
   8 apart; the last, event_capacity at 56, ends the 64-byte record. */
SAME(sizeof(xmplayer_settings), 64);
SAME(offsetof(xmplayer_settings, rate), 4);
SAME(offsetof(xmplayer_settings, format), 8);
SAME(offsetof(xmplayer_settings, stereo), 12);
SAME(offsetof(xmplayer_settings, ring_ms), 16);
SAME(offsetof(xmplayer_settings, device), 20);
SAME(offsetof(xmplayer_settings, interpolation), 24);
SAME(offsetof(xmplayer_settings, separation), 28);
SAME(offsetof(xmplayer_settings, tempo_factor), 32);
SAME(offsetof(xmplayer_settings, pitch_factor), 40);
SAME(offsetof(xmplayer_settings, extra_channels), 48);
SAME(offsetof(xmplayer_settings, cue_effect), 52);
SAME(offsetof(xmplayer_settings, event_capacity), 56);

/* Only the total size and the code field are pinned here. */
SAME(sizeof(xmplayer_load_error), 48);
SAME(offsetof(xmplayer_load_error, code), 0);

SAME(sizeof(xmplayer_song_info), 76);
/* An odd offset of 21 leaves 23 bytes before channels at 44. */
SAME(offsetof(xmplayer_song_info, tracker), 21);
SAME(offsetof(xmplayer_song_info, channels), 44);
SAME(offsetof(xmplayer_song_info, orders), 48);
SAME(offsetof(xmplayer_song_info, restart_order), 52);
SAME(offsetof(xmplayer_song_info, patterns), 56);
SAME(offsetof(xmplayer_song_info, instruments), 60);
SAME(offsetof(xmplayer_song_info, linear_frequencies), 64);
SAME(offsetof(xmplayer_song_info, default_speed), 68);
SAME(offsetof(xmplayer_song_info, default_tempo), 72);

/* The last field, loop_frame at 32, takes the final 8 bytes of the 40-byte record. */
SAME(sizeof(xmplayer_song_length), 40);
SAME(offsetof(xmplayer_song_length, seconds), 8);
SAME(offsetof(xmplayer_song_length, rows), 16);
SAME(offsetof(xmplayer_song_length, time_ms), 20);
SAME(offsetof(xmplayer_song_length, complete), 24);
SAME(offsetof(xmplayer_song_length, loop_frame), 32);

/* Between frames at 8 and the end at 32, each field gets 8 bytes. */
SAME(sizeof(xmplayer_subsong), 32);
SAME(offsetof(xmplayer_subsong, frames), 8);
SAME(offsetof(xmplayer_subsong, seconds), 16);
SAME(offsetof(xmplayer_subsong, complete), 24);

/* time_ms at 8 and frame at 16 are each 8 bytes apart from the next field, while pattern through
   tick step by 4. */
SAME(sizeof(xmplayer_position), 48);
SAME(offsetof(xmplayer_position, row), 4);
SAME(offsetof(xmplayer_position, time_ms), 8);
SAME(offsetof(xmplayer_position, frame), 16);
SAME(offsetof(xmplayer_position, pattern), 24);
SAME(offsetof(xmplayer_position, speed), 28);
SAME(offsetof(xmplayer_position, tempo), 32);
SAME(offsetof(xmplayer_position, tick), 36);
SAME(offsetof(xmplayer_position, seconds), 40);

/* frequency at 32 and level at 40 take 8 bytes each, filling the record to 48. */
SAME(sizeof(xmplayer_channel_state), 48);
SAME(offsetof(xmplayer_channel_state, instrument), 4);
SAME(offsetof(xmplayer_channel_state, sample), 8);
SAME(offsetof(xmplayer_channel_state, volume), 12);
SAME(offsetof(xmplayer_channel_state, panning), 16);
SAME(offsetof(xmplayer_channel_state, effect), 20);
SAME(offsetof(xmplayer_channel_state, param), 24);
SAME(offsetof(xmplayer_channel_state, sounding), 28);
SAME(offsetof(xmplayer_channel_state, frequency), 32);
SAME(offsetof(xmplayer_channel_state, level), 40);

/* The remaining fields after frame at 8 fill the 16-byte size. */
SAME(sizeof(xmplayer_row_start), 16);
SAME(offsetof(xmplayer_row_start, row), 4);
SAME(offsetof(xmplayer_row_start, frame), 8);

/* Every field is one byte with no padding, so an array of cells has a stride of 5 bytes. */
SAME(sizeof(xmplayer_cell), 5);
SAME(offsetof(xmplayer_cell, instrument), 1);
SAME(offsetof(xmplayer_cell, volume), 2);
SAME(offsetof(xmplayer_cell, effect), 3);
SAME(offsetof(xmplayer_cell, param), 4);

/* The points array runs from 20 to 116: 96 bytes, which is 12 points of 8 bytes each. */
SAME(sizeof(xmplayer_envelope), 116);
SAME(offsetof(xmplayer_envelope, point_count), 4);
SAME(offsetof(xmplayer_envelope, sustain_point), 8);
SAME(offsetof(xmplayer_envelope, loop_start), 12);
SAME(offsetof(xmplayer_envelope, loop_end), 16);
SAME(offsetof(xmplayer_envelope, points), 20);
SAME(sizeof(xmplayer_envelope_point), 8);
SAME(offsetof(xmplayer_envelope_point, value), 4);

/* The offsets chain: note_samples 28 + 96 = 124, volume_envelope 124 + 116 = 240, and
   panning_envelope 240 + 116 = 356, where vibrato_type begins. */
SAME(sizeof(xmplayer_instrument_info), 376);
SAME(offsetof(xmplayer_instrument_info, samples), 24);
SAME(offsetof(xmplayer_instrument_info, note_samples), 28);
SAME(offsetof(xmplayer_instrument_info, volume_envelope), 124);
SAME(offsetof(xmplayer_instrument_info, panning_envelope), 240);
SAME(offsetof(xmplayer_instrument_info, vibrato_type), 356);
SAME(offsetof(xmplayer_instrument_info, vibrato_sweep), 360);
SAME(offsetof(xmplayer_instrument_info, vibrato_depth), 364);
SAME(offsetof(xmplayer_instrument_info, vibrato_rate), 368);
SAME(offsetof(xmplayer_instrument_info, fadeout), 372);

/* The fields from frames at 24 through relative_note at 56 step by 4, and relative_note ends the
   60-byte record. */
SAME(sizeof(xmplayer_sample_info), 60);
SAME(offsetof(xmplayer_sample_info, frames), 24);
SAME(offsetof(xmplayer_sample_info, loop), 28);
SAME(offsetof(xmplayer_sample_info, loop_start), 32);
SAME(offsetof(xmplayer_sample_info, loop_length), 36);
SAME(offsetof(xmplayer_sample_info, bits), 40);
SAME(offsetof(xmplayer_sample_info, volume), 44);
SAME(offsetof(xmplayer_sample_info, panning), 48);
SAME(offsetof(xmplayer_sample_info, finetune), 52);
SAME(offsetof(xmplayer_sample_info, relative_note), 56);

/* frame at 16 and channel at 24 are 8 bytes apart, so frame takes 8 bytes. */
SAME(sizeof(xmplayer_event), 32);
SAME(offsetof(xmplayer_event, order), 4);
SAME(offsetof(xmplayer_event, row), 8);
SAME(offsetof(xmplayer_event, pattern), 12);
SAME(offsetof(xmplayer_event, frame), 16);
SAME(offsetof(xmplayer_event, channel), 24);
SAME(offsetof(xmplayer_event, param), 28);
