#include "platform/thread.h"

PlatformThread* threadCreate(ThreadEntry, void*) { return nullptr; }
void threadClose(PlatformThread*) {}
void sleepMs(uint32_t) {}
