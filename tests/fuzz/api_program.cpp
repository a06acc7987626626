// Runs programs of C interface calls on two players and checks every result against what the interface
// promises (see api_program.h for the input's layout). A model of each player follows what the calls
// did: the song and its bytes, the next frame a render hands out, the sub-song, gain, repeat count, fade
// and muted channels. From it come the checks: result codes, frame counts and the song's end, silence
// after a gain of 0, a finished fade or with every channel muted, untouched bytes past what a call wrote,
// consistent answers from the queries, and equal output from two players in the same state whatever
// calls led each there.
#include "tests/fuzz/api_program.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "xmplayer/xmplayer.h"

namespace xmplayer::apifuzz {

namespace {

// Marks a frame that is never reached: no silence expected, a render that plays on, or a change
// whose first affected block is unknown. Every use takes a minimum or compares against it, so
// NEVER loses to any real frame.
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
// Seeks, fades and the budget helpers turn this into a frame limit by multiplying by the rate. At
// 44100 Hz the limit is 3810240000 frames; targets above it must be refused and cost nothing.
constexpr int32_t MAX_SEEK_SECONDS = 86400;  // the interface refuses seeks and fades beyond a day
// Renders ask for 1 to this many frames. render() decodes 1 + u16 % LONGEST_RENDER, and
// ApiInputWriter::render stores frames - 1, so any count up to this survives a round trip
// unchanged.
constexpr int32_t LONGEST_RENDER = 20000;
// Operand bytes of each op, indexed by ApiOp. runOp gives each handler a Reader over exactly this
// many bytes, and ApiInputWriter::op pads or cuts operands to it. Changing one count therefore
// shifts how every later op of a stored input decodes.
constexpr size_t OPERAND_BYTES[OP_COUNT] = {5, 0, 3, 5, 5, 3, 5, 5, 6, 2, 1, 5, 1, 1, 1, 1, 0, 0, 0, 1, 4, 0, 1, 5, 5, 4, 1, 6};
// Names in ApiOp order; they are printed only when XMPLAYER_API_TRACE is set.
const char* const OP_NAMES[OP_COUNT] = {"load", "unload", "render", "seek_frame", "seek_seconds", "seek_order",
                                        "set_repeat", "set_gain", "fade_out", "mute", "solo", "set_muted",
                                        "get_subsongs", "select_subsong", "row_starts", "rendered_row_starts",
                                        "restart", "song_info", "song_length", "position", "recreate",
                                        "null_calls", "device", "render_setting", "note", "queue_jump", "poll_events",
                                        "layers"};
// Fill byte for render buffers, record arrays and sample arrays. A byte still equal to it past
// what a call says it wrote shows the call left it alone.
constexpr uint8_t CANARY = 0xA5;
// Extra bytes after the frames a render is given, in render modes 10 to 15. A write past the
// frames then shows up as a changed canary, not only through the address sanitizer.
constexpr size_t CANARY_BYTES = 64;
// decodeRate picks from this table when bit 15 of the rate field is clear, and setRate picks from
// it when its value is odd. rateField searches it first, so seeds name these rates by index.
constexpr int32_t COMMON_RATES[8] = {44100, 48000, 8000, 22050, 11025, 32000, 96000, 192000};
// Device playback may have moved this far past where it started while an input runs.
constexpr int64_t DEVICE_DRIFT_SECONDS = 10;

// Set by runApiInput before each Program runs. fail hands every violation message to it.
ViolationHandler violationHandler = nullptr;

// The printf format attribute makes the compiler check each CHECK's format string against the
// arguments that follow it.
[[noreturn]] void fail(int line, const char* condition, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Builds "api_program.cpp:LINE: detail (condition)". vsnprintf cuts the detail at 399 characters
// and snprintf cuts the whole message at 699, so a long format cannot overflow either buffer.
void fail(int line, const char* condition, const char* format, ...) {
    char detail[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    char message[700];
    std::snprintf(message, sizeof message, "api_program.cpp:%d: %s (%s)", line, detail, condition);
    violationHandler(message);
    __builtin_trap();  // a handler that returns is a handler bug
}

// The do/while(0) makes each CHECK one statement, so it can be the body of an unbraced if, as many
// are below. #condition puts the failed expression's source text into the message.
#define CHECK(condition, ...)                                             \
    do {                                                                  \
        if (!(condition)) fail(__LINE__, #condition, __VA_ARGS__);        \
    } while (0)

// 64-bit FNV-1a over the bytes, with the size xored in at the end. twinsComparable and songLength
// treat two loads as the same song only when these hashes match, so it is taken over the bytes
// actually loaded.
uint64_t hashBytes(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash ^ size;
}

// Reads little-endian fields from a byte range. Past the end it yields zeros instead of failing,
// so a program cut short still decodes every operand it starts.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    // Once position reaches size it returns 0 and stops advancing. position therefore never
    // exceeds size, which run() relies on when it splits the input.
    uint8_t u8() { return position < size ? data[position++] : 0; }
    // Low byte first: the bytes 0x34, 0x12 give 0x1234.
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | u8() << 8);
    }
    // Two u16 reads, the low half first, so four bytes form a little-endian 32-bit value.
    uint32_t u32() {
        const uint32_t low = u16();
        return low | uint32_t{u16()} << 16;
    }
    bool done() const { return position >= size; }
};

// With bit 15 clear, field % 8 picks a common rate; field 5 gives 32000. With it set, the low 15
// bits scale linearly from XMPLAYER_RATE_MIN (0x8000) to XMPLAYER_RATE_MAX (0xFFFF). Every decoded
// rate therefore lies inside the range.
int32_t decodeRate(uint16_t field) {
    if (!(field & 0x8000)) return COMMON_RATES[field % 8];
    return XMPLAYER_RATE_MIN +
           static_cast<int32_t>(int64_t{field & 0x7FFF} * (XMPLAYER_RATE_MAX - XMPLAYER_RATE_MIN) / 0x7FFF);
}

// Four raw bytes per player from the input header. Bytes 0-1 are the rate field and byte 2 holds
// the flags: format, stereo, ring size, extra channels and, for player B, the twin bit 0x80. Byte
// 3 asks for a refused create before the real one; 0 means none.
struct SettingsBytes {
    uint8_t bytes[4];
};

xmplayer_settings decodeSettings(const SettingsBytes& raw) {
    xmplayer_settings settings;
    xmplayer_default_settings(&settings);
    // bytes[0] is the low half of the rate field and bytes[1] the high half.
    settings.rate = decodeRate(static_cast<uint16_t>(raw.bytes[0] | raw.bytes[1] << 8));
    settings.format = raw.bytes[2] & 1 ? XMPLAYER_FORMAT_F32 : XMPLAYER_FORMAT_S16;
    settings.stereo = raw.bytes[2] & 2 ? XMPLAYER_STEREO_REVERSED : XMPLAYER_STEREO_NORMAL;
    // Bits 2-4 add 0 to 280 ms, in steps of 40, to the smallest ring the interface takes.
    settings.ring_ms = XMPLAYER_RING_MS_MIN + 40 * ((raw.bytes[2] >> 2) & 7);
    settings.device = XMPLAYER_DEVICE_NULL;  // never the system's device
    // Bits 5-6 pick how many extra channels notes on demand get. With 0, noteOp expects
    // XMPLAYER_ERROR_STATE from every note call.
    constexpr int32_t EXTRA_CHANNELS[4] = {0, 1, 3, XMPLAYER_EXTRA_CHANNELS_MAX};
    settings.extra_channels = EXTRA_CHANNELS[(raw.bytes[2] >> 5) & 3];
    return settings;
}

// A settings record the interface must refuse, of kind `kind`.
xmplayer_settings badSettings(xmplayer_settings settings, uint8_t kind) {
    // kind % 8 pushes one field just outside what create accepts. create calls this only when kind
    // % 9 is below 8, because value 8 is used for a null out pointer instead.
    switch (kind % 8) {
        case 0: settings.rate = XMPLAYER_RATE_MIN - 1; break;
        case 1: settings.rate = XMPLAYER_RATE_MAX + 1; break;
        case 2: settings.format = 2; break;
        case 3: settings.stereo = -1; break;
        case 4: settings.ring_ms = XMPLAYER_RING_MS_MIN - 1; break;
        case 5: settings.ring_ms = XMPLAYER_RING_MS_MAX + 1; break;
        case 6: settings.device = 7; break;
        // The record's own size field is one byte short of the real record.
        default: settings.size = sizeof(xmplayer_settings) - 1; break;
    }
    return settings;
}

// The frames of the blocks a pull render mixes (20 ms, rounded up to 4 frames): a change of gain, mute or
// fade reaches the output from the next block boundary on.
int32_t blockFramesAt(int32_t rate) { return (rate * 20 / 1000 + 3) & ~3; }

// Field by field: the records have padding.
bool same(const xmplayer_position& a, const xmplayer_position& b) {
    // Compares only order, row, time and frame. The other fields of the position record are not
    // part of the comparison.
    return a.order == b.order && a.row == b.row && a.time_ms == b.time_ms && a.frame == b.frame;
}
bool same(const xmplayer_subsong& a, const xmplayer_subsong& b) {
    return a.start_order == b.start_order && a.frames == b.frames && a.seconds == b.seconds && a.complete == b.complete;
}
bool same(const xmplayer_row_start& a, const xmplayer_row_start& b) {
    return a.order == b.order && a.row == b.row && a.frame == b.frame;
}
bool same(const xmplayer_song_length& a, const xmplayer_song_length& b) {
    return a.frames == b.frames && a.seconds == b.seconds && a.rows == b.rows && a.time_ms == b.time_ms &&
           a.complete == b.complete;
}

// Result codes lie from XMPLAYER_ERROR_UNSUPPORTED up to XMPLAYER_OK. A value outside that range
// is not a code, so Codes::has rejects it whatever bits are set.
bool isResult(int64_t value) { return value <= XMPLAYER_OK && value >= XMPLAYER_ERROR_UNSUPPORTED; }

// A set of result codes, XMPLAYER_OK included or not.
struct Codes {
    // Holds one bit per code, at the bit index given by the code's negation.
    uint32_t bits = 0;
    Codes& add(int code) {
        // Returns *this, so one expression can list several allowed codes: allowed.add(A).add(B).
        bits |= 1u << static_cast<uint32_t>(-code);
        return *this;
    }
    // isResult is tested first, so a frame or record count returned where an error was expected
    // never looks up a bit.
    bool has(int code) const { return isResult(code) && (bits >> static_cast<uint32_t>(-code) & 1u); }
    // True when no code was added. render and afterSeek read this as "no error expected" and then
    // check the success path instead.
    bool empty() const { return bits == 0; }
};

// What a host stream delivers: the bytes, in short reads or claiming more than it gives, as asked.
struct HostStream {
    // A host stream over a private copy of the module bytes. hostSeek keeps position between 0 and
    // size.
    const uint8_t* data;
    int64_t size;
    int64_t position;
    uint8_t manner;  // 0 plain, 1 claims one byte more than it reads, 2 reads at most 7 bytes at a time
};

// Copies at most what is left, and with manner 2 at most 7 bytes. Manner 1 then reports one byte
// more than it copied, except when it copied none, so the end of the stream still reads as 0.
size_t hostRead(void* user, void* buffer, size_t count) {
    auto* stream = static_cast<HostStream*>(user);
    // A count larger than what is left is cut to the rest: asking for 100 bytes with 30 left
    // copies 30, and at the end it copies 0.
    int64_t n = std::clamp<int64_t>(static_cast<int64_t>(count), 0, stream->size - stream->position);
    if (stream->manner == 2) n = std::min<int64_t>(n, 7);
    if (n > 0) std::memcpy(buffer, stream->data + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<size_t>(stream->manner == 1 && n > 0 ? n + 1 : n);
}

// Any whence other than SET or CUR counts from the end. The target is clamped to 0..size, and the
// call reports success even when it clamped.
int hostSeek(void* user, int64_t offset, int whence) {
    auto* stream = static_cast<HostStream*>(user);
    const int64_t base = whence == XMPLAYER_SEEK_SET ? 0 : whence == XMPLAYER_SEEK_CUR ? stream->position : stream->size;
    stream->position = std::clamp<int64_t>(base + offset, 0, stream->size);
    return 0;
}

int64_t hostTell(void* user) { return static_cast<HostStream*>(user)->position; }

// What the program knows of one player.
struct Model {
    // The library's player. Program owns it: ~Program destroys both players, and recreate destroys
    // one before creating again.
    xmplayer_player* handle = nullptr;
    xmplayer_settings settings{};
    int32_t rate = XMPLAYER_RATE_DEFAULT;
    // Overwritten by create. 884 is blockFramesAt(44100): (882 + 3) & ~3.
    int32_t blockFrames = 884;
    // The render settings as set, and a trace of the tempo, pitch and rate changes the song played through:
    // two players are at the same point of the music only with the same trace.
    int32_t interpolation = XMPLAYER_INTERPOLATION_LINEAR;
    int32_t separation = 100;
    double tempoFactor = 1.0;
    double pitchFactor = 1.0;
    // A hash chain of tempo, pitch and rate changes and of queued jumps, each mixed with the frame
    // it came at. twinsComparable wants equal chains, so twins that changed at different frames
    // are never compared.
    uint64_t settingsTrace = 0;
    // The channel layers' calls since the song was loaded: twins sound alike only after the same ones.
    uint64_t layersTrace = 0;
    // Bytes in one stereo frame: 4 for s16, 8 for f32. create sets it, and render uses it to size
    // buffers.
    size_t frameBytes = 4;

    // True after a load that worked, until an unload or a later load replaces the song.
    bool song = false;
    // The hash of the bytes handed to the load after the load variant cut or changed them, so
    // different corruptions of one module count as different songs.
    uint64_t songHash = 0;
    int32_t channels = 0;
    int32_t orders = 0;
    // ticksPerSecond uses the larger of this and 255, so work estimates never drop below the tempo
    // the patterns can set.
    int32_t tempo = 125;  // the header's
    int32_t instruments = 0;
    // Notes on demand: the ids given so far, and whether a note was asked for since the song was loaded
    // (it may sound: the output follows neither the song alone nor the song's mutes).
    int32_t notesGiven = 0;
    bool notesAsked = false;

    bool positionKnown = true;  // pull rendering: the next frame handed out is `position`
    int64_t position = 0;
    bool originKnown = true;    // the pull render starts at the sub-song's start
    int32_t subsong = 0;
    std::vector<xmplayer_subsong> subsongs;  // once found: found for this song
    bool passScanned = false;                // the library holds the pass of the playing sub-song
    // When set, length holds a measured xmplayer_song_length of the playing sub-song. Selecting a
    // sub-song clears it, and so does a tempo, pitch or rate change through forgetMeasures.
    bool lengthKnown = false;
    xmplayer_song_length length{};
    std::vector<xmplayer_row_start> rows;    // once asked for, for the playing sub-song
    // When set, rows holds the pass's row starts. Later row-start queries must return exactly the
    // same list, and checkRowsAgainstLength compares it with the length.
    bool rowsKnown = false;

    // Kept as a float. setGain compares static_cast<float>(gain) with it, so two doubles that
    // round to the same float count as no change.
    float gain = 1.0f;
    // -1 plays on. 0 or more lets the pull render end; see mayEnd and knownEnd.
    int32_t repeat = -1;
    // FADE_UNKNOWN means a fade began where the model did not know the frame: during device
    // playback or after lostTrack. Its end cannot be predicted, so checks that need it are
    // skipped.
    enum { FADE_NONE, FADE_KNOWN, FADE_UNKNOWN } fade = FADE_NONE;
    // The frames where a known fade began and where it ends: fadeStart + floor(seconds * rate).
    int64_t fadeStart = 0, fadeEnd = 0;
    bool fadeEndsSong = false;
    // The muted channels as the calls set them. runOp compares this with
    // xmplayer_get_muted_channels after every op.
    uint32_t muted = 0;

    // Frames from these on are rendered after the last change of gain, mute or fade and show it.
    int64_t settledFrom = 0;
    // From these frames on the output must be silent: gain 0, every channel muted, or a finished
    // fade. checkSamples takes the earliest through silentFrom.
    int64_t gainSilentFrom = NEVER;
    int64_t muteSilentFrom = NEVER;
    int64_t fadeSilentFrom = NEVER;

    // True while device playback runs. Pull renders are then refused with XMPLAYER_ERROR_STATE,
    // and runOp checks it against xmplayer_is_playing.
    bool device = false;
    bool paused = false;
    int64_t deviceStart = 0;  // the frame device playback last started from

    bool lastWasRender = false;  // the last call on the player was a render that wrote frames
    // The frame the last render started at, and the count it returned. renderedRowStarts requires
    // each reported row to fall inside that span.
    int64_t lastRenderFrom = 0;
    int32_t lastRenderCount = 0;
    bool ended = false;  // xmplayer_has_ended after the last render

    // With 32 channels, shifting 1 by 32 would overflow the width, so that case is written as all
    // ones. With 0 channels the mask is 0.
    uint32_t allChannels() const { return channels >= 32 ? ~uint32_t{0} : (uint32_t{1} << channels) - 1; }
    // The first block boundary after `frame`: frames from there come from blocks rendered later.
    int64_t nextBlock(int64_t frame) const { return (frame / blockFrames + 1) * blockFrames; }
    // Only a repeat count, or a fade that ends the song, can make the song end. Only then may a
    // valid seek be refused because it lands past the end.
    bool mayEnd() const { return repeat >= 0 || (fade != FADE_NONE && fadeEndsSong); }
    // Where the pull render ends (NEVER: it plays on), when the program can tell: a fade that ends the
    // song, and with a repeat count of 0 the measured length of the sub-song's pass.
    bool knownEnd(int64_t& end) const {
        // With repeat -1 and no song-ending fade, the method returns true with NEVER, so every
        // render must hand out all the frames it was asked for.
        end = NEVER;
        if (fade != FADE_NONE && fadeEndsSong) {
            if (fade == FADE_UNKNOWN) return false;
            end = fadeEnd;
        }
        // A positive repeat count gives no end the model can tell. With repeat 0 the end is the
        // measured length, which holds only when the render started at the sub-song's start.
        // Example: repeat 0, length 100000 frames, and a song-ending fade at 50000 give an end of
        // 50000.
        if (repeat > 0 || (repeat == 0 && !(lengthKnown && originKnown))) return false;
        if (repeat == 0) end = std::min(end, length.frames);
        return true;
    }
};

// Runs one input: it decodes the header and creates the two players, then dispatches each op to a
// handler that calls the library, checks the result against the Model and updates the Model.
// Budgets cap the work an input can cause.
class Program {
public:
    // The input is not copied, so data must outlive the Program.
    Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ~Program() {
        for (Model& model : models_) xmplayer_destroy(model.handle);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The input is laid out as eight settings bytes (A, then B), a little-endian u16 program
    // length, the program, and then the module bytes to the end.
    void run() {
        Reader header{data_, size_};
        SettingsBytes a{}, b{};
        for (uint8_t& byte : a.bytes) byte = header.u8();
        for (uint8_t& byte : b.bytes) byte = header.u8();
        // header.position is at most size, because Reader stops at the end. Example: a 6-byte
        // input gives position 6 and program length 0, so the program and the module are both
        // empty.
        const size_t programLength = std::min<size_t>(header.u16(), size_ - std::min(size_, header.position));
        const size_t programStart = std::min(size_, header.position);
        // The module is whatever follows the program. moduleSize_ may be 0, and the loads must
        // cope with that.
        module_ = data_ + programStart + programLength;
        moduleSize_ = size_ - programStart - programLength;
        settingsA_ = a;
        create(models_[0], a);
        // B may take A's settings through twinSettings, so the two players can render comparable
        // output.
        create(models_[1], twinSettings(b));

        // XMPLAYER_API_TRACE=1 lists the operations as they run, to read what a failing input does.
        trace_ = std::getenv("XMPLAYER_API_TRACE") != nullptr;
        const bool trace = trace_;
        if (trace)
            std::fprintf(stderr, "players: %d Hz %s, %d Hz %s; module %zu bytes\n", models_[0].rate,
                         models_[0].settings.format ? "f32" : "s16", models_[1].rate,
                         models_[1].settings.format ? "f32" : "s16", moduleSize_);
        Reader program{data_ + programStart, programLength};
        // At most MAX_OPERATIONS ops per input. An op whose operands run past the end reads zeros
        // for the missing bytes.
        for (int32_t count = 0; count < MAX_OPERATIONS && !program.done(); ++count) {
            const uint8_t opcode = program.u8();
            // The low six bits are reduced modulo OP_COUNT, so every opcode byte names some op.
            // The TARGET_B and TARGET_BOTH bits choose the player.
            const auto op = static_cast<ApiOp>((opcode & 0x3F) % OP_COUNT);
            uint8_t operands[8] = {};
            // Operands are read here, so each handler gets them from a Reader over a fixed buffer
            // and cannot eat into the next op's bytes.
            for (size_t i = 0; i < OPERAND_BYTES[op]; ++i) operands[i] = program.u8();
            if (trace) {
                std::fprintf(stderr, "%3d %-4s %-20s", count, opcode & TARGET_BOTH ? "both" : opcode & TARGET_B ? "B" : "A",
                             OP_NAMES[op]);
                for (size_t i = 0; i < OPERAND_BYTES[op]; ++i) std::fprintf(stderr, " %02x", operands[i]);
            }
            const auto start = std::chrono::steady_clock::now();
            if (opcode & TARGET_BOTH) {
                // Renders on both get the same share of the budgets, so that they ask for the same frames.
                const bool comparable = op == OP_RENDER && twinsComparable();
                Budgets total = budgets_;
                // For a render on both, each player gets half of the render and work budgets as
                // they stand, so both ask for the same frames. Other ops give each player the
                // whole remaining total.
                const Budgets share = op == OP_RENDER ? half(total) : total;
                for (int index = 0; index < 2; ++index) {
                    Budgets given = op == OP_RENDER ? share : total;
                    budgets_ = given;
                    runOp(index, op, operands);
                    // Takes off the total what this player used. Example: render total 1000, share
                    // 500, A uses 300, so the total becomes 700; B still gets the share of 500.
                    spend(total, given, budgets_);
                }
                // The running totals become the budgets for the ops that follow.
                budgets_ = total;
                if (comparable) compareTwinRenders();
            } else {
                // A single player: B when TARGET_B is set, otherwise A. It spends budgets_
                // directly.
                runOp(opcode & TARGET_B ? 1 : 0, op, operands);
            }
            if (trace)
                std::fprintf(stderr, "  %.1f ms\n",
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    const uint8_t* module_ = nullptr;
    size_t moduleSize_ = 0;
    SettingsBytes settingsA_{};
    Model models_[2];
    std::vector<uint8_t> output_[2];  // what the last render of each player wrote
    // Frames, or an error code, from each player's last render. compareTwinRenders compares the
    // two values before it compares any bytes.
    int32_t outputCount_[2] = {0, 0};

    // What an input may still spend (see api_program.h).
    struct Budgets {
        // Defaults come from api_program.h. Renders and seeks spend render frames, seek seconds
        // and work; each load spends one load and each device start one play.
        int64_t render = RENDER_FRAME_BUDGET;
        double seek = SEEK_SECONDS_BUDGET;
        double work = TICK_WORK_BUDGET;
        int32_t load = LOAD_BUDGET;
        int32_t play = DEVICE_PLAY_BUDGET;
    };
    Budgets budgets_;
    bool trace_ = false;
    // References into budgets_. Because run() swaps budgets_ as a whole for renders on both
    // players, a handler spends whatever share is current without knowing it has one.
    int64_t& renderBudget_ = budgets_.render;
    double& seekBudget_ = budgets_.seek;
    double& workBudget_ = budgets_.work;
    int32_t& loadBudget_ = budgets_.load;
    int32_t& playBudget_ = budgets_.play;

    // Only the render and work budgets are halved; a negative budget counts as 0 first. Seek, load
    // and play budgets stay whole for each player.
    static Budgets half(const Budgets& total) {
        Budgets part = total;
        part.render = std::max<int64_t>(total.render, 0) / 2;
        part.work = std::max(total.work, 0.0) / 2;
        return part;
    }

    // Subtracts, field by field, the difference between what the player was given and what it had
    // left.
    static void spend(Budgets& total, const Budgets& given, const Budgets& left) {
        total.render -= given.render - left.render;
        total.seek -= given.seek - left.seek;
        total.work -= given.work - left.work;
        total.load -= given.load - left.load;
        total.play -= given.play - left.play;
    }

    // With bit 0x80 in B's flags byte, B takes A's four bytes but keeps its own byte 3. B then has
    // A's rate, format, stereo, ring and extra channels, and can still try its own refused create
    // first.
    SettingsBytes twinSettings(const SettingsBytes& raw) const {
        if (!(raw.bytes[2] & 0x80)) return raw;
        SettingsBytes twin = settingsA_;
        twin.bytes[3] = raw.bytes[3];
        return twin;
    }

    // --- Players ---

    void create(Model& model, const SettingsBytes& raw) {
        // Decoded once, so the refused-create attempts and the real create start from the same
        // record.
        const xmplayer_settings settings = decodeSettings(raw);
        if (raw.bytes[3] != 0) {
            const uint8_t kind = static_cast<uint8_t>(raw.bytes[3] - 1);
            // kind % 9 equal to 8 passes a null out pointer. Every other kind passes a bad
            // settings record of kind % 8.
            if (kind % 9 == 8) {
                CHECK(xmplayer_create(&settings, nullptr) == XMPLAYER_ERROR_INVALID_ARGUMENT, "no place for the player");
            } else {
                const xmplayer_settings bad = badSettings(settings, kind);
                // The out pointer starts non-null, at the model's own address, so the check proves
                // the library wrote null into it when it refused.
                auto* stale = reinterpret_cast<xmplayer_player*>(&model);
                const int result = xmplayer_create(&bad, &stale);
                CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT && stale == nullptr, "bad settings %u gave %d",
                      kind % 8, result);
            }
        }
        // Resets every model field before the new handle is stored. recreate relies on this to
        // drop the old player's song, gain, rate, traces and note ids.
        model = Model{};
        const int result = xmplayer_create(&settings, &model.handle);
        CHECK(result == XMPLAYER_OK && model.handle, "create gave %d", result);
        xmplayer_settings back{};
        CHECK(xmplayer_get_settings(model.handle, &back) == XMPLAYER_OK, "settings");
        // memcmp compares every byte of the record, padding included, against the record create
        // was given.
        CHECK(std::memcmp(&back, &settings, sizeof back) == 0, "the settings read back differ");
        model.settings = settings;
        model.rate = settings.rate;
        model.blockFrames = blockFramesAt(settings.rate);
        model.frameBytes = settings.format == XMPLAYER_FORMAT_F32 ? 2 * sizeof(float) : 2 * sizeof(int16_t);
        checkNoSong(model);
    }

    // What a player without a song answers.
    void checkNoSong(Model& model) {
        // What a new or emptied player must answer. It is called after create, after unload and
        // after a load that failed.
        xmplayer_player* player = model.handle;
        CHECK(xmplayer_has_ended(player) == 0, "ended without a song");
        CHECK(xmplayer_get_muted_channels(player) == 0, "muted channels without a song");
        CHECK(xmplayer_get_subsong(player) == 0, "sub-song without a song");
        xmplayer_song_info info;
        CHECK(xmplayer_get_song_info(player, &info) == XMPLAYER_ERROR_STATE, "song info without a song");
        xmplayer_song_length length;
        CHECK(xmplayer_get_song_length(player, &length) == XMPLAYER_ERROR_STATE, "song length without a song");
        CHECK(xmplayer_get_subsongs(player, nullptr, 0) == XMPLAYER_ERROR_STATE, "sub-songs without a song");
        CHECK(xmplayer_get_row_starts(player, nullptr, 0) == XMPLAYER_ERROR_STATE, "row starts without a song");
        CHECK(xmplayer_get_rendered_row_starts(player, nullptr, 0) == 0, "rendered rows without a song");
        float frame[2];
        CHECK(xmplayer_render(player, frame, sizeof frame, 1) == XMPLAYER_ERROR_STATE, "render without a song");
        // Every field is first set to a non-zero value, so the check below sees each one
        // overwritten with 0.
        xmplayer_position position{1, 1, 1, 1, 1, 1, 1, 1, 1.0};
        CHECK(xmplayer_get_position(player, &position) == XMPLAYER_OK, "position");
        CHECK(position.order == 0 && position.row == 0 && position.time_ms == 0 && position.frame == 0 &&
                  position.pattern == 0 && position.speed == 0 && position.tick == 0 && position.seconds == 0.0,
              "position without a song: %d %d %d %lld", position.order, position.row, position.time_ms,
              static_cast<long long>(position.frame));
        CHECK(xmplayer_get_channel_levels(player, nullptr, 0) == 0, "channel levels without a song");
        CHECK(xmplayer_get_channel_states(player, nullptr, 0) == 0, "channel states without a song");
        CHECK(xmplayer_is_playing(player) == 0 && xmplayer_is_paused(player) == 0, "playing without a song");
    }

    // Clears what belongs to the song. Gain, rate, render settings, settingsTrace and notesGiven
    // stay with the player. Callers follow it with endFade and startOver, which reset the fade's
    // silence and the pull position.
    void forgetSong(Model& model) {
        model.song = false;
        model.notesAsked = false;
        model.repeat = -1;
        model.channels = 0;
        model.orders = 0;
        model.subsong = 0;
        model.subsongs.clear();
        model.passScanned = false;
        model.lengthKnown = false;
        model.rowsKnown = false;
        model.rows.clear();
        model.fade = Model::FADE_NONE;
        model.muted = 0;
        model.layersTrace = 0;
        model.device = false;
        model.paused = false;
        model.lastWasRender = false;
    }

    // The pull render starts over at the sub-song's start with nothing rendered yet.
    void startOver(Model& model) {
        model.positionKnown = true;
        model.position = 0;
        model.originKnown = true;
        model.settledFrom = 0;
        // Gain carries over to a new song or sub-song, so a gain of 0 silences from frame 0.
        model.gainSilentFrom = model.gain == 0.0f ? 0 : NEVER;
        // Only with a song of at least one channel can every channel be muted, and then the output
        // is silent from frame 0.
        model.muteSilentFrom = model.song && model.channels > 0 && model.muted == model.allChannels() ? 0 : NEVER;
        model.ended = false;
        model.lastWasRender = false;
    }

    // Also resets fadeSilentFrom, so checkSamples stops expecting fade silence.
    void endFade(Model& model) {
        model.fade = Model::FADE_NONE;
        model.fadeSilentFrom = NEVER;
    }

    // The change of gain, mute or fade acts from the next block on.
    void settleAfterChange(Model& model) {
        // Example: 884-frame blocks and position 1000 give 1768. The max keeps a later boundary
        // already recorded. On the device, or with the position unknown, the first affected frame
        // cannot be told, so NEVER stops twin comparison.
        model.settledFrom = model.positionKnown && !model.device ? std::max(model.settledFrom, model.nextBlock(model.position)) : NEVER;
    }

    // The earliest frame silenced by gain, by muting every channel, or by a finished fade; NEVER
    // when none applies.
    int64_t silentFrom(const Model& model) const {
        // The song's mutes leave the notes on demand heard.
        return std::min({model.gainSilentFrom, model.notesAsked ? NEVER : model.muteSilentFrom, model.fadeSilentFrom});
    }

    // --- Budgets ---

    bool overBudget() const {
        // With tracing on it prints a note. It then returns false, so the caller returns early and
        // skips the library call; the op does nothing.
        if (trace_) std::fprintf(stderr, " [over budget]");
        return false;
    }

    // The song's ticks cost about the same for every channel, whether rendered, sought through or
    // scanned: work is counted in ticks times channels (plus one). At most 255 bpm come from the
    // patterns, the header may ask for more; a bpm of b gives 0.4 b ticks a second.
    double ticksPerSecond(const Model& model) const { return 0.4 * std::max(255, model.tempo) * model.tempoFactor; }
    // Example: tempo 125 is below 255, so 255 is used; with factor 1 that gives 102 ticks a
    // second. With 8 channels the work is 102 * 9 = 918 a second.
    double workPerSecond(const Model& model) const { return ticksPerSecond(model) * (std::max(model.channels, 0) + 1); }
    // Frames divided by the rate give seconds, which are multiplied by workPerSecond. With the
    // numbers above, 44100 frames at 44100 Hz cost 918.
    double workOfFrames(const Model& model, int64_t frames) const {
        return static_cast<double>(frames) / model.rate * workPerSecond(model);
    }
    // A pass stops after an hour of music or 2^20 ticks.
    double passWork(const Model& model) const {
        // The smaller of an hour's ticks and 2^20 ticks, times channels + 1. At 102 ticks a second
        // an hour is 367200 ticks, so 8 channels give 3304800.
        return std::min(3600.0 * ticksPerSecond(model), 1048576.0) * (std::max(model.channels, 0) + 1);
    }

    // Takes the work only when all of it fits, so a refusal leaves the budget untouched.
    bool takeWork(double work) {
        if (work > workBudget_) return overBudget();
        workBudget_ -= work;
        return true;
    }

    // A call that may scan `passes` passes (the pass of the playing sub-song; the search of the sub-songs
    // scans one from each order at most).
    bool takeScan(Model& model, bool needed, int32_t passes = 1) {
        // needed is false when the library already holds the scanned data, and then nothing is
        // charged. During device playback a scan also counts as restarting the device, which is
        // charged as well.
        if (!needed) return true;
        if (!takeWork(passes * passWork(model))) return false;
        if (model.device && !takeDeviceRestart(model)) return false;
        return true;
    }

    // The sub-song search may scan once from each order. A song without orders still counts one
    // pass.
    int32_t subsongSearchPasses(const Model& model) const { return std::max(model.orders, 1); }

    // ring_ms / 2 / 20 blocks, times two blocks of frames each. Example: 200 ms at 44100 Hz gives
    // 5 * 884 * 2 = 8840 frames; 230 ms gives the same, because of integer division.
    int64_t ringFrames(const Model& model) const {
        return int64_t{model.settings.ring_ms / 2 / 20} * model.blockFrames * 2;
    }

    // A call that starts the device again from where it is: the ring is primed and the song stepped there.
    bool takeDeviceRestart(Model& model, int64_t toFrame = -1) {
        // Priming the ring is charged as rendered frames, stepping the song to `at` as seek
        // seconds, and both together as work. Without toFrame, the device is taken to have drifted
        // DEVICE_DRIFT_SECONDS past its start: from 0 at 44100 Hz that is 441000. Nothing is
        // charged unless all three budgets fit.
        const int64_t ring = ringFrames(model);
        const int64_t at = toFrame >= 0 ? toFrame : model.deviceStart + DEVICE_DRIFT_SECONDS * model.rate;
        const double seconds = static_cast<double>(at) / model.rate;
        const double work = workOfFrames(model, ring + at);
        if (ring > renderBudget_ || seconds > seekBudget_ || work > workBudget_) return overBudget();
        renderBudget_ -= ring;
        seekBudget_ -= seconds;
        workBudget_ -= work;
        return true;
    }

    // --- Operations ---

    void runOp(int index, ApiOp op, const uint8_t* operands) {
        // Each handler decodes its operands from a Reader bounded to the op's operand count.
        Model& model = models_[index];
        Reader in{operands, OPERAND_BYTES[op]};
        // Cleared before every op, so only a render immediately before counts. The query handlers
        // that receive wasRender put it back, so a query after a render does not break the
        // render's checks for the next query.
        const bool wasRender = model.lastWasRender;
        model.lastWasRender = false;
        // Each case is one handler. Some handlers take the index rather than the model because
        // they touch per-index state: output_, or the player's number in the layers trace.
        switch (op) {
            case OP_LOAD: load(model, in); break;
            case OP_UNLOAD: unload(model); break;
            case OP_RENDER: render(index, in); break;
            case OP_SEEK_FRAME: seekFrame(model, in); break;
            case OP_SEEK_SECONDS: seekSeconds(model, in); break;
            case OP_SEEK_ORDER: seekOrder(model, in); break;
            case OP_SET_REPEAT: setRepeat(model, in); break;
            case OP_SET_GAIN: setGain(model, in); break;
            case OP_FADE_OUT: fadeOut(model, in); break;
            case OP_MUTE: mute(model, in); break;
            case OP_SOLO: solo(model, in); break;
            case OP_SET_MUTED: setMuted(model, in); break;
            case OP_GET_SUBSONGS: getSubsongs(model, in); break;
            case OP_SELECT_SUBSONG: selectSubsong(model, in); break;
            case OP_ROW_STARTS: rowStarts(model, in); break;
            case OP_RENDERED_ROW_STARTS: renderedRowStarts(model, in, wasRender); break;
            case OP_RESTART: restart(model); break;
            case OP_SONG_INFO: songInfo(model); break;
            case OP_SONG_LENGTH: songLength(model); break;
            case OP_POSITION: position(model, in, wasRender); break;
            case OP_RECREATE: recreate(index, in); break;
            case OP_NULL_CALLS: nullCalls(); break;
            case OP_DEVICE: deviceOp(model, in); break;
            case OP_RENDER_SETTING: renderSetting(model, in); break;
            case OP_NOTE: noteOp(model, in); break;
            case OP_QUEUE_JUMP: queueJump(model, in); break;
            case OP_POLL_EVENTS: pollEvents(model, in); break;
            case OP_LAYERS: layers(index, in); break;
            // Never reached, because run() reduces op modulo OP_COUNT.
            case OP_COUNT: break;
        }
        // Whatever the call, the muted channels are what the calls set.
        CHECK(xmplayer_get_muted_channels(model.handle) == model.muted, "muted channels 0x%x, expected 0x%x",
              xmplayer_get_muted_channels(model.handle), model.muted);
        // The model's device and paused flags must match the player after every op, whatever the
        // op was.
        CHECK(xmplayer_is_playing(model.handle) == (model.device ? 1 : 0), "is_playing");
        CHECK(xmplayer_is_paused(model.handle) == (model.paused ? 1 : 0), "is_paused");
        // has_ended stays 0 while the device plays and while there is no song.
        if (model.device || !model.song) CHECK(xmplayer_has_ended(model.handle) == 0, "ended while playing or without a song");
    }

    void load(Model& model, Reader& in) {
        const uint8_t variant = in.u8();
        const uint16_t x = in.u16();
        const uint16_t y = in.u16();
        // Once LOAD_BUDGET is used up, a load does nothing and the player keeps its song.
        if (loadBudget_ <= 0) return;
        --loadBudget_;
        const size_t size = moduleSize_;
        // A copy the library must not keep: it is released as soon as the load returns.
        std::vector<uint8_t> bytes(module_, module_ + size);
        bool host = false;
        uint8_t manner = 0;
        bool nullData = false;
        // variant % 8 picks the load. 0-1: the whole bytes from memory. 2: cut to x % (size + 1)
        // bytes. 3: the last 1 + x % 1024 bytes dropped. 4: two bytes changed. 5: a host stream.
        // 6: a host stream of a cut copy. 7: null data.
        switch (variant % 8) {
            case 2: bytes.resize(x % (size + 1)); break;
            case 3: bytes.resize(size - std::min<size_t>(size, 1 + x % 1024)); break;
            case 4:
                if (size > 0) {
                    // Example: x 60, y 0x1234, variant 4. Byte 60 % size becomes 0x34, and byte
                    // (60 + 0x12 * 7) % size is xored with 5.
                    bytes[x % size] = static_cast<uint8_t>(y);
                    bytes[(x + static_cast<size_t>(y >> 8) * 7) % size] ^= static_cast<uint8_t>(variant | 1);
                }
                break;
            // The manner is (variant >> 3) % 3: variant 5 gives 0 (plain), 13 gives 1 (claims one
            // byte more), 21 gives 2 (7-byte reads).
            case 5: host = true; manner = static_cast<uint8_t>((variant >> 3) % 3); break;
            case 6: host = true; bytes.resize(x % (size + 1)); manner = static_cast<uint8_t>((variant >> 3) % 3); break;
            case 7: nullData = true; break;
            default: break;
        }
        xmplayer_load_error error;
        // The fill shows up in the checks below if the load leaves a field of the error record
        // unwritten.
        std::memset(&error, 0xEE, sizeof error);
        int result;
        if (nullData) {
            // With bit 3 set, null is passed with a non-zero size and must be refused, keeping the
            // song. With it clear, null is passed with 0 bytes, which must fail as a load and drop
            // the song.
            const size_t claimed = (variant >> 3) & 1 ? 1 + x : 0;
            result = xmplayer_load_memory(model.handle, nullptr, claimed, &error);
            // The refusal comes before any loading: XMPLAYER_ERROR_INVALID_ARGUMENT, an error
            // record reset to XMPLAYER_LOAD_OK, and the model left as it was.
            if (claimed > 0) {
                CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "null data of %zu bytes gave %d", claimed, result);
                CHECK(error.code == XMPLAYER_LOAD_OK, "error record of a refused call: %d", error.code);
                return;  // refused: the song stays
            }
            CHECK(result == XMPLAYER_ERROR_LOAD, "no data gave %d", result);
        } else if (host) {
            // A heap copy of exactly the bytes, at least 1 so the pointer is not null, so the
            // address sanitizer sees any read past the module.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
            if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
            // The stream state lives on the stack and only for this call. The library gets a
            // pointer to it as the user value passed to the callbacks.
            HostStream stream{exact.get(), static_cast<int64_t>(bytes.size()), 0, manner};
            const xmplayer_stream functions{hostRead, hostSeek, hostTell};
            result = xmplayer_load_callbacks(model.handle, &functions, &stream, &error);
            // A host that delivers what it has, in short pieces or not, gives what memory gives.
            if (manner != 1) {
                // A fresh player with the same settings loads the same bytes from memory, and both
                // results must agree. Manner 1 is left out because it claims bytes it never
                // delivers.
                xmplayer_player* scratch = nullptr;
                CHECK(xmplayer_create(&model.settings, &scratch) == XMPLAYER_OK, "create a scratch player");
                xmplayer_load_error fromMemory;
                const int expected = xmplayer_load_memory(scratch, exact.get(), bytes.size(), &fromMemory);
                xmplayer_destroy(scratch);
                CHECK(result == expected && error.code == fromMemory.code,
                      "a host stream (reads %s) gave %d (code %d), memory %d (code %d)", manner ? "of 7 bytes" : "whole",
                      result, error.code, expected, fromMemory.code);
            }
        } else {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
            if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
            result = xmplayer_load_memory(model.handle, exact.get(), bytes.size(), &error);
        }
        // The only results a load may give once it is not refused for its arguments.
        CHECK(result == XMPLAYER_OK || result == XMPLAYER_ERROR_LOAD || result == XMPLAYER_ERROR_OUT_OF_MEMORY,
              "load gave %d", result);
        // Called for both outcomes: even a failed load leaves no song, as checkNoSong confirms
        // below.
        forgetSong(model);
        char text[300];
        // The return value is the full message length; text receives at most sizeof text - 1
        // characters plus the terminator, and the strlen check confirms that.
        const size_t length = xmplayer_error_message(&error, text, sizeof text);
        CHECK(std::strlen(text) == std::min(length, sizeof text - 1), "error message length");
        char small[6];
        std::memset(small, 'x', sizeof small);
        // A buffer of 1 to 6 bytes (1 + y % 6). The return still counts the whole message, and
        // memchr shows the text was terminated inside the buffer.
        CHECK(xmplayer_error_message(&error, small, 1 + y % sizeof small) == length, "error message length");
        CHECK(std::memchr(small, 0, sizeof small) != nullptr, "error message not terminated");
        CHECK(error.item != nullptr, "error item");
        if (result != XMPLAYER_OK) {
            // A failed load must name a failure code between XMPLAYER_LOAD_OPEN and
            // XMPLAYER_LOAD_OUT_OF_MEMORY.
            CHECK(error.code >= XMPLAYER_LOAD_OPEN && error.code <= XMPLAYER_LOAD_OUT_OF_MEMORY,
                  "failed load with error code %d", error.code);
            // The pull render and the fade are reset before the empty-player checks, so the model
            // matches the player.
            startOver(model);
            endFade(model);
            checkNoSong(model);
            return;
        }
        CHECK(error.code == XMPLAYER_LOAD_OK, "a load that worked reports %d", error.code);
        model.song = true;
        // Taken over the possibly changed copy, so only identical byte strings make twins.
        model.songHash = hashBytes(bytes.data(), bytes.size());
        xmplayer_song_info info;
        CHECK(xmplayer_get_song_info(model.handle, &info) == XMPLAYER_OK, "song info after a load");
        model.channels = info.channels;
        model.orders = info.orders;
        model.instruments = info.instruments;
        // The header's default tempo feeds ticksPerSecond for every later budget estimate.
        model.tempo = info.default_tempo;
        endFade(model);
        startOver(model);
        // Channels and orders were just taken from this same record. The comparison matters on
        // later calls from songInfo, where a changed answer fails.
        checkSongInfo(model, info);
        CHECK(xmplayer_has_ended(model.handle) == 0, "ended right after the load");
        CHECK(xmplayer_get_subsong(model.handle) == 0, "sub-song after a load");
    }

    void checkSongInfo(const Model& model, const xmplayer_song_info& info) {
        // Byte 20 of each name field must be the terminator.
        CHECK(info.name[20] == 0 && info.tracker[20] == 0, "names not terminated");
        CHECK(info.channels >= 0 && info.channels <= 32, "channels %d", info.channels);
        CHECK(info.orders >= 0 && info.orders <= 256, "orders %d", info.orders);
        CHECK(info.patterns >= 0 && info.instruments >= 0, "patterns %d, instruments %d", info.patterns,
              info.instruments);
        CHECK(info.linear_frequencies == 0 || info.linear_frequencies == 1, "linear %d", info.linear_frequencies);
        // The record must keep matching what the load reported, so channel and order counts never
        // change for a song.
        CHECK(info.channels == model.channels && info.orders == model.orders, "the song info changed");
    }

    // Unload must work with or without a song. The model is then reset exactly as after a failed
    // load.
    void unload(Model& model) {
        CHECK(xmplayer_unload(model.handle) == XMPLAYER_OK, "unload");
        forgetSong(model);
        endFade(model);
        startOver(model);
        checkNoSong(model);
    }

    // --- Rendering ---

    void render(int index, Reader& in) {
        Model& model = models_[index];
        const uint8_t mode = in.u8();
        // Asks for 1 to LONGEST_RENDER frames before the budget cuts the number down.
        int32_t frames = 1 + in.u16() % LONGEST_RENDER;
        // Frames come only with a song and without device playback. Otherwise XMPLAYER_ERROR_STATE
        // is among the allowed results.
        const bool renders = model.song && !model.device;
        // Charged in full, with the block a render may mix beyond; what it does not write comes back.
        // Without budget the render is one the interface refuses.
        int64_t charged = 0;
        double work = 0;
        bool refused = false;
        if (renders) {
            const double perFrame = workOfFrames(model, 1);
            // The frames the work budget can pay for, less one block, because a render is charged
            // for the block it may mix beyond what it hands out.
            const int64_t byWork = static_cast<int64_t>(workBudget_ / perFrame) - model.blockFrames;
            // Example: render budget 500, byWork 10000, 3000 asked: 500 frames are asked for.
            frames = static_cast<int32_t>(std::clamp<int64_t>(std::min(renderBudget_, byWork), 1, frames));
            // True only when a budget is below one frame, since the clamp's floor of 1 then
            // exceeds it. A refused render goes out as a null buffer, so the library must refuse
            // it without rendering.
            refused = renderBudget_ < frames || byWork < frames;
            if (!refused) {
                charged = frames;
                // Work is charged for the frames plus one block, matching the headroom left in
                // byWork.
                work = workOfFrames(model, frames + model.blockFrames);
                renderBudget_ -= charged;
                workBudget_ -= work;
            }
        }
        const size_t needed = static_cast<size_t>(frames) * model.frameBytes;
        size_t bytes = needed;
        bool nullBuffer = false;
        size_t spare = 0;
        // mode % 16: 0 null buffer, 1 zero frames, 2 negative frames, 3 one byte short, 4 no
        // bytes, 5-9 exactly the bytes needed, 10-15 exact plus the canary bytes.
        switch (refused ? 0 : mode % 16) {
            case 0: nullBuffer = true; break;
            case 1: frames = 0; break;
            case 2: frames = -frames; break;
            // Example: 100 s16 frames need 400 bytes; 399 leave room for 99, so the buffer is too
            // small.
            case 3: bytes = needed - 1; break;
            case 4: bytes = 0; break;
            case 5: case 6: case 7: case 8: case 9: break;
            default: spare = CANARY_BYTES; break;
        }
        // Exactly the bytes given (the address sanitizer sees a write past them), and a canary beyond.
        std::vector<uint8_t>& out = output_[index];
        // out holds exactly the bytes given plus any spare, all set to CANARY. output_ keeps it
        // for compareTwinRenders.
        out.assign(bytes + spare, CANARY);
        uint8_t none = CANARY;  // somewhere to point at when no bytes are given
        // With no bytes given, a pointer to one local byte is passed, so the library must go by
        // the byte count and not by a null pointer.
        void* buffer = nullBuffer ? nullptr : out.empty() ? &none : out.data();
        const bool endedBefore = xmplayer_has_ended(model.handle) != 0;
        // has_ended before the render must equal what the model recorded after the last one.
        CHECK(endedBefore == (renders && model.ended), "has_ended %d before the render", endedBefore);

        Codes errors;
        // The argument errors and the state error are collected together, and the library may
        // report any one of them.
        if (nullBuffer || frames < 1) errors.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        else if (bytes / model.frameBytes < static_cast<size_t>(frames)) errors.add(XMPLAYER_ERROR_BUFFER_TOO_SMALL);
        if (!renders) errors.add(XMPLAYER_ERROR_STATE);
        const int32_t result = xmplayer_render(model.handle, buffer, bytes, frames);
        outputCount_[index] = result;
        // With no error expected, the refund is the frames charged but not returned; with an error
        // expected, it is everything. Example: charged 1000, result 400: 600 frames come back, and
        // work * 600 / (1000 + 884).
        const int64_t unused = charged - (errors.empty() ? std::clamp<int64_t>(result, 0, charged) : 0);
        renderBudget_ += unused;
        if (charged > 0) workBudget_ += work * static_cast<double>(unused) / static_cast<double>(charged + model.blockFrames);
        if (!errors.empty()) {
            CHECK(errors.has(result), "render of %d frames into %zu bytes (null %d) gave %d", frames, bytes, nullBuffer,
                  result);
            // A refused render must leave every byte of the buffer, canary included, at CANARY.
            for (size_t i = 0; i < out.size(); ++i) CHECK(out[i] == CANARY, "a refused render wrote byte %zu", i);
            return;
        }
        // A render that is not refused returns between 0 and the frames asked.
        CHECK(result >= 0 && result <= frames, "render of %d frames gave %d", frames, result);
        const bool ended = xmplayer_has_ended(model.handle) != 0;
        // Once the song has ended, every render returns 0 frames.
        if (endedBefore) CHECK(result == 0, "render after the end gave %d frames", result);
        // Fewer frames than asked are allowed only when the song reached its end.
        if (result < frames) CHECK(ended, "render gave %d of %d frames before the end", result, frames);
        int64_t end;
        // Where the end is known the count is exact. Example: end 50000, position 49000, 3000
        // asked: exactly 1000.
        if (model.positionKnown && model.knownEnd(end)) {
            const int64_t expected = end == NEVER ? frames : std::clamp<int64_t>(end - model.position, 0, frames);
            CHECK(result == expected, "render of %d frames at %lld gave %d, expected %lld (repeat %d)", frames,
                  static_cast<long long>(model.position), result, static_cast<long long>(expected), model.repeat);
        }
        // With a known fade that ends the song, no frame goes past fadeEnd. The max lets a render
        // that already starts past the end return 0.
        if (model.positionKnown && model.fade == Model::FADE_KNOWN && model.fadeEndsSong)
            CHECK(model.position + result <= std::max(model.position, model.fadeEnd), "render went past the fade's end");
        const size_t written = static_cast<size_t>(result) * model.frameBytes;
        // Bytes after the frames written, up to the end of the buffer and the canary, stay at
        // CANARY.
        for (size_t i = written; i < out.size(); ++i) CHECK(out[i] == CANARY, "render wrote byte %zu past frame %d", i, result);
        checkSamples(model, out.data(), result);
        model.ended = ended;
        // A query that follows only counts as following a render if this render wrote frames.
        model.lastWasRender = result > 0;
        model.lastRenderFrom = model.position;
        model.lastRenderCount = result;
        // The position advances only while it is known. Once lost, only a seek, restart or load
        // makes it known again.
        if (model.positionKnown) model.position += result;
    }

    // Float output is finite; frames where the gain, the mute or a finished fade silence the song are 0.
    void checkSamples(const Model& model, const uint8_t* data, int32_t frames) {
        // Example: silent from 1768, position 1000, 2000 frames: firstSilent is 768. With the
        // position unknown no silence is checked.
        const int64_t silent = model.positionKnown ? silentFrom(model) : NEVER;
        const int64_t firstSilent = silent == NEVER ? frames : std::clamp<int64_t>(silent - model.position, 0, frames);
        if (model.settings.format == XMPLAYER_FORMAT_F32) {
            // For f32 every sample must be finite, and samples in silent frames must be exactly
            // 0.0f; i / 2 is the frame of sample i.
            for (int64_t i = 0; i < 2 * int64_t{frames}; ++i) {
                float value;
                std::memcpy(&value, data + i * sizeof(float), sizeof value);
                CHECK(std::isfinite(value), "sample %lld is not finite", static_cast<long long>(i));
                if (i / 2 >= firstSilent)
                    CHECK(value == 0.0f, "frame %lld should be silent: %g", static_cast<long long>(model.position + i / 2),
                          static_cast<double>(value));
            }
        } else {
            // s16 samples are always finite numbers, so only the silent frames, from sample 2 *
            // firstSilent, are checked.
            for (int64_t i = 2 * firstSilent; i < 2 * int64_t{frames}; ++i) {
                int16_t value;
                std::memcpy(&value, data + i * sizeof(int16_t), sizeof value);
                CHECK(value == 0, "frame %lld should be silent: %d", static_cast<long long>(model.position + i / 2), value);
            }
        }
    }

    // Two players with the same song, rate and format (the stereo may differ: left and right are then
    // exchanged), at the same frame of the same sub-song with the same gain, mute, fade and repeat count,
    // and no change still to take effect.
    bool twinsComparable() const {
        const Model& a = models_[0];
        const Model& b = models_[1];
        // ready: a pull render is possible, position and origin are known, the fade is
        // predictable, and every pending change already shows.
        auto ready = [](const Model& m) {
            return m.song && !m.device && m.positionKnown && m.originKnown && m.fade != Model::FADE_UNKNOWN &&
                   m.position >= m.settledFrom;
        };
        // Notes on demand make the output depend on more than the model follows, so twins that
        // asked for notes are never compared.
        return ready(a) && ready(b) && !a.notesAsked && !b.notesAsked && a.songHash == b.songHash && a.rate == b.rate &&
               a.settings.format == b.settings.format && a.interpolation == b.interpolation &&
               a.separation == b.separation && a.tempoFactor == b.tempoFactor && a.pitchFactor == b.pitchFactor &&
               a.settingsTrace == b.settingsTrace && a.layersTrace == b.layersTrace &&
               a.position == b.position && a.subsong == b.subsong && a.gain == b.gain && a.repeat == b.repeat &&
               a.muted == b.muted && a.fade == b.fade &&
               (a.fade == Model::FADE_NONE ||
                (a.fadeStart == b.fadeStart && a.fadeEnd == b.fadeEnd && a.fadeEndsSong == b.fadeEndsSong));
    }

    void compareTwinRenders() {
        const Model& a = models_[0];
        // The counts must match before any bytes are compared. The message reports the frame the
        // renders began at, since a.position already includes the frames returned.
        CHECK(outputCount_[0] == outputCount_[1], "twins rendered %d and %d frames at %lld", outputCount_[0],
              outputCount_[1], static_cast<long long>(a.position - std::max(outputCount_[0], 0)));
        if (outputCount_[0] <= 0) return;
        const size_t bytes = static_cast<size_t>(outputCount_[0]) * a.frameBytes;
        const size_t half = a.frameBytes / 2;  // one channel's value
        const bool swapped = a.settings.stereo != models_[1].settings.stereo;
        for (size_t i = 0; i < bytes; ++i) {
            // Example for f32, with frameBytes 8 and half 4: byte 1 of a frame (left) is compared
            // with byte 5 of the twin's frame (right), and byte 6 with byte 2.
            const size_t j = swapped ? (i % a.frameBytes < half ? i + half : i - half) : i;
            CHECK(output_[0][i] == output_[1][j], "twins differ at frame %lld (%zu into a render of %d from %lld)%s",
                  static_cast<long long>(a.lastRenderFrom + static_cast<int64_t>(i / a.frameBytes)), i / a.frameBytes,
                  outputCount_[0], static_cast<long long>(a.lastRenderFrom), swapped ? ", stereo reversed" : "");
        }
        CHECK(xmplayer_has_ended(a.handle) == xmplayer_has_ended(models_[1].handle), "twins differ in has_ended");
        // At most 64 rows are read into each array, but the counts must match in full.
        xmplayer_row_start rows[2][64];
        const int32_t countA = xmplayer_get_rendered_row_starts(a.handle, rows[0], 64);
        const int32_t countB = xmplayer_get_rendered_row_starts(models_[1].handle, rows[1], 64);
        CHECK(countA == countB, "twins report %d and %d rendered rows in a render of %d from %lld", countA, countB,
              outputCount_[0], static_cast<long long>(a.lastRenderFrom));
        for (int32_t i = 0; i < std::min(countA, 64); ++i)
            CHECK(rows[0][i].order == rows[1][i].order && rows[0][i].row == rows[1][i].row &&
                      rows[0][i].frame == rows[1][i].frame,
                  "twins differ in rendered row %d", i);
        // Positions are compared with same(), which leaves the other fields of the record out of
        // the comparison.
        xmplayer_position positions[2];
        xmplayer_get_position(a.handle, &positions[0]);
        xmplayer_get_position(models_[1].handle, &positions[1]);
        CHECK(same(positions[0], positions[1]), "twins differ in position");
    }

    // --- Seeking ---

    // The frame a seek of `kind` with `value` aims at, most within the seek budget.
    int64_t seekTarget(const Model& model, uint8_t kind, uint32_t value) const {
        // kind % 8 picks what the seek aims at: invalid frames (kinds 0 and 1), around the end
        // (2), inside the last block (3), or a valid frame (others).
        const int64_t limit = int64_t{MAX_SEEK_SECONDS} * model.rate;
        switch (kind % 8) {
            // Kind 0: negative frames, -1 - value, or INT64_MIN when the value is all ones.
            case 0: return value == 0xFFFFFFFFu ? std::numeric_limits<int64_t>::min() : -1 - int64_t{value};
            // Kind 1: past the day limit by 1 + value, or INT64_MAX when the value is all ones.
            case 1: return value == 0xFFFFFFFFu ? std::numeric_limits<int64_t>::max() : limit + 1 + value;
            case 2: {  // around the song's end, where one is known
                int64_t end = -1;
                if (model.fade == Model::FADE_KNOWN && model.fadeEndsSong) end = model.fadeEnd;
                if (model.repeat == 0 && model.lengthKnown)
                    end = end < 0 ? model.length.frames : std::min(end, model.length.frames);
                // With an end known, value % 3 gives end - 1, end or end + 1, which tests the
                // refusal right at the end. With no end known, a frame within the first four
                // blocks.
                return end >= 0 ? end - 1 + value % 3 : value % (4 * model.blockFrames);
            }
            case 3:  // inside the block rendered last
                // Kind 3: back by up to one block from the current position, clamped at 0, so into
                // frames already rendered.
                return model.positionKnown ? std::max<int64_t>(model.position - value % model.blockFrames, 0) : value % 64;
            // Other kinds: any frame up to LONGEST_SEEK_SECONDS of music, before affordable cuts
            // it down.
            default: return value % (static_cast<int64_t>(LONGEST_SEEK_SECONDS) * model.rate + 1);
        }
    }

    // The seconds of music a seek may still step over: it steps the song from its start at worst.
    double affordableSeconds(const Model& model) const {
        // The seconds that both the seek budget and the work budget can pay for at the current
        // tempo and channels, clamped to 0..LONGEST_SEEK_SECONDS.
        return std::clamp(std::min(seekBudget_, workBudget_ / workPerSecond(model)), 0.0, LONGEST_SEEK_SECONDS);
    }

    // Keeps a valid seek target within the budget; the caller pays for it.
    int64_t affordable(const Model& model, int64_t frame) const {
        const int64_t limit = int64_t{MAX_SEEK_SECONDS} * model.rate;
        // Invalid targets pass through unchanged. They cost nothing and must be refused.
        if (frame < 0 || frame > limit) return frame;
        const int64_t budget = static_cast<int64_t>(affordableSeconds(model) * model.rate);
        // Example: 2 s affordable at 44100 Hz gives 88200 frames; a target of 100000 becomes
        // 100000 % 88201 = 11799.
        return frame <= budget ? frame : frame % (budget + 1);
    }

    // Charges the seek seconds to the frame, and work for stepping from the start to it plus one
    // block. Invalid frames cost nothing.
    void paySeek(const Model& model, int64_t frame) {
        const int64_t limit = int64_t{MAX_SEEK_SECONDS} * model.rate;
        if (frame < 0 || frame > limit) return;
        seekBudget_ -= static_cast<double>(frame) / model.rate;
        workBudget_ -= workOfFrames(model, frame + model.blockFrames);
    }

    // The result of a seek to `frame` and what follows from it.
    void afterSeek(Model& model, int64_t frame, int result, const char* what) {
        // Works out the allowed results for a seek to `frame`, checks the library's result against
        // them, and moves the model on success.
        const int64_t limit = int64_t{MAX_SEEK_SECONDS} * model.rate;
        Codes allowed;
        if (frame < 0 || frame > limit) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (allowed.empty()) {
            // With valid arguments and a song, the allowed results are success or out of memory; a
            // device error while playing; and refusal where the song can end.
            allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
            if (model.device) allowed.add(XMPLAYER_ERROR_DEVICE);
            if (model.mayEnd()) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        }
        CHECK(allowed.has(result), "%s to %lld gave %d", what, static_cast<long long>(frame), result);
        int64_t end;
        // With the end known, refusal must match frame >= end exactly. Example: end 50000: a seek
        // to 49999 succeeds and one to 50000 is refused.
        if (model.song && !model.device && model.knownEnd(end) && frame >= 0 && frame <= limit)
            CHECK((result == XMPLAYER_ERROR_INVALID_ARGUMENT) == (frame >= end),
                  "%s to %lld with the song ending at %lld gave %d", what, static_cast<long long>(frame),
                  static_cast<long long>(end), result);
        if (result == XMPLAYER_OK) {
            if (model.device) {
                // On the device the seek becomes the device's new start, and the pull position
                // stays unknown.
                model.deviceStart = frame;
            } else {
                model.position = frame;
                model.positionKnown = true;
                model.ended = false;
                CHECK(xmplayer_has_ended(model.handle) == 0, "ended after a seek to %lld", static_cast<long long>(frame));
            }
        } else if (result == XMPLAYER_ERROR_DEVICE || result == XMPLAYER_ERROR_OUT_OF_MEMORY) {
            // After a device or memory failure the model stops predicting what the player will do.
            lostTrack(model);
        }
    }

    // A device that failed to start again, or memory that ran out: what the player does now is not known.
    void lostTrack(Model& model) {
        // Reads back what the player reports and marks the position, the origin and the settle
        // frame unknown. twinsComparable then stays false until later calls set those again.
        model.device = xmplayer_is_playing(model.handle) != 0;
        model.paused = xmplayer_is_paused(model.handle) != 0;
        model.positionKnown = false;
        model.originKnown = false;
        model.settledFrom = NEVER;
        model.ended = xmplayer_has_ended(model.handle) != 0;
    }

    // A seek during device playback restarts the device at the target and is charged for that.
    // With no song, or an invalid frame, nothing is charged.
    bool seekAllowedOnDevice(Model& model, int64_t frame) {
        if (!model.device || !model.song) return true;
        const int64_t limit = int64_t{MAX_SEEK_SECONDS} * model.rate;
        if (frame < 0 || frame > limit) return true;
        return takeDeviceRestart(model, frame);
    }

    void seekFrame(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        // The target is cut to what the budget covers before it is paid for.
        const int64_t frame = affordable(model, seekTarget(model, kind, in.u32()));
        if (!seekAllowedOnDevice(model, frame)) return;
        paySeek(model, frame);
        afterSeek(model, frame, xmplayer_seek_frame(model.handle, frame), "seek_frame");
    }

    void seekSeconds(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        double seconds;
        switch (kind % 8) {
            // Kinds 0-4 give NaN, an infinity, -0.0, a negative value and more than a day. Kind 5
            // gives the smallest denormal, and the other kinds give a valid value.
            case 0: seconds = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: seconds = value & 1 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity(); break;
            case 2: seconds = -0.0; break;
            case 3: seconds = -1e-9 - value / 1000.0; break;
            case 4: seconds = MAX_SEEK_SECONDS + (1.0 + value) / 1000.0; break;
            case 5: seconds = std::numeric_limits<double>::denorm_min(); break;
            // value / 65536 seconds, wrapped by fmod below the affordable seconds plus 1 ms. The
            // added 1 ms keeps the divisor above 0 when nothing is affordable.
            default: seconds = std::fmod(value / 65536.0, affordableSeconds(model) + 1e-3); break;
        }
        // NaN fails both comparisons, so it counts as invalid. -0.0 compares equal to 0.0 and,
        // like the denormal, is valid and lands on frame 0.
        const bool valid = seconds >= 0.0 && seconds <= MAX_SEEK_SECONDS;
        // Rounded down: 1.5 s at 44100 Hz is frame 66150, and afterSeek checks the call as a seek
        // to that frame.
        const int64_t frame = valid ? static_cast<int64_t>(std::floor(seconds * model.rate)) : -1;
        if (valid && !seekAllowedOnDevice(model, frame)) return;
        if (valid) paySeek(model, frame);
        const int result = xmplayer_seek_seconds(model.handle, seconds);
        if (!valid) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "seek_seconds to %g gave %d", seconds, result);
            return;
        }
        afterSeek(model, frame, result, "seek_seconds");
    }

    void seekOrder(Model& model, Reader& in) {
        const uint8_t orderByte = in.u8();
        const uint8_t rowByte = in.u8();
        const uint8_t kind = in.u8();
        // Bit 0 of kind: byte - 1, from -1 to 254. Bit 2: the raw byte, which may exceed the
        // orders. Neither: wrapped into the song's orders.
        const int32_t order = kind & 1 ? orderByte - 1 : (kind & 4 ? orderByte : orderByte % std::max(model.orders, 1));
        // Bit 1: byte - 1, from -1 to 254, which includes rows past a pattern's end. Otherwise
        // rows 0 to 63.
        const int32_t row = kind & 2 ? rowByte - 1 : rowByte % 64;
        // The library refuses these arguments before touching the song, so nothing is charged for
        // them.
        const bool refusedEarly = !model.song || order < 0 || row < 0 || order >= model.orders;
        // The first start of the row in the pass, where the seek goes; a row the pass never plays starts
        // afresh. The seek steps the song there.
        int64_t target = -1;
        if (!refusedEarly) {
            // Reading the row starts scans the pass unless it was scanned already. The scan is
            // paid for first, or the op is skipped.
            if (!takeScan(model, !model.passScanned)) return;
            // A count query with a null buffer and capacity 0. A negative count, an error, ends
            // the op before the seek.
            const int32_t count = xmplayer_get_row_starts(model.handle, nullptr, 0);
            if (count < 0) return;
            model.passScanned = true;
            std::vector<xmplayer_row_start> rows(static_cast<size_t>(count));
            CHECK(xmplayer_get_row_starts(model.handle, rows.data(), count) == count, "row starts changed");
            // The first match is taken, so a row played several times resolves to the first frame
            // the pass reaches it.
            for (const xmplayer_row_start& start : rows) {
                if (start.order == order && start.row == row) {
                    target = start.frame;
                    break;
                }
            }
            // The seek steps the song to the target, or to 0 when the row starts afresh. It is
            // skipped unless the budget covers that.
            const double cost = static_cast<double>(std::max<int64_t>(target, 0)) / model.rate;
            if (cost > affordableSeconds(model)) return;
            paySeek(model, std::max<int64_t>(target, 0));
            // During device playback the seek also restarts the device at that frame, which must
            // fit the budgets too.
            if (model.device && !takeDeviceRestart(model, std::max<int64_t>(target, 0))) return;
        }
        const int result = xmplayer_seek_order(model.handle, order, row);
        Codes allowed;
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (order < 0 || row < 0 || order >= model.orders) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (allowed.empty()) {
            // With arguments in range the library may still refuse them with
            // XMPLAYER_ERROR_INVALID_ARGUMENT, so that code is allowed as well.
            allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_INVALID_ARGUMENT).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
            if (model.device) allowed.add(XMPLAYER_ERROR_DEVICE);
        }
        CHECK(allowed.has(result), "seek_order to %d, %d gave %d", order, row, result);
        if (result == XMPLAYER_OK) {
            if (model.device) {
                // On the device the seek restarts it at the target. The origin is known only when
                // the row lay in the pass.
                model.deviceStart = std::max<int64_t>(target, 0);
                model.originKnown = target >= 0;
            } else if (target >= 0) {  // a seek within the sub-song
                model.position = target;
                model.positionKnown = true;
                model.originKnown = true;
            } else {  // the song starts afresh at the row
                // Frames count from 0 again, but the sub-song's measured length no longer applies.
                // With repeat 0, knownEnd then claims no end.
                startOver(model);
                model.originKnown = false;
            }
            // has_ended is read back here, not predicted.
            model.ended = xmplayer_has_ended(model.handle) != 0;
        } else if (result == XMPLAYER_ERROR_DEVICE || result == XMPLAYER_ERROR_OUT_OF_MEMORY) {
            lostTrack(model);
        }
    }

    // --- Controls ---

    void setRepeat(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        int32_t count;
        // kind % 8: -1 (play on), 0, 1, 0 to 7, INT32_MAX, -2 and INT32_MIN (both refused), or any
        // u32 taken as int32, which is often negative.
        switch (kind % 8) {
            case 0: count = -1; break;
            case 1: count = 0; break;
            case 2: count = 1; break;
            case 3: count = static_cast<int32_t>(value % 8); break;
            case 4: count = std::numeric_limits<int32_t>::max(); break;
            case 5: count = -2; break;
            case 6: count = std::numeric_limits<int32_t>::min(); break;
            default: count = static_cast<int32_t>(value); break;
        }
        // When the pass scan a count needs cannot be paid for, the call asks for -1 instead, which
        // needs no scan.
        if (model.song && count >= 0 && !takeScan(model, !model.passScanned)) count = -1;
        const int result = xmplayer_set_repeat(model.handle, count);
        Codes allowed;
        if (count < -1) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (allowed.empty()) allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
        CHECK(allowed.has(result), "set_repeat %d gave %d", count, result);
        if (result != XMPLAYER_OK) return;
        model.repeat = count;
        // A count of 0 or more makes the library hold the pass, so later scans of it are free.
        if (count >= 0) model.passScanned = true;
        if (!model.device) {
            model.ended = xmplayer_has_ended(model.handle) != 0;
            checkEnded(model, "set_repeat");
        }
    }

    void setGain(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        double gain;
        // kind % 10: kinds 0, 1, 3 and 6 are invalid (NaN, infinity, negative, just above the
        // maximum). Kind 2 is -0.0, which passes the range check. The default covers 0 to 4 in
        // steps of 2^-30.
        switch (kind % 10) {
            case 0: gain = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: gain = std::numeric_limits<double>::infinity(); break;
            case 2: gain = -0.0; break;
            case 3: gain = -1e-300 - value; break;
            case 4: gain = 0.0; break;
            case 5: gain = XMPLAYER_GAIN_MAX; break;
            case 6: gain = std::nextafter(XMPLAYER_GAIN_MAX, 5.0); break;
            case 7: gain = 1.0; break;
            default: gain = value / 1073741824.0; break;  // 0 to 4
        }
        const bool valid = gain >= 0.0 && gain <= XMPLAYER_GAIN_MAX;
        const int result = xmplayer_set_gain(model.handle, gain);
        CHECK(result == (valid ? XMPLAYER_OK : XMPLAYER_ERROR_INVALID_ARGUMENT), "set_gain %g gave %d", gain, result);
        if (!valid) return;
        const float stored = static_cast<float>(gain);
        // An unchanged float gain sets no new settle frame, so twins that repeat a gain stay
        // comparable.
        if (stored == model.gain) return;
        model.gain = stored;
        settleAfterChange(model);
        if (stored == 0.0f) {
            // Silence starts where the new gain takes effect; an earlier start already recorded is
            // kept.
            if (model.gainSilentFrom == NEVER) model.gainSilentFrom = model.settledFrom;
        } else {
            model.gainSilentFrom = NEVER;
        }
    }

    void fadeOut(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        // Bit 0 of the byte after the value says whether the fade ends the song.
        const int endSong = in.u8() & 1;
        double seconds;
        // kind % 6: kinds 0-2 are invalid (NaN, negative, more than a day), 3 is zero seconds, and
        // the others give value / 65536 seconds, just under 65536 at most.
        switch (kind % 6) {
            case 0: seconds = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: seconds = -1e-6 - value; break;
            case 2: seconds = MAX_SEEK_SECONDS + (1.0 + value) / 1000.0; break;
            case 3: seconds = 0.0; break;
            default: seconds = value / 65536.0; break;
        }
        const bool valid = seconds >= 0.0 && seconds <= MAX_SEEK_SECONDS;
        const int result = xmplayer_fade_out(model.handle, seconds, endSong);
        Codes allowed;
        if (!valid) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (allowed.empty()) allowed.add(XMPLAYER_OK);
        CHECK(allowed.has(result), "fade_out %g gave %d", seconds, result);
        if (result != XMPLAYER_OK) return;
        settleAfterChange(model);
        model.fadeEndsSong = endSong != 0;
        // On the device, or with the position unknown, the fade cannot be placed in frames. Its
        // silence is then not expected, and knownEnd claims no end.
        if (model.device || !model.positionKnown) {
            model.fade = Model::FADE_UNKNOWN;
            model.fadeSilentFrom = NEVER;
            return;
        }
        model.fade = Model::FADE_KNOWN;
        model.fadeStart = model.position;
        // Example: 0x3333 / 65536 s at 48000 Hz from frame 3000 is floor(9599.85) = 9599 frames,
        // so the fade ends at 12599.
        model.fadeEnd = model.position + static_cast<int64_t>(std::floor(seconds * model.rate));
        // Silent from the fade's end, but not before the next block boundary, where the fade
        // starts to act. A 0 s fade at frame 1000 with 884-frame blocks gives 1768.
        model.fadeSilentFrom = std::max(model.fadeEnd, model.nextBlock(model.position));
        model.ended = xmplayer_has_ended(model.handle) != 0;
        checkEnded(model, "fade_out");
    }

    // has_ended says whether the render is at or past the end, where the program knows both.
    void checkEnded(const Model& model, const char* what) {
        int64_t end;
        // Checked only where both the position and the end are known. With no end (NEVER),
        // has_ended must be 0.
        if (model.positionKnown && model.knownEnd(end))
            CHECK(model.ended == (end != NEVER && model.position >= end), "has_ended %d after %s at %lld, end %lld",
                  model.ended, what, static_cast<long long>(model.position), static_cast<long long>(end));
    }

    // Bytes 0 and 1 give the invalid channels -2 and -1; byte 2 gives channel 0.
    int32_t channelOf(uint8_t byte) const { return int32_t{byte} - 2; }

    // A mute call's result; the mask it must leave.
    void afterMute(Model& model, int32_t channel, int result, uint32_t wanted, const char* what) {
        // The allowed results depend on the song and the channel; the mask is set only on success.
        Codes allowed;
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (channel < 0 || channel >= model.channels) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (allowed.empty()) allowed.add(XMPLAYER_OK);
        CHECK(allowed.has(result), "%s of channel %d gave %d", what, channel, result);
        if (result == XMPLAYER_OK) setMask(model, wanted);
    }

    void setMask(Model& model, uint32_t mask) {
        // An unchanged mask sets no new settle frame.
        if (mask == model.muted) return;
        model.muted = mask;
        settleAfterChange(model);
        // Silence only when every channel is muted; an earlier silence start already recorded is
        // kept.
        if (model.channels > 0 && mask == model.allChannels()) {
            if (model.muteSilentFrom == NEVER) model.muteSilentFrom = model.settledFrom;
        } else {
            model.muteSilentFrom = NEVER;
        }
    }

    void mute(Model& model, Reader& in) {
        const int32_t channel = channelOf(in.u8());
        const int muted = in.u8() & 1;
        // A channel out of range contributes bit 0, so the wanted mask stays as it was, which is
        // what a refused call must leave.
        const uint32_t bit = channel >= 0 && channel < 32 ? uint32_t{1} << channel : 0;
        const uint32_t wanted = muted ? model.muted | bit : model.muted & ~bit;
        afterMute(model, channel, xmplayer_mute_channel(model.handle, channel, muted), wanted, "mute");
    }

    void solo(Model& model, Reader& in) {
        const int32_t channel = channelOf(in.u8());
        const uint32_t bit = channel >= 0 && channel < 32 ? uint32_t{1} << channel : 0;
        // Solo mutes every other channel of the song and unmutes this one.
        afterMute(model, channel, xmplayer_solo_channel(model.handle, channel), model.allChannels() & ~bit, "solo");
    }

    void setMuted(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        uint32_t mask;
        // kind % 4: 0 the raw value, which may have bits past the channels; 1 the value cut to the
        // song; 2 every channel; 3 the first bit past the last channel (refused), or the raw value
        // with 32 channels.
        switch (kind % 4) {
            case 0: mask = value; break;
            case 1: mask = value & model.allChannels(); break;
            case 2: mask = model.allChannels(); break;
            default: mask = model.channels < 32 ? uint32_t{1} << (model.channels % 32) : value; break;
        }
        const int result = xmplayer_set_muted_channels(model.handle, mask);
        // The mask fits when no bit is at or above the channel count. With 8 channels, 0x100 does
        // not fit.
        const bool fits = model.channels >= 32 || (mask >> model.channels) == 0;
        Codes allowed;
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (!fits) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (allowed.empty()) allowed.add(XMPLAYER_OK);
        CHECK(allowed.has(result), "set_muted_channels 0x%x gave %d", mask, result);
        if (result == XMPLAYER_OK) setMask(model, mask);
    }

    // --- Sub-songs and rows ---

    // A capacity from a byte: -1 (refused), or 0 to 14 with a buffer (a null one for 255).
    struct Capacity {
        int32_t value;
        bool nullBuffer;
    };
    Capacity capacityOf(uint8_t byte) const {
        // Byte 255 gives capacity 5 with a null buffer. Other bytes give byte % 16 - 1: 0 gives -1
        // (refused), 9 gives 8, 15 gives 14.
        if (byte == 255) return {5, true};
        return {byte % 16 - 1, false};
    }

    template <typename Record>
    void checkCanary(const std::vector<Record>& records, int32_t from, const char* what) {
        // from is how many records the call returned. Every byte after them, the extra record
        // included, must still be CANARY.
        const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
        for (size_t i = static_cast<size_t>(std::max(from, 0)) * sizeof(Record); i < records.size() * sizeof(Record); ++i)
            CHECK(bytes[i] == CANARY, "%s wrote past the %d records it returned", what, from);
    }

    template <typename Record>
    std::vector<Record> canaryRecords(int32_t count) {
        // count + 1 records, so one record past the capacity can be checked. A negative count
        // still gives one record.
        std::vector<Record> records(static_cast<size_t>(std::max(count, 0)) + 1);
        std::memset(static_cast<void*>(records.data()), CANARY, records.size() * sizeof(Record));
        return records;
    }

    void getSubsongs(Model& model, Reader& in) {
        const Capacity capacity = capacityOf(in.u8());
        // Arguments that are refused cost nothing.
        const bool refusedEarly = capacity.value < 0 || capacity.nullBuffer || !model.song;
        // The search is charged only while the sub-songs are not known; after that the library
        // answers from what it holds.
        if (!refusedEarly && !takeScan(model, model.subsongs.empty(), subsongSearchPasses(model))) return;
        std::vector<xmplayer_subsong> found = canaryRecords<xmplayer_subsong>(capacity.value);
        const int32_t result =
            xmplayer_get_subsongs(model.handle, capacity.nullBuffer ? nullptr : found.data(), capacity.value);
        // A negative capacity or a null buffer must be refused. Without a song,
        // XMPLAYER_ERROR_STATE is accepted too.
        if (capacity.value < 0 || capacity.nullBuffer) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT || (!model.song && result == XMPLAYER_ERROR_STATE),
                  "get_subsongs with capacity %d (null %d) gave %d", capacity.value, capacity.nullBuffer, result);
            return;
        }
        if (!model.song) {
            CHECK(result == XMPLAYER_ERROR_STATE, "get_subsongs without a song gave %d", result);
            return;
        }
        // Out of memory, or a scan refused during device playback, leaves the model as it was.
        if (result == XMPLAYER_ERROR_OUT_OF_MEMORY) return;
        if (model.device && result == XMPLAYER_ERROR_STATE) return;
        // Between 1 and the number of orders, at least one.
        CHECK(result >= 1 && result <= std::max(model.orders, 1), "get_subsongs gave %d for %d orders", result, model.orders);
        // A capacity smaller than the count limits how many records may be written.
        checkCanary(found, std::min(result, capacity.value), "get_subsongs");
        std::vector<xmplayer_subsong> all(static_cast<size_t>(result));
        // A second call with room for all must give the same count and, up to the first capacity,
        // the same records.
        CHECK(xmplayer_get_subsongs(model.handle, all.data(), result) == result, "get_subsongs changed its count");
        for (int32_t i = 0; i < std::min(result, capacity.value); ++i)
            CHECK(same(found[i], all[i]), "sub-song %d differs between calls", i);
        // Sub-songs found once must come back the same until forgetMeasures or a new song clears
        // them.
        if (!model.subsongs.empty()) {
            CHECK(model.subsongs.size() == all.size(), "the sub-songs changed");
            for (size_t i = 0; i < all.size(); ++i)
                CHECK(same(model.subsongs[i], all[i]), "sub-song %zu changed", i);
        }
        for (int32_t i = 0; i < result; ++i) {
            const xmplayer_subsong& s = all[i];
            // Start orders strictly increase, and the first sub-song starts at order 0.
            CHECK(i == 0 ? s.start_order == 0 : s.start_order > all[i - 1].start_order, "sub-song %d starts at %d", i,
                  s.start_order);
            CHECK(s.start_order < std::max(model.orders, 1), "sub-song %d starts at order %d of %d", i, s.start_order,
                  model.orders);
            CHECK(s.frames > 0, "sub-song %d lasts %lld frames", i, static_cast<long long>(s.frames));
            // seconds must equal frames / rate to within 1e-6.
            CHECK(std::fabs(s.seconds - static_cast<double>(s.frames) / model.rate) < 1e-6, "sub-song %d seconds", i);
            CHECK(s.complete == 0 || s.complete == 1, "sub-song %d complete %d", i, s.complete);
        }
        // Kept for the next comparison, and for selectSubsong's range of indices.
        model.subsongs = all;
        checkLengthAgainstSubsong(model);
    }

