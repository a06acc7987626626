#include "tools/xmtool/frame_convert.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float PCM16_SCALE = 32768.0f;    // the library's float 1.0 in 16-bit steps
constexpr float PCM24_SCALE = 8388608.0f;  // and in 24-bit steps: 256 times finer, exactly

// Rounds to nearest, ties to even, and limits to the integer range; a NaN goes to the lowest value, as in
// the library's own conversion.
float roundAndLimit(float value, float lowest, float highest) {
    return std::fmin(std::fmax(std::nearbyint(value), lowest), highest);
}

void putLittleEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void mixToMono(const float* stereo, float* mono, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
}

void floatsToPcm16(const float* values, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(roundAndLimit(values[i] * PCM16_SCALE, -32768.0f, 32767.0f));
}

void floatsToPcm24(const float* values, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int32_t>(roundAndLimit(values[i] * PCM24_SCALE, -8388608.0f, 8388607.0f));
}

void rawBytes(const int16_t* values, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) putLittleEndian(&bytes[2 * i], static_cast<uint16_t>(values[i]), 2);
}

void rawBytes(const int32_t* values24, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count * 3);
    for (size_t i = 0; i < count; ++i) putLittleEndian(&bytes[3 * i], static_cast<uint32_t>(values24[i]), 3);
}

void rawBytes(const float* values, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        putLittleEndian(&bytes[4 * i], bits, 4);
    }
}
