#include "tools/make_song/song.h"

#include "tools/make_song/arrangement.h"
#include "tools/make_song/instruments.h"
#include "tools/make_song/sheet.h"

namespace song {

namespace {

// Pattern numbers, one per section, in playing order.
enum Section : uint8_t { Intro, Theme, Answer, Bridge, Breakdown, Build, Climax, Turnaround };

}  // namespace

XmModule composeSong() {
    XmModule module;
    module.name = "xmplayer demo song";
    module.tracker = "xmplayer make_song";
    module.channels = kChannelCount;
    module.flags = 1;  // linear frequency table
    module.speed = 6;
    module.bpm = 100;  // the intro's tempo; the theme sets 125
    module.patterns = {intro(), theme(), answer(), bridge(), breakdown(), build(), climax(), turnaround()};
    module.orders = {Intro, Theme, Answer, Bridge, Breakdown, Build, Climax, Turnaround};
    module.restartPosition = 1;  // the turnaround ends on E and leads back into the theme, not the intro
    module.instruments = instruments();
    return module;
}

}  // namespace song