    void checkLengthAgainstSubsong(const Model& model) {
        if (!model.lengthKnown || model.subsongs.empty()) return;
        // The playing sub-song's entry must agree with the measured length in frames and in
        // completeness.
        const xmplayer_subsong& s = model.subsongs[static_cast<size_t>(model.subsong)];
        CHECK(s.frames == model.length.frames && s.complete == model.length.complete,
              "sub-song %d lasts %lld frames, its song length %lld", model.subsong, static_cast<long long>(s.frames),
              static_cast<long long>(model.length.frames));
    }

    void selectSubsong(Model& model, Reader& in) {
        const uint8_t byte = in.u8();
        const int32_t known = static_cast<int32_t>(model.subsongs.size());
        // With k sub-songs known, byte % (k + 2) - 1 covers -1 to k: one below and one past the
        // valid indices. With none known it is byte - 1.
        const int32_t index = known > 0 ? byte % (known + 2) - 1 : int32_t{byte} - 1;
        if (model.song) {
            if (!takeScan(model, model.subsongs.empty(), subsongSearchPasses(model))) return;
            // With a repeat count the new sub-song's pass is scanned too.
            if (model.repeat >= 0 && !takeScan(model, true)) return;
            // Selecting during device playback restarts the device at frame 0 and is paid for as
            // such.
            if (model.device && !takeDeviceRestart(model, 0)) return;
        }
        // Kept so a refused select can be checked to leave the sub-song as it was.
        const int32_t before = xmplayer_get_subsong(model.handle);
        const int result = xmplayer_select_subsong(model.handle, index);
        Codes allowed;
        if (!model.song) {
            allowed.add(XMPLAYER_ERROR_STATE);
        } else {
            allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_INVALID_ARGUMENT).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
            // During device playback a device error or a state refusal may come back as well.
            if (model.device) allowed.add(XMPLAYER_ERROR_DEVICE).add(XMPLAYER_ERROR_STATE);
        }
        CHECK(allowed.has(result), "select_subsong %d gave %d", index, result);
        // With the list known, refusal must match an index out of range exactly.
        if (known > 0 && model.song) {
            const bool valid = index >= 0 && index < known;
            CHECK(valid == (result != XMPLAYER_ERROR_INVALID_ARGUMENT), "select_subsong %d of %d gave %d", index, known,
                  result);
        }
        if (result == XMPLAYER_ERROR_INVALID_ARGUMENT || result == XMPLAYER_ERROR_STATE) {
            CHECK(xmplayer_get_subsong(model.handle) == before, "a refused select_subsong changed the sub-song");
            return;
        }
        if (result != XMPLAYER_OK) {
            lostTrack(model);
            return;
        }
        CHECK(xmplayer_get_subsong(model.handle) == index, "select_subsong %d left sub-song %d", index,
              xmplayer_get_subsong(model.handle));
        model.subsong = index;
        // With a repeat count the library scanned the new pass, paid for above; otherwise it is
        // not held.
        model.passScanned = model.repeat >= 0;
        model.lengthKnown = false;
        model.rowsKnown = false;
        endFade(model);
        // On the device, playback restarts at frame 0 of the new sub-song, and the origin is
        // known.
        if (model.device) {
            model.deviceStart = 0;
            model.originKnown = true;
            return;
        }
        startOver(model);
        CHECK(xmplayer_has_ended(model.handle) == 0, "ended at the start of sub-song %d", index);
    }

    void rowStarts(Model& model, Reader& in) {
        const Capacity capacity = capacityOf(in.u8());
        // Refused arguments cost nothing, and the pass scan is charged only when not yet held.
        const bool refusedEarly = capacity.value < 0 || capacity.nullBuffer || !model.song;
        if (!refusedEarly && !takeScan(model, !model.passScanned)) return;
        std::vector<xmplayer_row_start> rows = canaryRecords<xmplayer_row_start>(capacity.value);
        const int32_t result =
            xmplayer_get_row_starts(model.handle, capacity.nullBuffer ? nullptr : rows.data(), capacity.value);
        if (capacity.value < 0 || capacity.nullBuffer) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT || (!model.song && result == XMPLAYER_ERROR_STATE),
                  "get_row_starts with capacity %d gave %d", capacity.value, result);
            return;
        }
        if (!model.song) {
            CHECK(result == XMPLAYER_ERROR_STATE, "get_row_starts without a song gave %d", result);
            return;
        }
        if (result == XMPLAYER_ERROR_OUT_OF_MEMORY) return;
        if (model.device && result == XMPLAYER_ERROR_STATE) return;
        // A successful answer means the library now holds the pass.
        model.passScanned = true;
        CHECK(result >= 1, "get_row_starts gave %d", result);
        checkCanary(rows, std::min(result, capacity.value), "get_row_starts");
        std::vector<xmplayer_row_start> all(static_cast<size_t>(result));
        CHECK(xmplayer_get_row_starts(model.handle, all.data(), result) == result, "get_row_starts changed its count");
        for (int32_t i = 0; i < std::min(result, capacity.value); ++i)
            CHECK(same(rows[i], all[i]), "row start %d differs between calls", i);
        if (model.rowsKnown) {
            CHECK(model.rows.size() == all.size(), "the row starts changed: %zu, now %zu", model.rows.size(), all.size());
            for (size_t i = 0; i < all.size(); ++i)
                CHECK(same(model.rows[i], all[i]), "row start %zu changed", i);
        }
        // The pass begins at row 0, frame 0.
        CHECK(all[0].frame == 0 && all[0].row == 0, "the first row starts at %d, row %d, frame %lld", all[0].order,
              all[0].row, static_cast<long long>(all[0].frame));
        // With the sub-songs known, the pass begins at the playing sub-song's start order.
        if (!model.subsongs.empty())
            CHECK(all[0].order == model.subsongs[static_cast<size_t>(model.subsong)].start_order,
                  "the first row is in order %d", all[0].order);
        for (int32_t i = 0; i < result; ++i) {
            CHECK(all[i].order >= 0 && all[i].order < 256 && all[i].row >= 0 && all[i].row < 65536,
                  "row start %d at %d, %d", i, all[i].order, all[i].row);
            // Frames never go back along the list.
            if (i > 0) CHECK(all[i].frame >= all[i - 1].frame, "row start %d goes back in time", i);
        }
        model.rows = all;
        model.rowsKnown = true;
        // Compared with a known length: one row start per counted row, the last before the end.
        checkRowsAgainstLength(model);
    }

    void checkRowsAgainstLength(const Model& model) {
        if (!model.rowsKnown || !model.lengthKnown) return;
        // song_length's row count equals the number of row starts.
        CHECK(static_cast<int32_t>(model.rows.size()) == model.length.rows, "%zu row starts, song length %d rows",
              model.rows.size(), model.length.rows);
        CHECK(model.rows.back().frame < model.length.frames, "the last row starts at %lld of %lld frames",
              static_cast<long long>(model.rows.back().frame), static_cast<long long>(model.length.frames));
    }

    void renderedRowStarts(Model& model, Reader& in, bool afterRender) {
        const Capacity capacity = capacityOf(in.u8());
        // Allowed with or without a song, and it charges no budget, because it only reports what
        // the last render did.
        std::vector<xmplayer_row_start> rows = canaryRecords<xmplayer_row_start>(capacity.value);
        const int32_t result =
            xmplayer_get_rendered_row_starts(model.handle, capacity.nullBuffer ? nullptr : rows.data(), capacity.value);
        if (capacity.value < 0 || capacity.nullBuffer) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "get_rendered_row_starts with capacity %d gave %d",
                  capacity.value, result);
            // A refused query still puts back the flag, so a later query keeps following the
            // render.
            model.lastWasRender = afterRender;
            return;
        }
        CHECK(result >= 0, "get_rendered_row_starts gave %d", result);
        // Only pull renders report rows, so with no song or during device playback the count is 0.
        if (!model.song || model.device) CHECK(result == 0, "rendered rows without a pull render: %d", result);
        checkCanary(rows, std::min(result, capacity.value), "get_rendered_row_starts");
        for (int32_t i = 0; i < std::min(result, capacity.value); ++i) {
            const xmplayer_row_start& row = rows[i];
            // Right after a render, each reported row starts inside that render's frames.
            if (afterRender && model.positionKnown)
                CHECK(row.frame >= model.lastRenderFrom && row.frame < model.lastRenderFrom + model.lastRenderCount,
                      "rendered row %d at frame %lld outside the render of %d frames from %lld", i,
                      static_cast<long long>(row.frame), model.lastRenderCount,
                      static_cast<long long>(model.lastRenderFrom));
            if (i > 0) CHECK(row.frame >= rows[i - 1].frame, "rendered row %d goes back in time", i);
        }
        model.lastWasRender = afterRender;  // a query: what follows still follows the render
    }

    void restart(Model& model) {
        // A restart on the device starts it again at frame 0 and is paid for first.
        if (model.device && !takeDeviceRestart(model, 0)) return;
        const int result = xmplayer_restart(model.handle);
        Codes allowed;
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        else allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
        if (model.device) allowed.add(XMPLAYER_ERROR_DEVICE);
        CHECK(allowed.has(result), "restart gave %d", result);
        if (result != XMPLAYER_OK) {
            // A failure leaves the player's state unknown, but only when there is a song to lose
            // track of.
            if (model.song) lostTrack(model);
            return;
        }
        endFade(model);
        if (model.device) {
            model.deviceStart = 0;
            model.originKnown = true;
            return;
        }
        startOver(model);
        CHECK(xmplayer_has_ended(model.handle) == 0, "ended right after a restart");
    }

    void songInfo(Model& model) {
        xmplayer_song_info info;
        const int result = xmplayer_get_song_info(model.handle, &info);
        CHECK(result == (model.song ? XMPLAYER_OK : XMPLAYER_ERROR_STATE), "song info gave %d", result);
        if (result == XMPLAYER_OK) checkSongInfo(model, info);
        // A null record must be refused, with or without a song.
        CHECK(xmplayer_get_song_info(model.handle, nullptr) == XMPLAYER_ERROR_INVALID_ARGUMENT, "song info into null");
        // The module is read out only after song info worked, so info's counts describe it.
        if (result == XMPLAYER_OK) readModuleOut(xmplayer_get_module(model.handle), info);
    }

    // Everything the module holds, each read into records of canary bytes one longer than it needs.
    void readModuleOut(const xmplayer_module* module, const xmplayer_song_info& info) {
        // The orders must come back in full, and nothing past them may be written.
        std::vector<uint8_t> orders = canaryRecords<uint8_t>(info.orders);
        CHECK(xmplayer_module_get_orders(module, orders.data(), info.orders) == info.orders, "orders");
        checkCanary(orders, info.orders, "get_orders");
        for (int32_t pattern = 0; pattern < info.patterns; ++pattern) {
            const int32_t rows = xmplayer_module_get_pattern_rows(module, pattern);
            CHECK(rows >= 0 && rows <= 65535, "pattern %d has %d rows", pattern, rows);
            // Up to 65535 rows times 32 channels fits easily in int32.
            const int32_t count = rows * info.channels;
            std::vector<xmplayer_cell> cells = canaryRecords<xmplayer_cell>(count);
            CHECK(xmplayer_module_get_pattern_cells(module, pattern, 0, rows, cells.data(), count) == count,
                  "cells of pattern %d", pattern);
            checkCanary(cells, count, "get_pattern_cells");
        }
        // One pattern past the count must be refused.
        CHECK(xmplayer_module_get_pattern_rows(module, info.patterns) == XMPLAYER_ERROR_INVALID_ARGUMENT,
              "rows of a pattern past the count");
        for (int32_t instrument = 0; instrument < info.instruments; ++instrument) {
            xmplayer_instrument_info found;
            CHECK(xmplayer_module_get_instrument(module, instrument, &found) == XMPLAYER_OK, "instrument %d",
                  instrument);
            CHECK(found.name[22] == 0 && found.samples >= 0 && found.samples <= 16, "instrument %d", instrument);
            for (int32_t slot = 0; slot < found.samples; ++slot) {
                xmplayer_sample_info sample;
                CHECK(xmplayer_module_get_sample(module, instrument, slot, &sample) == XMPLAYER_OK, "sample");
                CHECK(sample.frames >= 0 && (sample.bits == 8 || sample.bits == 16), "sample %d/%d", instrument,
                      slot);
                std::vector<int16_t> frames = canaryRecords<int16_t>(sample.frames);
                // The capacity is one frame more than the sample has, so a write into the extra
                // frame would show.
                CHECK(xmplayer_module_get_sample_frames_s16(module, instrument, slot, 0, frames.data(),
                                                            sample.frames + 1) == sample.frames,
                      "frames of sample %d/%d", instrument, slot);
                checkCanary(frames, sample.frames, "get_sample_frames_s16");
            }
            xmplayer_sample_info none;
            // One sample slot past the instrument's samples must be refused.
            CHECK(xmplayer_module_get_sample(module, instrument, found.samples, &none) ==
                      XMPLAYER_ERROR_INVALID_ARGUMENT,
                  "a sample slot past the instrument's");
        }
    }

    void songLength(Model& model) {
        // The pass scan is charged only when not yet held, and skipped entirely without a song.
        if (model.song && !takeScan(model, !model.passScanned)) return;
        xmplayer_song_length length;
        const int result = xmplayer_get_song_length(model.handle, &length);
        if (!model.song) {
            CHECK(result == XMPLAYER_ERROR_STATE, "song length without a song gave %d", result);
            return;
        }
        // During device playback the scan may be refused with XMPLAYER_ERROR_STATE.
        CHECK(result == XMPLAYER_OK || result == XMPLAYER_ERROR_OUT_OF_MEMORY ||
                  (model.device && result == XMPLAYER_ERROR_STATE),
              "song length gave %d", result);
        if (result != XMPLAYER_OK) return;
        model.passScanned = true;
        CHECK(length.frames > 0, "song length %lld frames", static_cast<long long>(length.frames));
        // seconds must equal frames / rate to within 1e-6.
        CHECK(std::fabs(length.seconds - static_cast<double>(length.frames) / model.rate) < 1e-6, "song length seconds");
        CHECK(length.rows >= 1 && length.time_ms >= 0, "song length rows %d, time %d", length.rows, length.time_ms);
        CHECK(length.complete == 0 || length.complete == 1, "song length complete %d", length.complete);
        if (model.lengthKnown)
            CHECK(same(length, model.length), "the song length changed");
        model.length = length;
        model.lengthKnown = true;
        checkLengthAgainstSubsong(model);
        checkRowsAgainstLength(model);
        // Twins with the same song and rate measure the same.
        const Model& other = &model == &models_[0] ? models_[1] : models_[0];
        // The other player, with the same song bytes, rate and sub-song, must measure exactly the
        // same.
        if (other.lengthKnown && other.song && other.songHash == model.songHash && other.rate == model.rate &&
            other.subsong == model.subsong)
            CHECK(same(length, other.length), "twins measure different song lengths");
    }

    void position(Model& model, Reader& in, bool afterRender) {
        xmplayer_position position;
        // Valid with or without a song; a null record must be refused.
        CHECK(xmplayer_get_position(model.handle, &position) == XMPLAYER_OK, "get_position");
        CHECK(xmplayer_get_position(model.handle, nullptr) == XMPLAYER_ERROR_INVALID_ARGUMENT, "get_position into null");
        CHECK(position.order >= 0 && position.order < 256 && position.row >= 0 && position.row < 256 &&
                  position.time_ms >= 0 && position.frame >= 0,
              "position %d, %d, %d ms, frame %lld", position.order, position.row, position.time_ms,
              static_cast<long long>(position.frame));
        // After a render the reported frame lies between the model's position and one block past
        // it.
        if (afterRender && model.positionKnown)
            CHECK(position.frame >= model.position && position.frame <= model.position + model.blockFrames,
                  "position frame %lld after a render up to %lld", static_cast<long long>(position.frame),
                  static_cast<long long>(model.position));
        const Capacity capacity = capacityOf(in.u8());
        // Four extra entries of 0xA5A5 past the capacity catch writes beyond it.
        std::vector<uint16_t> levels(static_cast<size_t>(std::max(capacity.value, 0)) + 4, 0xA5A5);
        const int32_t result =
            xmplayer_get_channel_levels(model.handle, capacity.nullBuffer ? nullptr : levels.data(), capacity.value);
        if (capacity.value < 0 || capacity.nullBuffer) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "channel levels with capacity %d gave %d", capacity.value,
                  result);
        } else {
            CHECK(result >= 0 && result <= 32, "channel levels gave %d", result);
            // Right after a render the count equals the song's channels, even when the capacity is
            // smaller.
            if (afterRender) CHECK(result == model.channels, "levels of %d channels, the song has %d", result, model.channels);
            for (size_t i = 0; i < levels.size(); ++i) {
                // Levels written must fit 0..32767, and entries from min(result, capacity) on must
                // still be 0xA5A5.
                if (static_cast<int32_t>(i) < std::min(result, capacity.value))
                    CHECK(levels[i] <= 32767, "channel %zu level %u", i, levels[i]);
                else
                    CHECK(levels[i] == 0xA5A5, "channel levels wrote past %d levels", std::min(result, capacity.value));
            }
        }
        model.lastWasRender = afterRender;
    }

    // --- Render settings ---

    void renderSetting(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        switch (kind % 6) {
            case 0: {
                const auto interpolation = static_cast<int32_t>(value % 6) - 1;  // -1 .. 4
                const bool valid = interpolation >= 0 && interpolation <= XMPLAYER_INTERPOLATION_SINC;
                const int result = xmplayer_set_interpolation(model.handle, interpolation);
                CHECK(result == (valid ? XMPLAYER_OK : XMPLAYER_ERROR_INVALID_ARGUMENT), "set_interpolation %d gave %d",
                      interpolation, result);
                if (valid && interpolation != model.interpolation) {
                    model.interpolation = interpolation;
                    settleAfterChange(model);
                }
                break;
            }
            case 1: {
                const auto percent = static_cast<int32_t>(value % 204) - 2;  // -2 .. 201
                const bool valid = percent >= 0 && percent <= XMPLAYER_SEPARATION_MAX;
                const int result = xmplayer_set_separation(model.handle, percent);
                CHECK(result == (valid ? XMPLAYER_OK : XMPLAYER_ERROR_INVALID_ARGUMENT), "set_separation %d gave %d",
                      percent, result);
                if (valid && percent != model.separation) {
                    model.separation = percent;
                    settleAfterChange(model);
                }
                break;
            }
            // Kinds 2 and 3 set the tempo and pitch factors, kind 4 the rate, and kind 5 renders
            // planar frames.
            case 2: case 3: setFactor(model, kind % 6 == 2, value); break;
            case 4: setRate(model, value); break;
            default: renderPlanar(model, value); break;
        }
        const xmplayer_settings read = settingsOf(model);
        // Whatever the setting op did, the settings read back must equal the model's, so a refused
        // value left them unchanged.
        CHECK(read.rate == model.rate && read.interpolation == model.interpolation &&
                  read.separation == model.separation && read.tempo_factor == model.tempoFactor &&
                  read.pitch_factor == model.pitchFactor,
              "the settings read back are not those set");
    }

    // --- Music that follows a game ---

    // Whether the song has the order and the row; -1 when the module does not say.
    int validJumpTarget(const Model& model, int32_t order, int32_t row) const {
        // Returns 0 when out of range, 1 when the pattern has the row, and -1 when the module
        // cannot say.
        if (order < 0 || order >= model.orders || row < 0) return 0;
        uint8_t orders[256];
        const xmplayer_module* module = xmplayer_get_module(model.handle);
        // An order list shorter than the order index leaves the answer unknown.
        if (xmplayer_module_get_orders(module, orders, 256) <= order) return -1;
        const int32_t rows = xmplayer_module_get_pattern_rows(module, orders[order]);
        // row < rows gives 1 when the pattern has the row, 0 when it does not.
        return rows < 0 ? -1 : row < rows;
    }

    void queueJump(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        // byte - 1 gives -1 to 254, so invalid orders and rows occur.
        int32_t order = in.u8() - 1;
        int32_t row = in.u8() - 1;
        int32_t when = in.u8() % 8 - 2;  // -2 .. 5
        // kind % 3 equal to 2 uses extreme values, each chosen by one of bits 3, 4 and 5 of kind.
        if (kind % 3 == 2) {
            order = kind & 8 ? INT32_MIN : INT32_MAX;
            row = kind & 16 ? INT32_MIN : INT32_MAX;
            when = kind & 32 ? INT32_MIN : INT32_MAX;
        }
        int result;
        Codes allowed;
        if (kind % 3 == 1) {
            result = xmplayer_cancel_jump(model.handle);
            // A cancel with a song is allowed to succeed even when no jump is queued.
            allowed.add(model.song ? XMPLAYER_OK : XMPLAYER_ERROR_STATE);
            if (model.song) allowed.add(XMPLAYER_ERROR_OUT_OF_MEMORY);
        } else {
            result = xmplayer_queue_jump(model.handle, order, row, when);
            const int valid = model.song ? validJumpTarget(model, order, row) : 0;
            if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
            else if (when < -1 || valid == 0) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
            else allowed.add(XMPLAYER_OK).add(XMPLAYER_ERROR_OUT_OF_MEMORY);
            // When the module cannot say whether the target exists, refusal is allowed as well.
            if (model.song && valid < 0) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        }
        CHECK(allowed.has(result), "%s gave %d", kind % 3 == 1 ? "cancel_jump" : "queue_jump", result);
        if (result == XMPLAYER_ERROR_OUT_OF_MEMORY) lostTrack(model);
        // The song as written is unchanged (its pass, rows and end); only twins that jumped alike play alike.
        if (result == XMPLAYER_OK)
            model.settingsTrace = model.settingsTrace * 0x100000001b3ull + 0x4A554D50u + kind % 3 +
                                  static_cast<uint64_t>(model.position);
    }

    void pollEvents(Model& model, Reader& in) {
        const Capacity capacity = capacityOf(in.u8());
        std::vector<xmplayer_event> events = canaryRecords<xmplayer_event>(capacity.value);
        const int32_t result =
            xmplayer_poll_events(model.handle, capacity.nullBuffer ? nullptr : events.data(), capacity.value);
        // A negative capacity, or a null buffer with room asked for, must be refused.
        if (capacity.value < 0 || (capacity.nullBuffer && capacity.value > 0)) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "poll_events with capacity %d gave %d", capacity.value,
                  result);
            return;
        }
        CHECK(result >= 0 && result <= capacity.value, "poll_events into %d gave %d", capacity.value, result);
        // No event may be written past the count returned.
        checkCanary(events, std::max(result, 0), "poll_events");
        for (int32_t i = 0; i < result; ++i) {
            const xmplayer_event& event = events[static_cast<size_t>(i)];
            CHECK(event.type >= XMPLAYER_EVENT_ROW && event.type <= XMPLAYER_EVENT_CUE && event.order >= 0 &&
                      event.order < 256 && event.row >= 0 && event.row < 256 && event.pattern >= 0 &&
                      event.pattern < 256 && event.frame >= 0,
                  "event %d: type %d at %d, %d of pattern %d, frame %lld", i, event.type, event.order, event.row,
                  event.pattern, static_cast<long long>(event.frame));
            const bool cue = event.type == XMPLAYER_EVENT_CUE;
            // Cue events name a channel from 0 to 31; other events carry channel -1 and param 0.
            CHECK(cue ? event.channel >= 0 && event.channel < 32 : event.channel == -1 && event.param == 0,
                  "event %d of type %d on channel %d", i, event.type, event.channel);
        }
        CHECK(xmplayer_get_dropped_events(model.handle) >= 0, "dropped events below 0");
    }

    xmplayer_settings settingsOf(const Model& model) const {
        // Traps unless the read works, so callers can use the record as it is.
        xmplayer_settings read{};
        CHECK(xmplayer_get_settings(model.handle, &read) == XMPLAYER_OK, "get_settings");
        return read;
    }

    // The pass, its rows and the sub-songs' lengths are measured again at the new tempo or rate.
    void forgetMeasures(Model& model, uint64_t change) {
        // The change code and the current position go into the trace, so twins stay comparable
        // only if they changed alike at the same frame.
        model.settingsTrace = model.settingsTrace * 0x100000001b3ull + change + static_cast<uint64_t>(model.position);
        model.lengthKnown = false;
        model.rowsKnown = false;
        model.rows.clear();
        model.subsongs.clear();
        model.passScanned = false;
    }

    void setFactor(Model& model, bool tempo, uint32_t value) {
        double factor;
        switch (value % 8) {
            case 0: factor = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: factor = std::nextafter(XMPLAYER_FACTOR_MIN, 0.0); break;
            case 2: factor = std::nextafter(XMPLAYER_FACTOR_MAX, 5.0); break;
            case 3: factor = 1.0; break;
            // k = (value >> 3) % 1000 spreads from XMPLAYER_FACTOR_MIN (k 0) to
            // XMPLAYER_FACTOR_MAX (k 999) in 999 equal steps.
            default: factor = XMPLAYER_FACTOR_MIN + (value >> 3) % 1000 * ((XMPLAYER_FACTOR_MAX - XMPLAYER_FACTOR_MIN) / 999); break;
        }
        const bool valid = factor >= XMPLAYER_FACTOR_MIN && factor <= XMPLAYER_FACTOR_MAX;
        const int result = tempo ? xmplayer_set_tempo_factor(model.handle, factor)
                                 : xmplayer_set_pitch_factor(model.handle, factor);
        // A valid tempo factor may report out of memory when its rescan fails. The factor is set
        // anyway, so the model takes it and then loses track.
        const bool scanFailed = tempo && valid && result == XMPLAYER_ERROR_OUT_OF_MEMORY;  // the factor is set
        CHECK(scanFailed || result == (valid ? XMPLAYER_OK : XMPLAYER_ERROR_INVALID_ARGUMENT),
              "set_%s_factor %g gave %d", tempo ? "tempo" : "pitch", factor, result);
        double& current = tempo ? model.tempoFactor : model.pitchFactor;
        // An invalid or unchanged factor leaves the measures as they are.
        if (!valid || factor == current) return;
        current = factor;
        forgetMeasures(model, tempo ? 1 : 2);
        // The factor and the cleared measures stand, but the render position is no longer
        // predicted.
        if (scanFailed) return lostTrack(model);
        settleAfterChange(model);
        model.ended = xmplayer_has_ended(model.handle) != 0;
    }

    void setRate(Model& model, uint32_t value) {
        // An odd value gives a common rate. An even value gives value % 200000, which may fall
        // outside the range.
        const int32_t rate = (value & 1) ? COMMON_RATES[(value >> 1) % 8] : static_cast<int32_t>(value % 200000);
        const bool valid = rate >= XMPLAYER_RATE_MIN && rate <= XMPLAYER_RATE_MAX;
        const int result = xmplayer_set_rate(model.handle, rate);
        if (!valid) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "set_rate %d gave %d", rate, result);
            return;
        }
        // During device playback a valid rate must be refused with XMPLAYER_ERROR_STATE.
        if (model.device) {
            CHECK(result == XMPLAYER_ERROR_STATE, "set_rate %d during device playback gave %d", rate, result);
            return;
        }
        CHECK(result == XMPLAYER_OK || result == XMPLAYER_ERROR_OUT_OF_MEMORY, "set_rate %d gave %d", rate, result);
        const int32_t old = model.rate;
        model.rate = rate;
        model.settings.rate = rate;
        model.blockFrames = blockFramesAt(rate);
        // On out of memory the rate has still changed, so the model takes it and then loses track.
        if (result != XMPLAYER_OK) return lostTrack(model);
        if (rate == old) return;
        // Every frame count goes on at the new rate, rounded to the nearest.
        auto rescale = [&](int64_t& frame) {
            // Rounded to the nearest frame: 1000 at 44100 Hz becomes (48000000 + 22050) / 44100 =
            // 1088 at 48000 Hz. NEVER and 0 stay as they are.
            if (frame != NEVER && frame > 0) frame = (frame * rate + old / 2) / old;
        };
        for (int64_t* frame : {&model.position, &model.fadeStart, &model.fadeEnd, &model.settledFrom,
                               &model.gainSilentFrom, &model.muteSilentFrom, &model.fadeSilentFrom})
            rescale(*frame);
        // Code 3 + rate, so two players reaching the same rate record the same change.
        forgetMeasures(model, 3 + static_cast<uint64_t>(rate));
        model.ended = xmplayer_has_ended(model.handle) != 0;
    }

    void renderPlanar(Model& model, uint32_t value) {
        // The budget is charged for the frames asked, with no refund when fewer come back.
        const int32_t frames = static_cast<int32_t>(value % 4000) - 1;  // -1 .. 3998
        const bool renders = model.song && !model.device;
        if (renders && frames > 0) {
            // Over budget, the planar render is skipped.
            if (frames > renderBudget_) return (void)overBudget();
            renderBudget_ -= frames;
        }
        // One spare float per channel, so a count of 0 or less still has valid pointers.
        std::vector<float> left(static_cast<size_t>(std::max(frames, 0)) + 1), right(left.size());
        const int32_t result = xmplayer_render_planar(model.handle, left.data(), right.data(), frames);
        if (frames < 1) {
            CHECK(result == XMPLAYER_ERROR_INVALID_ARGUMENT, "planar render of %d frames gave %d", frames, result);
            return;
        }
        if (!renders) {
            CHECK(result == XMPLAYER_ERROR_STATE, "planar render without a pull render gave %d", result);
            return;
        }
        CHECK(result >= 0 && result <= frames, "planar render of %d frames gave %d", frames, result);
        for (int32_t i = 0; i < result; ++i)
            CHECK(std::isfinite(left[i]) && std::isfinite(right[i]), "planar frame %d is not finite", i);
        if (model.positionKnown) model.position += result;
        model.ended = xmplayer_has_ended(model.handle) != 0;
    }

    void recreate(int index, Reader& in) {
        SettingsBytes raw{};
        for (uint8_t& byte : raw.bytes) byte = in.u8();
        // The old player is destroyed first, and create resets the whole model.
        xmplayer_destroy(models_[index].handle);
        models_[index].handle = nullptr;
        create(models_[index], index == 1 ? twinSettings(raw) : raw);
        // A's raw bytes are stored, so a later twinned recreation of B copies A's new settings.
        if (index == 0) settingsA_ = raw;
    }

    // A note on demand played or released, with arguments in and out of range.
    void noteOp(Model& model, Reader& in) {
        const uint8_t kind = in.u8();
        const uint8_t a = in.u8(), b = in.u8(), c = in.u8(), d = in.u8();
        // Notes need a song and at least one extra channel; otherwise every note call must give
        // XMPLAYER_ERROR_STATE.
        const bool ready = model.song && model.settings.extra_channels > 0;
        if (kind % 4 >= 2) {
            // An id around those given: 0 and one past them were never given; a negative one neither.
            const int32_t id = kind % 4 == 2 ? a % (model.notesGiven + 2) : -1 - a;
            // Only ids from 1 to notesGiven may be released. 0, one past them and negative ids
            // must be refused.
            const int result = xmplayer_release_note(model.handle, id);
            const int expected = !ready ? XMPLAYER_ERROR_STATE
                                 : id >= 1 && id <= model.notesGiven ? XMPLAYER_OK
                                                                     : XMPLAYER_ERROR_INVALID_ARGUMENT;
            CHECK(result == expected, "release of note %d gave %d", id, result);
            return;
        }
        const int32_t instrument = a % (model.instruments + 2);  // 0 and one past the last are not there
        const int32_t note = b % 98;                             // 0 and 97 are not notes
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double volume = kind % 4 == 1 && (c & 1) ? nan : c / 200.0;  // above 1 from 201
        const double panning = kind % 4 == 1 && (c & 2) ? nan : (d - 128) / 100.0;  // -1.28 .. 1.27
        // Every argument in range makes a valid note: instrument, note 1 to 96, volume 0 to 1,
        // panning -1 to 1.
        const bool valid = instrument >= 1 && instrument <= model.instruments && note >= 1 && note <= 96 &&
                           volume >= 0.0 && volume <= 1.0 && panning >= -1.0 && panning <= 1.0;
        // -7 is a value no given id has, so a refused call that writes the id shows.
        int32_t id = -7;
        const int result = xmplayer_play_note(model.handle, instrument, note, volume, panning, &id);
        const int expected = !ready ? XMPLAYER_ERROR_STATE : valid ? XMPLAYER_OK : XMPLAYER_ERROR_INVALID_ARGUMENT;
        CHECK(result == expected, "note %d of instrument %d (%g, %g) gave %d", note, instrument, volume, panning,
              result);
        if (result != XMPLAYER_OK) {
            CHECK(id == -7, "a refused note wrote id %d", id);
            return;
        }
        // Ids count up from 1 per player. forgetSong keeps notesGiven, so they keep counting
        // across loads; only recreate resets them.
        CHECK(id == model.notesGiven + 1, "note id %d after %d", id, model.notesGiven);
        model.notesGiven = id;
        model.notesAsked = true;
    }

    // --- Channel layers ---

    // A volume or panning offset from a value: NaN, infinities, just outside -1..1, or steps of 0.001 in it.
    static double layerAmount(uint32_t value) {
        // value % 8: NaN, an infinity, just above 1, just below -1, or else a step of 0.001 in
        // -1..1.
        switch (value % 8) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return value & 8 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
            case 2: return std::nextafter(1.0, 2.0);
            case 3: return std::nextafter(-1.0, -2.0);
            // Example: 4 + 8 * 1500 gives 1500 / 1000 - 1 = 0.5.
            default: return static_cast<double>((value >> 3) % 2001) / 1000.0 - 1.0;
        }
    }

    // A fade's length from the kind byte's upper bits: refused ones, 0, or up to two seconds.
    static double fadeSeconds(uint8_t kind) {
        // (kind >> 2) % 8 picks the case, and the default uses the top three bits.
        switch ((kind >> 2) % 8) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return -1e-9;
            case 2: return std::numeric_limits<double>::infinity();
            case 3: return 0.0;
            // (kind >> 5) / 4 + 0.01 gives 0.01 to 1.76 s. Kind 55 lands here, with 55 >> 5 = 1,
            // giving 0.26 s.
            default: return static_cast<double>(kind >> 5) / 4.0 + 0.01;
        }
    }

    // Asks the library each time, and gives 0 without a song, so the instrument range fits the
    // loaded song.
    int32_t instrumentCount(const Model& model) const {
        xmplayer_song_info info{};
        return model.song && xmplayer_get_song_info(model.handle, &info) == XMPLAYER_OK ? info.instruments : 0;
    }

    // Volume, panning, instrument mute or fade; every result checked against the arguments. Layers only
    // lower a channel's level or move it between the sides, so the silence the model expects still holds.
    void layers(int index, Reader& in) {
        Model& model = models_[index];
        const uint8_t kind = in.u8();
        const uint32_t value = in.u32();
        // byte - 2 gives -2 to 253: negative numbers, numbers in range, and numbers past the
        // channels.
        const int32_t number = int32_t{in.u8()} - 2;
        const bool channelValid = number >= 0 && number < model.channels;
        const double amount = layerAmount(value);
        const bool volumeValid = amount >= 0.0 && amount <= 1.0;
        bool valid = false;
        int result = XMPLAYER_OK;
        switch (kind % 4) {
            case 0:
                result = xmplayer_set_channel_volume(model.handle, number, amount);
                valid = channelValid && volumeValid;
                break;
            case 1:
                result = xmplayer_set_channel_panning(model.handle, number, amount);
                valid = channelValid && amount >= -1.0 && amount <= 1.0;
                break;
            case 2:
                result = xmplayer_mute_instrument(model.handle, number, static_cast<int>(value & 1));
                // Instruments are counted from 1 here, and never above 128.
                valid = number >= 1 && number <= std::min(instrumentCount(model), 128);
                break;
            default: {
                // A negative number fades every channel. Otherwise the mask is value >> 3, which
                // may have bits past the song's channels and is then refused.
                const uint32_t mask = number < 0 ? model.allChannels() : value >> 3;
                const double seconds = fadeSeconds(kind);
                result = xmplayer_fade_channels(model.handle, mask, amount, seconds);
                // A fade is valid when its mask fits, its level is in 0..1, and its length is
                // finite and not negative.
                valid = (model.channels >= 32 || (mask >> model.channels) == 0) && volumeValid && seconds >= 0.0 &&
                        std::isfinite(seconds);
                break;
            }
        }
        Codes allowed;
        if (!model.song) allowed.add(XMPLAYER_ERROR_STATE);
        if (!valid) allowed.add(XMPLAYER_ERROR_INVALID_ARGUMENT);
        if (allowed.empty()) allowed.add(XMPLAYER_OK);
        CHECK(allowed.has(result), "layers call %d on %d with %g gave %d", kind % 4, number, amount, result);
        if (result != XMPLAYER_OK) return;
        // A fade moves on with every frame the song moves, also those a seek moves over: twins that seek
        // apart no longer sound alike, so the player's own number goes into its trace.
        const uint64_t fade = kind % 4 == 3 ? static_cast<uint64_t>(index + 1) << 40 : 0;
        // Kind, value, number, position and, for fades, the player's index all go into the trace,
        // so only identical layer calls at the same frame keep twins comparable.
        model.layersTrace = model.layersTrace * 0x100000001b3ull + kind + (uint64_t{value} << 8) +
                            static_cast<uint64_t>(number) + static_cast<uint64_t>(model.position) + fade;
        // The layer change shows from the next block on, like gain and mute.
        settleAfterChange(model);
    }

    void nullCalls() {
        xmplayer_settings settings{};
        xmplayer_load_error error;
        int16_t frame[2];
        xmplayer_song_info info;
        xmplayer_song_length length;
        xmplayer_position position;
        uint16_t levels[4];
        xmplayer_instrument_info instrument;
        xmplayer_sample_info sample;
        const uint8_t byte = 0;
        const xmplayer_stream functions{hostRead, hostSeek, hostTell};
        // Every call that takes a player, given null, must return XMPLAYER_ERROR_INVALID_ARGUMENT.
        // All of them run first and are checked in order.
        const int results[] = {
            xmplayer_get_settings(nullptr, &settings),
            xmplayer_load_memory(nullptr, &byte, 1, &error),
            xmplayer_load_path(nullptr, "x.xm", &error),
            xmplayer_load_callbacks(nullptr, &functions, nullptr, &error),
            xmplayer_unload(nullptr),
            xmplayer_get_song_info(nullptr, &info),
            xmplayer_get_song_length(nullptr, &length),
            xmplayer_get_subsongs(nullptr, nullptr, 0),
            xmplayer_select_subsong(nullptr, 0),
            xmplayer_get_row_starts(nullptr, nullptr, 0),
            xmplayer_render(nullptr, frame, sizeof frame, 1),
            xmplayer_get_rendered_row_starts(nullptr, nullptr, 0),
            xmplayer_restart(nullptr),
            xmplayer_seek_frame(nullptr, 0),
            xmplayer_seek_seconds(nullptr, 0.0),
            xmplayer_seek_order(nullptr, 0, 0),
            xmplayer_set_repeat(nullptr, 0),
            xmplayer_set_gain(nullptr, 1.0),
            xmplayer_set_interpolation(nullptr, 0),
            xmplayer_set_separation(nullptr, 100),
            xmplayer_set_tempo_factor(nullptr, 1.0),
            xmplayer_set_pitch_factor(nullptr, 1.0),
            xmplayer_set_rate(nullptr, 44100),
            xmplayer_fade_out(nullptr, 1.0, 1),
            xmplayer_mute_channel(nullptr, 0, 1),
            xmplayer_solo_channel(nullptr, 0),
            xmplayer_set_muted_channels(nullptr, 0),
            xmplayer_set_channel_volume(nullptr, 0, 1.0),
            xmplayer_set_channel_panning(nullptr, 0, 0.0),
            xmplayer_mute_instrument(nullptr, 1, 1),
            xmplayer_fade_channels(nullptr, 1, 0.0, 1.0),
            xmplayer_play(nullptr),
            xmplayer_stop(nullptr),
            xmplayer_pause(nullptr),
            xmplayer_resume(nullptr),
            xmplayer_get_position(nullptr, &position),
            xmplayer_get_channel_levels(nullptr, levels, 4),
            xmplayer_module_get_orders(nullptr, nullptr, 0),
            xmplayer_module_get_pattern_rows(nullptr, 0),
            xmplayer_module_get_pattern_cells(nullptr, 0, 0, 0, nullptr, 0),
            xmplayer_module_get_instrument(nullptr, 0, &instrument),
            xmplayer_module_get_sample(nullptr, 0, 0, &sample),
            xmplayer_module_get_sample_frames_s16(nullptr, 0, 0, 0, nullptr, 0),
            xmplayer_module_get_sample_frames_f32(nullptr, 0, 0, 0, nullptr, 0),
            xmplayer_play_note(nullptr, 1, 1, 1.0, 0.0, nullptr),
            xmplayer_release_note(nullptr, 1),
            xmplayer_queue_jump(nullptr, 0, 0, 0),
            xmplayer_cancel_jump(nullptr),
            xmplayer_poll_events(nullptr, nullptr, 0),
        };
        // The index in the message is the call's place in the list above.
        for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
            CHECK(results[i] == XMPLAYER_ERROR_INVALID_ARGUMENT, "call %zu with a null player gave %d", i, results[i]);
        // Calls that return a value rather than a code answer 0 for a null player.
        CHECK(xmplayer_has_ended(nullptr) == 0 && xmplayer_get_subsong(nullptr) == 0 &&
                  xmplayer_get_muted_channels(nullptr) == 0 && xmplayer_is_playing(nullptr) == 0 &&
                  xmplayer_is_paused(nullptr) == 0 && xmplayer_get_dropped_events(nullptr) == 0,
              "queries of a null player");
        xmplayer_destroy(nullptr);
        // Text must exist for every value from -9 to 1, including values that are not codes.
        for (int result = -9; result <= 1; ++result) CHECK(xmplayer_result_text(result) != nullptr, "result text");
        // With no error record, the message length is still above zero.
        CHECK(xmplayer_error_message(nullptr, nullptr, 0) > 0, "message of no error record");
    }

    // --- Device playback on the null device ---

    void deviceOp(Model& model, Reader& in) {
        // action % 6: 0 play, 1 pause, 2 resume, 3-5 stop.
        const uint8_t action = in.u8();
        switch (action % 6) {
            case 0: {  // play
                // With a song, starting needs a play budget and pays for priming the ring from
                // frame 0.
                if (model.song) {
                    if (playBudget_ <= 0 || !takeDeviceRestart(model, 0)) return;
                    --playBudget_;
                }
                const int result = xmplayer_play(model.handle);
                if (!model.song) {
                    CHECK(result == XMPLAYER_ERROR_STATE, "play without a song gave %d", result);
                    return;
                }
                CHECK(result == XMPLAYER_OK || result == XMPLAYER_ERROR_DEVICE || result == XMPLAYER_ERROR_OUT_OF_MEMORY,
                      "play gave %d", result);
                if (result != XMPLAYER_OK) {
                    lostTrack(model);
                    return;
                }
                model.device = true;
                model.paused = false;
                model.deviceStart = 0;
                model.originKnown = true;
                // The device moves on by itself, so the pull position is unknown until stop resets
                // it.
                model.positionKnown = false;
                model.settledFrom = NEVER;
                break;
            }
            case 1: {  // pause
                const int result = xmplayer_pause(model.handle);
                CHECK(result == (model.device ? XMPLAYER_OK : XMPLAYER_ERROR_STATE), "pause gave %d", result);
                if (result == XMPLAYER_OK) model.paused = true;
                break;
            }
            case 2: {  // resume
                // Only resuming from a pause restarts the device and is paid for; a resume while
                // running costs nothing.
                if (model.device && model.paused && !takeDeviceRestart(model)) return;
                const int result = xmplayer_resume(model.handle);
                if (!model.device) {
                    CHECK(result == XMPLAYER_ERROR_STATE, "resume without playback gave %d", result);
                    return;
                }
                CHECK(result == XMPLAYER_OK || result == XMPLAYER_ERROR_DEVICE, "resume gave %d", result);
                if (result == XMPLAYER_OK) model.paused = false;
                else lostTrack(model);
                break;
            }
            default: {  // stop: the song waits at its start for pull rendering
                const int result = xmplayer_stop(model.handle);
                CHECK(result == XMPLAYER_OK, "stop gave %d", result);
                // Stop without playback still succeeds, but changes nothing in the model.
                if (!model.device) break;
                model.device = false;
                model.paused = false;
                // A device restarted at a seek_order row outside the pass leaves the origin
                // unknown; startOver would wrongly mark it known.
                const bool origin = model.originKnown;
                startOver(model);
                model.originKnown = origin;
                model.ended = xmplayer_has_ended(model.handle) != 0;
                break;
            }
        }
    }
};

}  // namespace

