// The whole song as an XM module: its sections in order, its instruments, and where it loops.
#pragma once

#include "tests/support/xm_builder.h"

namespace song {

XmModule composeSong();

}  // namespace song
