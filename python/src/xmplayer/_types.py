"""The records of the library as named tuples."""
from __future__ import annotations

from typing import NamedTuple


class SongInfo(NamedTuple):
    """What the module's header says."""

    name: str
    """The song's name, Latin-1 as stored."""
    tracker: str
    channels: int
    orders: int
    """The song's length in orders."""
    restart_order: int
    patterns: int
    instruments: int
    linear_frequencies: bool
    """True: the linear frequency table; False: Amiga periods."""
    default_speed: int
    default_tempo: int


class SongLength(NamedTuple):
    """One pass through the song (the playing sub-song): from its start to the first row that it reaches
    again in the same state."""

    frames: int
    """At the player's rate."""
    seconds: float
    rows: int
    time_ms: int
    """The song clock when the pass ends."""
    complete: bool
    """False: the song never came back within an hour of music, and the pass is cut there."""
    loop_frame: int
    """Where the row it comes back to was first played: a pass after the first lasts
    ``frames - loop_frame`` frames (-1 for a cut pass)."""


class Subsong(NamedTuple):
    """A tune of the module: sub-song 0 is the song from order 0; every order that no earlier sub-song
    plays starts another one."""

    start_order: int
    frames: int
    """The length of one pass at the player's (or the given) rate."""
    seconds: float
    complete: bool


class RowStart(NamedTuple):
    """Where a row starts, in frames from the start of the sub-song at the player's rate."""

    order: int
    row: int
    frame: int


class Position(NamedTuple):
    """Where the music is: at the end of the last block rendered."""

    order: int
    row: int
    time_ms: int
    """The song clock: milliseconds of each mixing run rounded down."""
    frame: int
    """Frames since the song's start at the end of that block."""
