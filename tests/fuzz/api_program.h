// Programs of C interface calls read from bytes, run on two players with checks of what every call must
// give back. The fuzz target api_fuzz.cpp runs the fuzzer's bytes through it; the test
// api_regressions_test.cpp replays the inputs kept in tests/fuzz/api_regressions and the seed programs;
// the seed writer builds inputs with ApiInputWriter.
//
// An input:
//   bytes 0-3    settings of player A: rate (u16: bit 15 clear, one of eight common rates; set, the rest
//                of the field spread over 8000..192000), flags (bit 0 float output, bit 1 reversed
//                stereo, bits 2-4 the ring's length in 40 ms steps, bits 5-6 the extra channels: 0, 1, 3
//                or 32), and a settings record the interface must refuse, tried first (0: none)
//   bytes 4-7    settings of player B, the same (flags bit 7: B takes A's settings)
//   bytes 8-9    program length P (u16, little-endian; cut to the bytes present)
//   P bytes      the program: operations one after the other
//   the rest     the module, which the load operations load as it is, cut or changed
// Missing bytes read as 0. An operation is one opcode byte and a fixed number of operand bytes: bits 0-5
// the operation (ApiOp, modulo its count), bit 6 runs it on both players with the same operands (the
// renders of two players in the same state are then compared), otherwise bit 7 picks player B.
//
// Work per input is bounded: at most MAX_OPERATIONS operations, RENDER_FRAME_BUDGET frames mixed (renders
// and the device's ring), SEEK_SECONDS_BUDGET seconds of music whose voices seeks move on, LOAD_BUDGET
// loads, DEVICE_PLAY_BUDGET starts of null-device playback, and TICK_WORK_BUDGET ticks times channels
// (plus one) of the song played, sought through or scanned, as far as the header's tempo and channel
// count let the program tell beforehand: a pass of the song (behind its length, row starts, repeat count
// and order seeks) can take an hour of music or 2^20 ticks, the search of the sub-songs a pass from each
// order; in the fuzzing build a tick of a channel takes about half a microsecond. An operation over its
// budget is skipped or made cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xmplayer::apifuzz {

enum ApiOp : uint8_t {
    OP_LOAD = 0,             // variant, x (u16), y (u16): the module, cut, changed, via host streams, null
    OP_UNLOAD,               //
    OP_RENDER,               // mode, frames (u16): 1..20000 frames; null, short or empty buffers by mode
    OP_SEEK_FRAME,           // kind, value (u32)
    OP_SEEK_SECONDS,         // kind, value (u32)
    OP_SEEK_ORDER,           // order, row, kind
    OP_SET_REPEAT,           // kind, value (u32)
    OP_SET_GAIN,             // kind, value (u32)
    OP_FADE_OUT,             // kind, value (u32), end song
    OP_MUTE,                 // channel + 2, muted
    OP_SOLO,                 // channel + 2
    OP_SET_MUTED,            // kind, mask (u32)
    OP_GET_SUBSONGS,         // capacity
    OP_SELECT_SUBSONG,       // index
    OP_ROW_STARTS,           // capacity
    OP_RENDERED_ROW_STARTS,  // capacity
    OP_RESTART,              //
    OP_SONG_INFO,            //
    OP_SONG_LENGTH,          //
    OP_POSITION,             // capacity of the channel levels
    OP_RECREATE,             // 4 settings bytes, as in the header
    OP_NULL_CALLS,           // every call with a null player
    OP_DEVICE,               // action: play, pause, resume, stop, state queries (null device)
    OP_RENDER_SETTING,       // kind (interpolation, separation, tempo, pitch, rate, planar render), value (u32)
    OP_NOTE,                 // kind (play, play with NaN, release, release a negative id), four value bytes
    OP_QUEUE_JUMP,           // kind (queue, cancel, extreme values), order + 1, row + 1, when + 2
    OP_POLL_EVENTS,          // capacity
    OP_LAYERS,               // kind (channel volume, panning, instrument mute, fade), value (u32), number
    OP_COUNT
};

constexpr int32_t MAX_OPERATIONS = 400;
constexpr int64_t RENDER_FRAME_BUDGET = 441000;  // ten seconds at 44100 Hz, both players together
constexpr double SEEK_SECONDS_BUDGET = 120.0;
constexpr double LONGEST_SEEK_SECONDS = 90.0;
constexpr double TICK_WORK_BUDGET = 6e6;
constexpr int32_t LOAD_BUDGET = 12;
constexpr int32_t DEVICE_PLAY_BUDGET = 2;

constexpr uint8_t TARGET_B = 0x80;
constexpr uint8_t TARGET_BOTH = 0x40;

// Called with a description when a call breaks what it must do; never returns (the fuzz target traps,
// the test throws).
using ViolationHandler = void (*)(const char* message);

// Runs one input. The players are destroyed before it returns, also when the handler throws.
void runApiInput(const uint8_t* data, size_t size, ViolationHandler onViolation);

// Builds an input: settings, operations, then the module.
class ApiInputWriter {
public:
    // rate: a rate from 8000 to 192000; flags as in the header above.
    ApiInputWriter& playerA(int32_t rate, uint8_t flags = 0);
    ApiInputWriter& playerB(int32_t rate, uint8_t flags = 0);
    ApiInputWriter& twinPlayers();  // B takes A's settings
    // An operation on player A, B or both, with its operand bytes (fewer than it reads are padded with 0).
    ApiInputWriter& op(ApiOp operation, uint8_t target, std::vector<uint8_t> operands = {});
    ApiInputWriter& render(uint8_t target, uint16_t frames, uint8_t mode = 8);
    ApiInputWriter& load(uint8_t target, uint8_t variant = 0, uint16_t x = 0, uint16_t y = 0);
    std::vector<uint8_t> build(const std::vector<uint8_t>& module) const;

private:
    uint8_t settings_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> program_;
};

// The settings bytes' rate field for `rate` (8000..192000).
uint16_t rateField(int32_t rate);
// Operands of a kind byte and a 32-bit value (seeks, repeat, gain, fade, muted channels).
std::vector<uint8_t> kindAndValue(uint8_t kind, uint32_t value, std::vector<uint8_t> more = {});

// Named programs that between them use every operation, for the seeds and the test: pull rendering on
// twin players, the output controls, the scans, the ways of loading, device playback and bad values.
std::vector<std::pair<std::string, ApiInputWriter>> seedPrograms();

}  // namespace xmplayer::apifuzz
