// The song's sounds, synthesised: drums as one-shot recordings, tones as single cycles or a long chorus
// wave that loop. Every sample plays at its written pitch at note C-4 (relative note +24, 33452 Hz).
#pragma once

#include "tests/support/xm_builder.h"

namespace song {

XmSample kickSample();   // 16-bit, no loop: a sine falling from about 190 Hz to 44 Hz
XmSample snareSample();  // 8-bit, no loop: two tones and a burst of bright noise
XmSample hatSample();    // 8-bit, no loop: twice high-passed noise that dies in about a third of a second
XmSample crashSample();  // 8-bit, forward loop of bright noise; its instrument envelope shapes it
XmSample bassSample();   // 16-bit, forward loop: one cycle of a soft saw over a strong fundamental
XmSample leadSample();   // 8-bit, forward loop: one cycle of a narrow pulse
XmSample padSample();    // 16-bit, ping-pong loop: three slightly detuned saws beating slowly
XmSample chipSample();   // 8-bit, forward loop: one cycle of a square
XmSample bellSample(bool bright);  // 16-bit, forward loop: one cycle of a frequency-modulated tone

}  // namespace song