// The handler is stored before the Program runs, so every CHECK in the run reports through it. The
// players are destroyed when the Program goes out of scope.
void runApiInput(const uint8_t* data, size_t size, ViolationHandler onViolation) {
    violationHandler = onViolation;
    Program program(data, size);
    program.run();
}

// --- Writing inputs ---

uint16_t rateField(int32_t rate) {
    // A common rate gets its table index, with bit 15 clear. Any other rate is clamped into the
    // range and scaled to 15 bits, with bit 15 set, the way decodeRate reads it back.
    for (uint16_t i = 0; i < 8; ++i)
        if (COMMON_RATES[i] == rate) return i;
    // Scaled down with truncation: XMPLAYER_RATE_MIN gives step 0 and XMPLAYER_RATE_MAX gives
    // 0x7FFF.
    const int64_t steps = (int64_t{std::clamp(rate, XMPLAYER_RATE_MIN, XMPLAYER_RATE_MAX)} - XMPLAYER_RATE_MIN) * 0x7FFF /
                          (XMPLAYER_RATE_MAX - XMPLAYER_RATE_MIN);
    return static_cast<uint16_t>(0x8000 | steps);
}

// Fills bytes 0-2 of A's record; byte 3, the refused create, stays 0.
ApiInputWriter& ApiInputWriter::playerA(int32_t rate, uint8_t flags) {
    const uint16_t field = rateField(rate);
    settings_[0] = static_cast<uint8_t>(field);
    settings_[1] = static_cast<uint8_t>(field >> 8);
    settings_[2] = flags;
    return *this;
}

