// Threads and sleeping, as the player needs them.
#pragma once

#include <cstdint>

struct PlatformThread;

using ThreadEntry = uint32_t (*)(void* parameter);

// Starts entry(parameter) at once, at the highest priority the system grants (a real-time policy where
// allowed, silently the default otherwise). Null when no thread could be created.
PlatformThread* threadCreate(ThreadEntry entry, void* parameter);
// Releases the handle of a thread that has finished or is about to return.
void threadClose(PlatformThread* thread);

void sleepMs(uint32_t milliseconds);
