// Threads on Windows: a Win32 thread raised to time-critical priority, and the system's sleep.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace xmplayer {

struct PlatformThread {
    HANDLE handle;
    ThreadEntry entry;
    void* parameter;
};

namespace {

DWORD WINAPI runThread(LPVOID argument) {
    auto* thread = static_cast<PlatformThread*>(argument);
    return thread->entry(thread->parameter);
}

}  // namespace

PlatformThread* threadCreate(ThreadEntry entry, void* parameter) {
    if (!entry) return nullptr;
    auto* thread = new (std::nothrow) PlatformThread{};
    if (!thread) return nullptr;
    thread->entry = entry;
    thread->parameter = parameter;
    // Created suspended so that it starts at its final priority; a refused priority leaves the normal one.
    thread->handle = CreateThread(nullptr, 0, runThread, thread, CREATE_SUSPENDED, nullptr);
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(thread->handle);
    return thread;
}

void threadClose(PlatformThread* thread) {
    if (!thread) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

bool threadsAvailable() { return true; }

uint64_t threadCpuTimeNs(PlatformThread* thread) {
    if (!thread) return 0;
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread->handle, &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100;  // FILETIME counts 100 ns units
}

}  // namespace xmplayer
