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

// Playback state. The buffers live from playSong (or beginRender) to stopSong.
extern Song* currentSong;
extern int16_t* ringBuffer;              // ringFrames stereo 16-bit frames
extern float* mixBuffer;                 // ringFrames stereo float frames, 16-byte aligned
extern PositionRecord* positionRecords;  // blockCount records; fields accessed as relaxed atomics
extern int32_t fillBlock;                // next block to render
extern std::atomic<int32_t> shownBlock;  // block whose record the queries report (relaxed)

// Renders block fillBlock of the current song into the ring.
void renderBlock();
// The refill thread's entry: keeps the ring filled behind the device's play position until stopRequested.
uint32_t refillThread(void* parameter);

// --- Measurement hooks for the benchmarks; they change nothing that is rendered. ---
// While true, renderBlock adds to mixedVoiceFrames the frames of every run times the voices playing at its
// start.
extern bool countMixedVoiceFrames;
extern uint64_t mixedVoiceFrames;
// CPU time the refill thread has used so far, in nanoseconds; 0 when none runs.
uint64_t refillThreadCpuTimeNs();
