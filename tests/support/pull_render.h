// Pulls frames from a player of the C interface as a host does, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "xmplayer/xmplayer.h"

struct PlayerDeleter {
    void operator()(xmplayer_player* player) const { xmplayer_destroy(player); }
};
using PlayerPtr = std::unique_ptr<xmplayer_player, PlayerDeleter>;

// A player of `settings` (the defaults when null) on the null device, with the module of `bytes` loaded.
inline PlayerPtr nullDevicePlayer(const std::vector<uint8_t>& bytes, xmplayer_settings* settings = nullptr) {
    xmplayer_settings chosen;
    xmplayer_default_settings_sized(&chosen, sizeof chosen);
    if (settings) chosen = *settings;
    chosen.device = XMPLAYER_DEVICE_NULL;
    xmplayer_player* player = nullptr;
    EXPECT_EQ(xmplayer_create(&chosen, &player), XMPLAYER_OK);
    EXPECT_EQ(xmplayer_load_memory(player, bytes.data(), bytes.size(), nullptr), XMPLAYER_OK);
    return PlayerPtr(player);
}

// Up to `frames` frames in calls of `call` frames; fewer where the song ends.
template <typename Sample = int16_t>
std::vector<Sample> render(xmplayer_player* player, int64_t frames, int32_t call = 1000) {
    std::vector<Sample> out;
    std::vector<Sample> chunk(static_cast<size_t>(call) * 2);
    for (int64_t done = 0; done < frames;) {
        const auto ask = static_cast<int32_t>(std::min<int64_t>(call, frames - done));
        const int32_t got = xmplayer_render(player, chunk.data(), chunk.size() * sizeof(Sample), ask);
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
        done += got;
        if (got < ask) break;
    }
    return out;
}
