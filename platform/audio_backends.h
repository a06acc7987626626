// What each audio backend provides to the dispatch in audio.cpp. Internal to the platform layer.
#pragma once

#include <cstdint>

#include "platform/audio.h"

namespace xmplayer {

// The name set with audioSetSystemDevice, "default" unless a tool chose another.
const char* audioSystemDevice();

// 16-bit samples, 1 to 8 channels, any rate above 0: what every backend takes.
bool audioFormatSupported(const AudioFormat& format);

struct NullAudio;
NullAudio* nullAudioOpen(const AudioFormat& format);
void nullAudioStart(NullAudio* device);
uint32_t nullAudioPosition(NullAudio* device);
uint64_t nullAudioFrames(NullAudio* device);
void nullAudioStop(NullAudio* device);
void nullAudioClose(NullAudio* device);

struct AlsaAudio;
AlsaAudio* alsaAudioOpen(const AudioFormat& format);  // null where ALSA is not built in
bool alsaAudioStart(AlsaAudio* device, const uint8_t* data, uint32_t byteLength);
uint32_t alsaAudioPosition(AlsaAudio* device);
uint64_t alsaAudioTakenFrames(AlsaAudio* device);
void alsaAudioPublishWrites(AlsaAudio* device);
void alsaAudioStop(AlsaAudio* device);
void alsaAudioClose(AlsaAudio* device);

}  // namespace xmplayer
