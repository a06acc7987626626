// The song's sections, one pattern each, in A minor.
#pragma once

#include "tests/support/xm_builder.h"

namespace song {

XmPattern intro();        // Am F G E at 100 bpm: pads swell in with bells, a riser and a snare roll
XmPattern theme();        // Am F C G at 125 bpm: the main theme with its echo, drums and bass
XmPattern answer();       // Am F C G: the theme's answer, chip arpeggios join
XmPattern bridge();       // Dm Am F E: half-time drums, the pads sweep across
XmPattern breakdown();    // F G Em Am at half speed: bells, a pulsing bass, a distant lead
XmPattern build();        // F G Am E: a rising line, a riser and a snare roll, a held breath
XmPattern climax();       // Am F C G: four on the floor, the theme in thirds
XmPattern turnaround();   // F G Esus4 E: tom fill and release, back to the theme

}  // namespace song
