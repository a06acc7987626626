/*
 * Checks the platform thread layer: threadCreate runs an entry function with its parameter on a
 * new thread, threadClose waits for that entry to return, threadCpuTimeNs reports the CPU time a
 * running thread has used, and null entries or handles are refused without failing. sleepMs is
 * checked to last at least the time asked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/thread.h"

using namespace xmplayer;

namespace {

struct Work {
    std::atomic<int> calls{0};
    int parameterSeen = 0;
    // Volatile makes each increment a real read and write, so the loop cannot be folded away and
    // the thread does measurable work before it counts its call.
    volatile uint64_t spin = 0;
};

uint32_t runWork(void* parameter) {
    auto* work = static_cast<Work*>(parameter);
    work->parameterSeen = 42;
    // About two million writes give threadClose a running thread to wait for, rather than one that
    // has already returned.
    for (int i = 0; i < 2000000; ++i) work->spin = work->spin + 1;
    work->calls.fetch_add(1);
    return 0;
}

}  // namespace

TEST(Thread, RunsTheEntryWithItsParameterAndCloseWaitsForIt) {
    Work work;
    PlatformThread* thread = threadCreate(runWork, &work);
    ASSERT_NE(thread, nullptr);
    threadClose(thread);
    // Plain reads after the join: closing must have waited for the entry to return.
    EXPECT_EQ(work.calls.load(), 1);
    EXPECT_EQ(work.parameterSeen, 42);
}

TEST(Thread, ReportsTheCpuTimeOfARunningThread) {
    struct Spinner {
        std::atomic<bool> stop{false};
        static uint32_t run(void* parameter) {
            auto* self = static_cast<Spinner*>(parameter);
            while (!self->stop.load()) {
            }
            return 0;
        }
    } spinner;
    PlatformThread* thread = threadCreate(Spinner::run, &spinner);
    ASSERT_NE(thread, nullptr);
    sleepMs(50);
    // Read before stop is set, while the spinner still runs after about 50 ms of busy looping.
    uint64_t used = threadCpuTimeNs(thread);
    spinner.stop = true;
    threadClose(thread);
    EXPECT_GT(used, 1000000u);  // at least 1 ms of the 50 ms spent spinning
}

TEST(Thread, NullEntryAndNullHandleAreRefusedQuietly) {
    EXPECT_EQ(threadCreate(nullptr, nullptr), nullptr);
    threadClose(nullptr);
    EXPECT_EQ(threadCpuTimeNs(nullptr), 0u);
}

TEST(Thread, SleepLastsAtLeastTheTimeAsked) {
    auto start = std::chrono::steady_clock::now();
    sleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
