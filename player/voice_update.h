// Turns a channel's update flags into the parameters of its voice.
#pragma once

#include "player/sequencer.h"

void updateVoice(Channel* channel, Sample* sample, Song* song);
