#include "player/voice_update.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/mixer.h"
#include "player/notes_on_demand.h"
#include "player/player_record.h"
#include "player/song_position.h"

namespace xmplayer {

namespace {

// 255 / 2^35 in single precision (exact): turns volume x envelope x fadeout x global volume, at most
// 64 x 64 x 65536 x 64, into 0..127.
constexpr float volumeScale = 255.0f / 34359738368.0f;

constexpr float linearCentrePeriod = 4608.0f;                 // plays at linearBaseRate
constexpr float periodUnitsPerOctaveInverse = 1.0f / 768.0f;  // 768 period units per octave; single precision
constexpr double linearBaseRate = 8363.0;
constexpr int64_t amigaClock = 14317056;
constexpr int32_t lowestRate = 100;  // Hz

constexpr int32_t PARTNER_DISTANCE = 32;

// Voices i and i + 32 of a pool take turns for one channel. The voice's index is its place in its pool, so
// the song's pool and the extra channels' both work alike.
int32_t partnerIndexOf(const Voice* voice) {
    return voice->index >= PARTNER_DISTANCE ? voice->index - PARTNER_DISTANCE : voice->index + PARTNER_DISTANCE;
}

void setGains(Voice* voice) {
    voice->volumeLeft = voice->volume * voice->pan / 255;
    voice->volumeRight = (255 - voice->pan) * voice->volume / 255;
}

// The old note keeps its sample, position and current gains; with its targets at 0 the mixer ramps it to
// silence while the new note ramps up in the partner voice, so a retrigger does not click.
Voice* handOver(Channel* channel, Voice* voice) {
    const int32_t partnerIndex = partnerIndexOf(voice);
    Voice* partner = voice + (partnerIndex - voice->index);
    *partner = *voice;
    partner->index = partnerIndex;
    voice->volume = 0;
    voice->volumeLeft = 0;
    voice->volumeRight = 0;
    channel->voice = partner;
    return partner;
}

void startSample(Voice* voice, const Sample* sample) {
    voice->sample = sample;
    if (voice->startOffset >= sample->loopStart + sample->loopLength) voice->startOffset = 0;
    voice->position = static_cast<int32_t>(voice->startOffset);
    voice->positionFraction = 0;
    voice->direction = VOICE_FORWARD;
    voice->startOffset = 0;
    voice->rampVolumeLeft = 0;
    voice->rampVolumeRight = 0;
    voice->rampFramesLeft = 0;
}

// The product is taken in double precision: with the largest factors a file can give (volume 255, an
// envelope held at 65535, fadeout 65536, global volume 64) the volume is 520192 and the gains' products
// volume x panning stay below 2^28, so no file can overflow them.
void updateVolume(const Channel* channel, const Song* song, Voice* voice) {
    const double product = static_cast<double>(channel->volume + channel->volumeOffset) *
                           channel->volumeEnvelopeState.out * channel->fadeoutVolume * song->globalVolume;
    voice->volume = static_cast<int32_t>(product * static_cast<double>(volumeScale));
    setGains(voice);
}

// The panning envelope swings widest at the centre and has no effect at the hard left and right.
void updatePan(const Channel* channel, Voice* voice) {
    const int64_t pan = channel->pan;
    const int64_t swing = (128 - std::llabs(pan - 128)) / 32;
    int64_t finalPan = pan + swing * (static_cast<int64_t>(channel->panEnvelopeState.out) - 32);
    if (finalPan < 0) finalPan = 0;
    if (finalPan > 255) finalPan = 255;
    voice->pan = static_cast<int32_t>(finalPan);
    setGains(voice);
}

// The linear table's rate before any limit: 8363 x 2^(units / 768) for units = 4608 - period + offset, an
// exact integer in double, so the rate depends on the units alone. Periods repeat from tick to tick (a
// vibrato swings between a few), so recent rates are kept in the player's cache and the power is taken
// only for units not seen there: the value is the one the power gives.
double linearRate(LinearRateCache& cache, int64_t units) {
    const size_t slot = static_cast<size_t>(static_cast<uint64_t>(units) % RATE_CACHE_SLOTS);
    if (cache.filled[slot] && cache.units[slot] == units) return cache.rate[slot];
    const double octaves = static_cast<double>(units) * static_cast<double>(periodUnitsPerOctaveInverse);
    const double rate = linearBaseRate * std::pow(2.0, octaves);
    cache.units[slot] = units;
    cache.rate[slot] = rate;
    cache.filled[slot] = true;
    return rate;
}

// The mixer's step must stay below 256.0, so the rate stays below 256 x mixRate; the limit is applied
// before the floor, and for the linear table in double before the conversion to an integer, which a power
// that large would overflow. With the linear table the offset counts upward in pitch (it is added to
// 4608 - period); with the Amiga table it is part of the period and counts downward.
int64_t channelRate(Player& player, const Channel* channel, int64_t periodSum) {
    const Song* song = player.song;
    const int64_t highestRate = 256 * static_cast<int64_t>(player.mixRate) - 1;
    int64_t rate;
    if (song->flags & SONG_FLAG_LINEAR_TABLE) {
        const double exactRate =
            linearRate(player.rateCache,
                       static_cast<int64_t>(linearCentrePeriod) - channel->period + channel->periodOffset);
        rate = exactRate > static_cast<double>(highestRate) ? highestRate : static_cast<int64_t>(exactRate);
    } else {
        rate = amigaClock / periodSum;
        if (rate > highestRate) rate = highestRate;
    }
    return rate < lowestRate ? lowestRate : rate;
}

// The voice's 32.32 step for a channel rate: rate / mixRate, exact in integers. A pitch factor other than 1
// multiplies the rate first (in double precision); the product is kept below 256 x mixRate like the rate
// itself, so the step stays below 256.0. The rate is limited again for the same reason when it was found
// at a higher output rate.
void setStep(const Player& player, int64_t channelRate, Voice* voice) {
    const int64_t highestRate = 256 * static_cast<int64_t>(player.mixRate) - 1;
    const uint64_t outputRate = static_cast<uint64_t>(player.mixRate);
    const double pitchFactor = player.timing.pitchFactor;
    if (pitchFactor == 1.0) {
        const uint64_t rate = static_cast<uint64_t>(std::min(channelRate, highestRate));
        voice->stepInteger = static_cast<uint32_t>(rate / outputRate);
        voice->stepFraction = static_cast<uint32_t>(((rate % outputRate) << 32) / outputRate);
        return;
    }
    const double rate = std::min(static_cast<double>(channelRate) * pitchFactor, static_cast<double>(highestRate));
    const auto step = static_cast<uint64_t>(rate / static_cast<double>(outputRate) * 4294967296.0);
    voice->stepInteger = static_cast<uint32_t>(step >> 32);
    voice->stepFraction = static_cast<uint32_t>(step);
}

void updateFrequency(Player& player, Channel* channel, int64_t periodSum, Voice* voice) {
    channel->voiceRate = channelRate(player, channel, periodSum);
    setStep(player, channel->voiceRate, voice);
}

// Plays the current sample again from its first frame. The direction goes forward too: a ping-pong voice
// caught moving backward would otherwise run from frame 0 toward the loop start, below the sample data.
void rewind(Voice* voice) {
    voice->position = 0;
    voice->positionFraction = 0;
    voice->startOffset = 0;
    voice->direction = VOICE_FORWARD;
}

}  // namespace

void updateVoice(Player& player, Channel* channel, const Sample* sample) {
    const Song* song = player.song;
    if (channel == nullptr || channel->voice == nullptr || song == nullptr) return;
    Voice* voice = channel->voice;
    if (sample == nullptr) sample = &dummySample;

    // Summed wide so that no period, however far a slide has taken it, overflows.
    const int64_t periodSum = static_cast<int64_t>(channel->period) + channel->periodOffset;
    if (periodSum == 0) channel->updateFlags &= static_cast<uint8_t>(~UPDATE_FREQUENCY);
    const uint8_t flags = channel->updateFlags;

    if (flags & UPDATE_TRIGGER) {
        if (voice->sample != nullptr) voice = handOver(channel, voice);
        startSample(voice, sample);
    }
    if (flags & UPDATE_VOLUME) updateVolume(channel, song, voice);
    if (flags & UPDATE_PAN) updatePan(channel, voice);
    if (flags & UPDATE_FREQUENCY) updateFrequency(player, channel, periodSum, voice);
    if (flags & UPDATE_REWIND) rewind(voice);
}

void retuneVoices(Player& player) {
    if (player.song == nullptr) return;
    for (int32_t i = 0; i < activeChannelCount(player.song); ++i) {
        const Channel& channel = player.channels[i];
        if (channel.voice != nullptr && channel.voiceRate > 0) setStep(player, channel.voiceRate, channel.voice);
    }
    retuneExtraChannels(player);
}

void retuneChannel(const Player& player, const Channel& channel) {
    if (channel.voice != nullptr && channel.voiceRate > 0) setStep(player, channel.voiceRate, channel.voice);
}

}  // namespace xmplayer
