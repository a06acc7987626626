// The library's float frames turned into what an output stores: one channel instead of two, 16-bit or
// 24-bit integers, and the little-endian bytes of a raw file. The floats are the library's 16-bit scale
// over 32768, and its own 16-bit render rounds the same values to nearest (ties to even) and limits them:
// 16-bit values converted here are that render's, and 24-bit ones round to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// mono[i] = (left + right) / 2 of frame i, in float.
void mixToMono(const float* stereo, float* mono, int32_t frames);
void floatsToPcm16(const float* values, int16_t* out, size_t count);
void floatsToPcm24(const float* values, int32_t* out, size_t count);
// The values as a raw file holds them: 2, 3 or 4 little-endian bytes each (floats as their IEEE bits).
void rawBytes(const int16_t* values, size_t count, std::vector<uint8_t>& bytes);
void rawBytes(const int32_t* values24, size_t count, std::vector<uint8_t>& bytes);
void rawBytes(const float* values, size_t count, std::vector<uint8_t>& bytes);
