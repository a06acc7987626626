// The mixer path named by the environment variable XMPLAYER_MIXER (reference, baseline, avx2 or avx512),
// for comparing whole-program renders path against path. The library reads no environment; the tools pass
// the choice on.
#pragma once

struct xmplayer_player;

// Selects the named path for the default player when the processor runs it; false when the variable is
// unset or names nothing this processor runs (the fastest path then stays). Also remembers the choice for
// applyMixerChoice: call it once, before any thread starts.
bool selectMixerPathFromEnvironment();
// Gives a player of the C interface the path chosen from the environment, if any. Safe on any thread.
void applyMixerChoice(xmplayer_player* player);
