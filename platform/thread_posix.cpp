// Threads on POSIX systems: pthreads with a real-time policy where the process may use one.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace xmplayer {

struct PlatformThread {
    pthread_t handle;
    ThreadEntry entry;
    void* parameter;
};

namespace {

void* runThread(void* argument) {
    auto* thread = static_cast<PlatformThread*>(argument);
    thread->entry(thread->parameter);
    return nullptr;
}

// The time-critical priority of the audio thread: FIFO scheduling at the policy's top priority. Most
// unprivileged processes may not use it (EPERM), and then the thread runs under the default policy.
bool startRealTime(PlatformThread* thread) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
    bool started = parameters.sched_priority >= 0 &&
                   pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED) == 0 &&
                   pthread_attr_setschedpolicy(&attributes, SCHED_FIFO) == 0 &&
                   pthread_attr_setschedparam(&attributes, &parameters) == 0 &&
                   pthread_create(&thread->handle, &attributes, runThread, thread) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

PlatformThread* threadCreate(ThreadEntry entry, void* parameter) {
    if (!entry) return nullptr;
    auto* thread = new (std::nothrow) PlatformThread{};
    if (!thread) return nullptr;
    thread->entry = entry;
    thread->parameter = parameter;
    if (startRealTime(thread) || pthread_create(&thread->handle, nullptr, runThread, thread) == 0) return thread;
    delete thread;
    return nullptr;
}

void threadClose(PlatformThread* thread) {
    if (!thread) return;
    pthread_join(thread->handle, nullptr);
    delete thread;
}

void sleepMs(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool threadsAvailable() { return true; }

uint64_t threadCpuTimeNs(PlatformThread* thread) {
    if (!thread) return 0;
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread->handle, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace xmplayer
