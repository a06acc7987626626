#include "player/channel_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/mixer.h"
#include "player/player_record.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

constexpr int32_t PARTNER_DISTANCE = 32;
// Sample values looked at per voice, spread over the frames it played in the block just mixed, which are
// still in the cache: a low note is not judged by a single point of its wave, and the estimate costs a few
// percent of mixing at most.
constexpr int32_t PEAK_POINTS = 8;
constexpr double RAMP_GAIN_SCALE = 1.0 / (256.0 * 255.0);  // ramp volumes carry 8 fractional bits, 255 is 1.0

// The largest magnitude among PEAK_POINTS values of the stretch the voice has just played: from its position
// back by one block's frames (forward by them while a ping-pong loop runs backward), kept inside the part
// of the sample it plays (up to the loop end, or the sample's end).
int32_t recentPeak(const Voice& voice, const Sample& sample, int32_t blockFrames) {
    const int64_t loopEnd = int64_t{sample.loopStart} + sample.loopLength;
    const int64_t end = sample.loopMode == LOOP_NONE ? sample.length : std::min<int64_t>(loopEnd, sample.length);
    const int64_t position = std::clamp<int64_t>(voice.position, 0, std::max<int64_t>(end - 1, 0));
    const int64_t step = voice.stepInteger + (voice.stepFraction >> 31);  // whole frames per output frame, rounded
    const int64_t span = std::max<int64_t>(step * blockFrames, PEAK_POINTS);
    const bool backward = voice.direction == VOICE_BACKWARD;
    const int64_t first = backward ? position : std::max<int64_t>(position - span, 0);
    const int64_t last = backward ? std::min<int64_t>(position + span, end - 1) : position;
    const int64_t stride = (last - first) / (PEAK_POINTS - 1);
    int32_t peak = 0;
    for (int32_t point = 0; point < PEAK_POINTS; ++point)
        peak = std::max(peak, std::abs(int32_t{sample.data[first + stride * point]}));
    return peak;
}

// The voice's peak on the 16-bit output scale: the sample's recent peak times its current gains, left plus
// right, so that the panning does not change the reading. A gain below zero (a volume that the effects
// left under zero plays the wave inverted) is heard at its size.
double voiceLevel(const Voice& voice, int32_t blockFrames) {
    const Sample* sample = voice.sample;
    if (sample == nullptr || sample->data == nullptr || sample->length == 0) return 0.0;
    const double gain =
        (std::abs(static_cast<double>(voice.rampVolumeLeft)) + std::abs(static_cast<double>(voice.rampVolumeRight))) *
        RAMP_GAIN_SCALE;
    return recentPeak(voice, *sample, blockFrames) * gain;
}

}  // namespace

void storeChannelLevels(const Player& player, BlockStateRecord& record) {
    const int32_t channels = player.song ? activeChannelCount(player.song) : 0;
    const uint32_t muted = player.mutedChannels.load(std::memory_order_relaxed);
    for (int32_t channel = 0; channel < channels; ++channel) {
        // A channel sounds through voice i and, while a retriggered note fades out, its partner i + 32. A
        // muted one is not heard, so it shows silence.
        const double level = (muted >> channel & 1u) ? 0.0
                             : std::max(voiceLevel(player.voices[channel], player.blockFrames),
                                        voiceLevel(player.voices[channel + PARTNER_DISTANCE], player.blockFrames));
        record.levels[channel] = static_cast<uint16_t>(std::min(level, 32767.0));
    }
    record.channels = channels;
}

}  // namespace xmplayer
