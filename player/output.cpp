#include "player/output.h"

int32_t mixRate = 44100;
int32_t bufferLengthMs = 1000;
float invMixRate = static_cast<float>(1.0 / 44100);
int32_t blockFrames = 884;
int32_t ringFrames = 88400;
int32_t blockCount = 100;
int32_t rampLength = 128;
float invRampLength = 0.0078125f;

std::atomic<bool> stopRequested{false};
std::atomic<bool> mixing{false};
std::atomic<bool> threadDone{true};

void computeDerivedSizes() {}
void renderBlock() {}
bool playSong(Song* song) { return song != nullptr && false; }
bool stopSong(Song* song) { return song != nullptr; }
int32_t getOrder(Song*) { return 0; }
int32_t getRow(Song*) { return 0; }
int32_t getTime(Song*) { return 0; }
