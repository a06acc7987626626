// The first tick of every row: each channel takes its cell's instrument, note, volume column and effect.
#pragma once

namespace xmplayer {

struct Channel;
struct NoteCell;
struct Player;

void processRow(Player& player);
// One channel's part of a row's first tick: its cell's instrument, note, volume column and effect, then its
// voice. The extra channels take their notes through it too.
void processChannelRow(Player& player, Channel* channel, const NoteCell* cell, bool* positionJumpMark);

}  // namespace xmplayer
