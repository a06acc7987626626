// The output ring, the refill thread, block rendering and the position queries.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/song.h"

// Built-in settings.
extern int32_t mixRate;         // output frames per second
extern int32_t bufferLengthMs;  // half the ring length

// Sizes derived from the settings by playSong (they hold the values for the built-in settings before).
extern float invMixRate;
extern int32_t blockFrames;
extern int32_t ringFrames;
extern int32_t blockCount;
extern int32_t rampLength;
extern float invRampLength;

// Recomputes the derived sizes from the settings.
void computeDerivedSizes();

extern std::atomic<bool> stopRequested;
extern std::atomic<bool> mixing;
extern std::atomic<bool> threadDone;

// Renders block fillBlock of the current song into the ring.
void renderBlock();
