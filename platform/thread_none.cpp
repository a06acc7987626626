// No threads (WebAssembly without workers): no thread starts, so the library renders on its caller's
// thread only and device playback is unsupported.
#include "platform/thread.h"

namespace xmplayer {

PlatformThread* threadCreate(ThreadEntry, void*) { return nullptr; }

void threadClose(PlatformThread*) {}

// Only the wait for a refill thread sleeps, and none ever runs here.
void sleepMs(uint32_t) {}

bool threadsAvailable() { return false; }

uint64_t threadCpuTimeNs(PlatformThread*) { return 0; }

}  // namespace xmplayer
