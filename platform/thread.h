// Threads and sleeping, as the player needs them.
#pragma once

#include <cstdint>

namespace xmplayer {

struct PlatformThread;

using ThreadEntry = uint32_t (*)(void* parameter);

// Starts entry(parameter) at once, at the highest priority the system grants (a real-time policy where
// allowed, silently the default otherwise). Null when no thread could be created.
PlatformThread* threadCreate(ThreadEntry entry, void* parameter);
// Waits for a thread that has finished or is about to return, then releases its handle. Null is ignored.
void threadClose(PlatformThread* thread);

void sleepMs(uint32_t milliseconds);

// False in a build without threads (WebAssembly): nothing can feed a device, so there is no device playback.
bool threadsAvailable();

// CPU time the thread has used so far, in nanoseconds; 0 when the system cannot tell. For measurements.
uint64_t threadCpuTimeNs(PlatformThread* thread);

}  // namespace xmplayer