// Bytes 4-6 hold B's rate field and flags; byte 7 stays 0.
ApiInputWriter& ApiInputWriter::playerB(int32_t rate, uint8_t flags) {
    const uint16_t field = rateField(rate);
    settings_[4] = static_cast<uint8_t>(field);
    settings_[5] = static_cast<uint8_t>(field >> 8);
    settings_[6] = flags;
    return *this;
}

// Sets the twin bit in B's flags byte, so B's own rate and flags are ignored and A's used.
ApiInputWriter& ApiInputWriter::twinPlayers() {
    settings_[6] |= 0x80;
    return *this;
}

// The target bits are or'ed into the opcode byte, and the operands are padded with zeros or cut to
// the op's count.
ApiInputWriter& ApiInputWriter::op(ApiOp operation, uint8_t target, std::vector<uint8_t> operands) {
    program_.push_back(static_cast<uint8_t>(operation | target));
    operands.resize(OPERAND_BYTES[operation], 0);
    program_.insert(program_.end(), operands.begin(), operands.end());
    return *this;
}

ApiInputWriter& ApiInputWriter::render(uint8_t target, uint16_t frames, uint8_t mode) {
    // Stores frames - 1, which render() turns back into frames; 0 is stored as 1 frame.
    const uint16_t field = static_cast<uint16_t>(std::max<int>(frames, 1) - 1);
    return op(OP_RENDER, target, {mode, static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8)});
}

