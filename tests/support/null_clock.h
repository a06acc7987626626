// The null audio device's clock, moved by a test: the device plays exactly as far as the test lets it. The
// clock is process-wide: every test that replaces it gives it back.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio.h"

inline std::atomic<uint64_t> fakeNowNs{0};
inline uint64_t fakeClock() { return fakeNowNs.load(); }

struct FakeNullClock {
    FakeNullClock() {
        fakeNowNs = 1000;
        xmplayer::audioSetNullClock(fakeClock);
    }
    ~FakeNullClock() { xmplayer::audioSetNullClock(nullptr); }
};