ApiInputWriter& ApiInputWriter::load(uint8_t target, uint8_t variant, uint16_t x, uint16_t y) {
    return op(OP_LOAD, target,
              {variant, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
               static_cast<uint8_t>(y >> 8)});
}

// Writes the layout run() reads: eight settings bytes, the little-endian program length, the
// program, then the module.
std::vector<uint8_t> ApiInputWriter::build(const std::vector<uint8_t>& module) const {
    std::vector<uint8_t> input(settings_, settings_ + 8);
    // A program longer than 0xFFFF bytes is cut to fit the 16-bit length.
    const size_t length = std::min<size_t>(program_.size(), 0xFFFF);
    input.push_back(static_cast<uint8_t>(length));
    input.push_back(static_cast<uint8_t>(length >> 8));
    input.insert(input.end(), program_.begin(), program_.begin() + static_cast<std::ptrdiff_t>(length));
    input.insert(input.end(), module.begin(), module.end());
    return input;
}

// A kind byte and a little-endian u32, followed by any further operands.
std::vector<uint8_t> kindAndValue(uint8_t kind, uint32_t value, std::vector<uint8_t> more) {
    std::vector<uint8_t> operands{kind, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    operands.insert(operands.end(), more.begin(), more.end());
    return operands;
}

// Named seed programs. Each exercises one area, and each can be built with any module.
std::vector<std::pair<std::string, ApiInputWriter>> seedPrograms() {
    constexpr uint8_t A = 0, B = TARGET_B, BOTH = TARGET_BOTH;
    // Render mode 12 is one of the modes (10 to 15) that add canary bytes after an exact-size
    // buffer.
    constexpr uint8_t WITH_CANARY = 12;
    std::vector<std::pair<std::string, ApiInputWriter>> programs;

    ApiInputWriter play;  // twins rendering in calls of different sizes, seeking forward, back and inside a block
    // Twins at 44100 Hz loading the same bytes, so every render on both is compared byte for byte.
    play.playerA(44100).twinPlayers().load(BOTH);
    // Renders of different sizes on each twin; the positions end up equal again, so the later
    // renders compare.
    play.render(BOTH, 4000).render(A, 1000).render(B, 1000).render(BOTH, 3001, WITH_CANARY);
    play.op(OP_RENDERED_ROW_STARTS, A, {16}).op(OP_POSITION, B, {9});
    // Both twins seek forward by the default kind with value 30000, as far as the budget allows,
    // then render.
    play.op(OP_SEEK_FRAME, BOTH, kindAndValue(4, 30000)).render(BOTH, 3000);
    // Kind 3 with 500 moves each twin back by 500 % 884 = 500 frames, into the last block
    // rendered.
    play.op(OP_SEEK_FRAME, A, kindAndValue(3, 500)).op(OP_SEEK_FRAME, B, kindAndValue(3, 500)).render(BOTH, 2000);
    // Kind 7 with 65536 is a seek to fmod(1.0, affordable + 0.001) seconds, then a restart of
    // both.
    play.op(OP_SEEK_SECONDS, BOTH, kindAndValue(7, 65536)).render(BOTH, 1500).op(OP_RESTART, BOTH).render(BOTH, 900);
    programs.emplace_back("play", play);

    ApiInputWriter controls;  // gain, mute, solo, fade on players of different rates and formats
    // A is f32 at 48000 Hz; B is s16 with reversed stereo at 22050 Hz.
    controls.playerA(48000, 1).playerB(22050, 2).load(A).load(B);
    // Gain kind 8 gives 0x20000000 / 2^30 = 0.5 on A. A's channel 0 is muted, and B's channel 1
    // (byte 3) is soloed.
    controls.op(OP_SET_GAIN, A, kindAndValue(8, 0x20000000)).op(OP_MUTE, A, {2, 1}).op(OP_SOLO, B, {3});
    // Kind 1 with 0xFFFFFFFE, cut to A's channels, mutes all but channel 0.
    controls.op(OP_SET_MUTED, A, kindAndValue(1, 0xFFFFFFFE)).render(A, 3000).render(B, 3000);
    // Kind 2 mutes every channel of A, so A must be silent from the next block on.
    controls.op(OP_SET_MUTED, A, kindAndValue(2, 0)).render(A, 3000, WITH_CANARY);
    controls.op(OP_SET_GAIN, B, kindAndValue(4, 0)).render(B, 3000);
    // A fade of 13107 / 65536 s that ends the song. The 20000-frame render must stop at its end,
    // and the next render must give 0 frames.
    controls.op(OP_FADE_OUT, A, kindAndValue(4, 0x3333, {1})).render(A, 20000).render(A, 100);
    // Kind 2 with 0 seeks to one frame before the fade's end, so the render gives 1 frame; the
    // restart then drops the fade.
    controls.op(OP_SEEK_FRAME, A, kindAndValue(2, 0)).render(A, 10).op(OP_RESTART, A);
    // A 0 s fade that does not end the song silences A from the next block. B's gain goes back to
    // 1.
    controls.op(OP_FADE_OUT, A, kindAndValue(3, 0, {0})).render(A, 2000).op(OP_SET_GAIN, B, kindAndValue(7, 0));
    controls.op(OP_MUTE, B, {2, 0}).render(B, 1000).op(OP_POSITION, B, {33});
    programs.emplace_back("controls", controls);

    ApiInputWriter scans;  // song length, sub-songs, row starts, repeat and order seeks on mirrored twins
    // Mirrored twins: B reverses stereo, so compareTwinRenders swaps left and right.
    scans.playerA(44100).playerB(44100, 2).load(BOTH);
    // The second length query must equal the first, once the sub-songs and row starts are known.
    scans.op(OP_GET_SUBSONGS, A, {9}).op(OP_SONG_LENGTH, A).op(OP_ROW_STARTS, A, {9}).op(OP_SONG_LENGTH, A);
    // Repeat 0 on both, then a seek to the measured end - 1.
    scans.op(OP_SET_REPEAT, BOTH, kindAndValue(1, 0)).op(OP_SEEK_FRAME, BOTH, kindAndValue(2, 0));
    // The first render must give exactly 1 frame, and the second none.
    scans.render(BOTH, 5000).render(BOTH, 10);
    // seek_order wraps order 1 into the song, at row 0. select {1} picks index 0, which restarts
    // the sub-song.
    scans.op(OP_SEEK_ORDER, BOTH, {1, 0, 0}).render(BOTH, 2000).op(OP_SELECT_SUBSONG, BOTH, {1});
    scans.op(OP_SET_REPEAT, BOTH, kindAndValue(0, 0)).render(BOTH, 3000).op(OP_GET_SUBSONGS, B, {1});
    scans.op(OP_SELECT_SUBSONG, A, {2}).op(OP_SONG_INFO, A).op(OP_RENDERED_ROW_STARTS, A, {3});
    programs.emplace_back("scans", scans);

    ApiInputWriter loads;  // every way of loading, whole, cut and changed; a bad settings record; null players
    // A at 8000 Hz. B at 192000 Hz with flags 0x1C, which add 280 ms to the smallest ring.
    loads.playerA(8000).playerB(192000, 0x1C);
    // A cut, a trimmed tail, two changed bytes, then host streams read whole, claiming one byte
    // more, and in 7-byte pieces.
    loads.load(A, 2, 300).load(A, 3, 10).load(A, 4, 60, 0x1234).load(A, 5).load(A, 5 | 8).load(A, 5 | 16);
    // A host stream of a cut copy, null data of 0 bytes (a failed load), and null data claiming 11
    // bytes (refused). Then a render without a song.
    loads.load(B, 6, 1000).load(B, 7).load(B, 7 | 8, 10).op(OP_UNLOAD, A).render(A, 100);
    // B is recreated at 44100 Hz f32 after a refused create with stereo -1. Then the null-player
    // calls run, and both players load.
    loads.op(OP_RECREATE, B, {0, 0, 1, 4}).op(OP_NULL_CALLS, A).load(BOTH).render(BOTH, 500);
    loads.op(OP_SONG_INFO, A).op(OP_SONG_INFO, B).op(OP_UNLOAD, BOTH);
    programs.emplace_back("loads", loads);

    ApiInputWriter device;  // null-device playback with controls, a scan that holds it, and stop
    // Null-device playback at 44100 Hz, a position query with capacity 8, and a mute while
    // playing.
    device.playerA(44100).load(A).op(OP_DEVICE, A, {0}).op(OP_POSITION, A, {9}).op(OP_MUTE, A, {2, 1});
    // The render is refused during playback. The seek restarts the device, and then it pauses.
    device.render(A, 100).op(OP_SEEK_FRAME, A, kindAndValue(4, 4410)).op(OP_DEVICE, A, {1});
    // A resume, a length scan while playing, and a 1 s fade that does not end the song, which the
    // model cannot place.
    device.op(OP_DEVICE, A, {2}).op(OP_SONG_LENGTH, A).op(OP_FADE_OUT, A, kindAndValue(4, 65536, {0}));
    // After stop, pull renders work again from the sub-song's start. The second stop finds no
    // playback.
    device.op(OP_DEVICE, A, {3}).render(A, 1000).op(OP_DEVICE, A, {4});
    programs.emplace_back("device", device);

    ApiInputWriter bad;  // values every call must refuse, with and without a song
    bad.playerA(32000, 1).load(A);
    // Kinds 0, 1, 3 and 4 are invalid seconds; kinds 2 (-0.0) and 5 (the smallest denormal) are
    // valid and seek to frame 0.
    for (uint8_t kind = 0; kind < 6; ++kind) bad.op(OP_SEEK_SECONDS, A, kindAndValue(kind, 7));
    // NaN, infinity, a negative value and just above the maximum.
    for (uint8_t kind : {0, 1, 3, 6}) bad.op(OP_SET_GAIN, A, kindAndValue(kind, 7));
    // NaN, a negative fade and a fade of more than a day.
    for (uint8_t kind = 0; kind < 3; ++kind) bad.op(OP_FADE_OUT, A, kindAndValue(kind, 7, {1}));
    // Repeat counts of -2 and INT32_MIN.
    bad.op(OP_SET_REPEAT, A, kindAndValue(5, 0)).op(OP_SET_REPEAT, A, kindAndValue(6, 0));
    // Modes 0 to 4: null buffer, zero frames, negative frames, one byte short, and no bytes.
    for (uint8_t mode = 0; mode < 5; ++mode) bad.render(A, 100, mode);
    // Capacity -1, a null buffer, and capacity -1 for the sub-songs.
    bad.op(OP_ROW_STARTS, A, {0}).op(OP_ROW_STARTS, A, {255}).op(OP_GET_SUBSONGS, A, {0});
    // Capacity -1 for rendered rows and for levels, and mutes of channels -2 and 198.
    bad.op(OP_RENDERED_ROW_STARTS, A, {0}).op(OP_POSITION, A, {0}).op(OP_MUTE, A, {0, 1}).op(OP_MUTE, A, {200, 1});
    // Solo of channel -1, a mask one bit past the channels, and seek_order to order -1.
    bad.op(OP_SOLO, A, {1}).op(OP_SET_MUTED, A, kindAndValue(3, 0)).op(OP_SEEK_ORDER, A, {0, 0, 1});
    // Order 255 taken raw, sub-song -1, and a seek to frame -1.
    bad.op(OP_SEEK_ORDER, A, {255, 0, 4}).op(OP_SELECT_SUBSONG, A, {0}).op(OP_SEEK_FRAME, A, kindAndValue(0, 0));
    // A seek to INT64_MAX, then the unload; the rest run without a song.
    bad.op(OP_SEEK_FRAME, A, kindAndValue(1, 0xFFFFFFFF)).op(OP_UNLOAD, A);
    bad.op(OP_SEEK_FRAME, A, kindAndValue(4, 100)).op(OP_FADE_OUT, A, kindAndValue(3, 0, {1}));
    bad.op(OP_MUTE, A, {2, 1}).op(OP_SET_REPEAT, A, kindAndValue(1, 0)).op(OP_RESTART, A).op(OP_DEVICE, A, {0});
    bad.op(OP_DEVICE, A, {1}).op(OP_DEVICE, A, {2}).op(OP_SELECT_SUBSONG, A, {1}).op(OP_SONG_LENGTH, A);
    programs.emplace_back("bad_values", bad);

    ApiInputWriter settings;  // twins changing the render settings alike mid-song, a rate change, planar frames
    // Twins at 44100 Hz that render 3000 frames before changing settings alike.
    settings.playerA(44100).twinPlayers().load(BOTH).render(BOTH, 3000);
    // Separation 0 (2 % 204 - 2) and interpolation 3 (4 % 6 - 1) on both.
    settings.op(OP_RENDER_SETTING, BOTH, kindAndValue(1, 2)).op(OP_RENDER_SETTING, BOTH, kindAndValue(0, 4));
    // Tempo factor k 500 on both, which clears the measures, then a render compared between them.
    settings.op(OP_RENDER_SETTING, BOTH, kindAndValue(2, 8 * 500 + 4)).render(BOTH, 5000);
    // Pitch factor k 900, and A's length measured at the new tempo and pitch.
    settings.op(OP_RENDER_SETTING, BOTH, kindAndValue(3, 8 * 900 + 5)).op(OP_SONG_LENGTH, A).render(BOTH, 2000);
    // Value 3 is odd, giving COMMON_RATES[1] = 48000; the frame counts of both twins rescale
    // alike.
    settings.op(OP_RENDER_SETTING, BOTH, kindAndValue(4, 3)).render(BOTH, 3000).op(OP_SEEK_FRAME, BOTH, kindAndValue(4, 9000));
    // 1499 planar frames on each twin separately, which moves both to the same position.
    settings.op(OP_RENDER_SETTING, A, kindAndValue(5, 1500)).op(OP_RENDER_SETTING, B, kindAndValue(5, 1500));
    settings.render(BOTH, 2000).op(OP_ROW_STARTS, B, {16});
    // With value 0 every setting is invalid: interpolation -1, separation -2, NaN factors, and
    // rate 0.
    for (uint8_t kind = 0; kind < 5; ++kind) settings.op(OP_RENDER_SETTING, A, kindAndValue(kind, 0));
    // During playback the rate change must be refused with XMPLAYER_ERROR_STATE; the tempo factor
    // goes to XMPLAYER_FACTOR_MIN.
    settings.op(OP_DEVICE, A, {0}).op(OP_RENDER_SETTING, A, kindAndValue(4, 3)).op(OP_RENDER_SETTING, A, kindAndValue(2, 4));
    settings.op(OP_RENDER_SETTING, A, kindAndValue(5, 100)).op(OP_DEVICE, A, {3});
    programs.emplace_back("render_settings", settings);

    ApiInputWriter notes;  // notes on demand on players with 1 and 32 extra channels, muted songs, a device
    // A gets extra-channel option 1, B option 3. A's note before any load must be refused with
    // XMPLAYER_ERROR_STATE.
    notes.playerA(44100, 1 << 5).playerB(48000, 3 << 5).op(OP_NOTE, A, {0, 1, 49, 200, 128}).load(BOTH);
    // Volume 1.0 with panning 0, then volume 0.5 with panning -1.0, on both players.
    notes.op(OP_NOTE, BOTH, {0, 1, 49, 200, 128}).op(OP_NOTE, BOTH, {0, 1, 61, 100, 28}).render(BOTH, 3000);
    // Every channel muted; the notes must stay audible, so silence is no longer expected.
    notes.op(OP_SET_MUTED, BOTH, kindAndValue(1, 0xFFFFFFFF)).op(OP_NOTE, A, {0, 2, 30, 150, 228}).render(BOTH, 2000);
    // Releases of id 1 % (given + 2) on A, 3 % (given + 2) on B, and id -1 on A.
    notes.op(OP_NOTE, A, {2, 1, 0, 0, 0}).op(OP_NOTE, B, {2, 3, 0, 0, 0}).op(OP_NOTE, A, {3, 0, 0, 0, 0});
    // NaN volume and panning, then instrument 0, note 0, volume 1.275 and panning 1.27; both must
    // be refused.
    notes.op(OP_NOTE, B, {1, 1, 49, 3, 0}).op(OP_NOTE, B, {0, 0, 0, 255, 255}).render(BOTH, 2000);
    notes.op(OP_SEEK_FRAME, A, kindAndValue(4, 100)).render(A, 1000).op(OP_DEVICE, B, {0});
    // A note during device playback, a release, and the stop.
    notes.op(OP_NOTE, B, {0, 1, 40, 200, 128}).op(OP_NOTE, B, {2, 4, 0, 0, 0}).op(OP_DEVICE, B, {3});
    // Without a song, notes and releases must give XMPLAYER_ERROR_STATE.
    notes.op(OP_UNLOAD, A).op(OP_NOTE, A, {0, 1, 49, 200, 128}).op(OP_NOTE, A, {2, 1, 0, 0, 0});
    programs.emplace_back("notes", notes);
    ApiInputWriter game;  // twins taking the same queued jumps, a cancel, bad targets, events, then the device
    // Twins, then events polled with capacity 8.
    game.playerA(44100).twinPlayers().load(BOTH).render(BOTH, 3000).op(OP_POLL_EVENTS, A, {9});
    // A jump to order 1, row 4, with when -1, on both, then a long render and a poll with capacity
    // 14.
    game.op(OP_QUEUE_JUMP, BOTH, {0, 2, 5, 1}).render(BOTH, 20000).op(OP_POLL_EVENTS, B, {15});
    // A jump to order 0, row 0, with when 2, then a cancel.
    game.op(OP_QUEUE_JUMP, BOTH, {0, 1, 1, 4}).render(BOTH, 2000).op(OP_QUEUE_JUMP, BOTH, {1, 0, 0, 0});
    // Order -1 both times, so both jumps must be refused.
    game.render(BOTH, 20000).op(OP_QUEUE_JUMP, A, {0, 0, 200, 2}).op(OP_QUEUE_JUMP, A, {0, 0, 1, 0});
    // Kind 10 % 3 == 1 makes a cancel. Kind 50 gives order INT32_MAX, row INT32_MIN and when
    // INT32_MIN.
    game.op(OP_QUEUE_JUMP, A, {2 | 8, 0, 0, 0}).op(OP_QUEUE_JUMP, A, {2 | 16 | 32, 0, 0, 0});
    // Capacity -1, a null buffer with capacity 5, and capacity 0.
    game.op(OP_POLL_EVENTS, A, {0}).op(OP_POLL_EVENTS, A, {255}).op(OP_POLL_EVENTS, A, {1});
    game.op(OP_DEVICE, A, {0}).op(OP_QUEUE_JUMP, A, {0, 2, 3, 2}).op(OP_POLL_EVENTS, A, {15});
    game.op(OP_QUEUE_JUMP, A, {1, 0, 0, 0}).op(OP_DEVICE, A, {3}).op(OP_UNLOAD, B).op(OP_QUEUE_JUMP, B, {0, 1, 1, 1});
    programs.emplace_back("game_music", game);

    ApiInputWriter layers;  // twins changing layers alike mid-song, then apart; refused values; a reload
    layers.playerA(44100).twinPlayers().load(BOTH).render(BOTH, 3000);
    // Channel 1 at volume 0.5 and channel 0 at panning -0.9, on both.
    layers.op(OP_LAYERS, BOTH, kindAndValue(0, 4 + 8 * 1500, {3})).op(OP_LAYERS, BOTH, kindAndValue(1, 4 + 8 * 100, {2}));
    // Instrument 1 muted on both, then a compared render.
    layers.op(OP_LAYERS, BOTH, kindAndValue(2, 1, {3})).render(BOTH, 4000);
    // Kind 15: a 0 s fade of every channel to level 0.
    layers.op(OP_LAYERS, BOTH, kindAndValue(3 | 3 << 2, 4 + 8 * 1000, {0})).render(BOTH, 2000);
    // Kind 55 fades only A's channels over 0.26 s. The traces now differ, so the twins are no
    // longer compared.
    layers.op(OP_LAYERS, A, kindAndValue(3 | 5 << 2 | 1 << 5, 4 + 8 * 1000, {0})).render(BOTH, 3000);
    // Value 0 gives NaN and number 198, so every call must be refused.
    for (uint8_t kind = 0; kind < 4; ++kind) layers.op(OP_LAYERS, B, kindAndValue(kind, 0, {200}));
    // A seeks apart. The reload clears the layers trace on both, so the last render is compared
    // again.
    layers.op(OP_SEEK_FRAME, A, kindAndValue(4, 100)).render(BOTH, 2000).load(BOTH).render(BOTH, 2000);
    programs.emplace_back("layers", layers);
    return programs;
}

}  // namespace xmplayer::apifuzz
