"""xmplayer: sample-exact replay of XM tracker modules into numpy arrays.

    import xmplayer
    audio = xmplayer.render("song.xm")            # the whole song, int16, shape (frames, 2), 44100 Hz
    print(xmplayer.info("song.xm")["length_seconds"])
    with xmplayer.Player("song.xm", rate=48000, dtype="float32") as player:
        player.seek_order(4)
        block = player.render(4096)

:func:`render` and :func:`info` give what ``xmtool render`` and ``xmtool info --json`` give;
:class:`Player` and :class:`Module` are the library's C interface: players that render any number of
frames at a time, seek, repeat, fade and mute, and modules that players share. The library is compiled
into the extension; failures raise :class:`Error` and its subclasses.
"""
from __future__ import annotations

from importlib import metadata as _metadata

from . import _core
from ._api import info, render
from ._errors import (
    ArgumentError,
    DeviceError,
    Error,
    LoadError,
    LoadErrorCode,
    OutOfMemoryError,
    StateError,
    UnsupportedError,
)
from ._player import GAIN_MAX, RATE_MAX, RATE_MIN, Module, Player, Source
from ._types import Position, RowStart, SongInfo, SongLength, Subsong

try:
    __version__: str = _metadata.version("xmplayer")
except _metadata.PackageNotFoundError:  # run from a source tree without being installed
    __version__ = _core.version_string()

library_version: str = _core.version_string()
"""The version of the library compiled into the extension."""

__all__ = [
    "ArgumentError",
    "DeviceError",
    "Error",
    "GAIN_MAX",
    "LoadError",
    "LoadErrorCode",
    "Module",
    "OutOfMemoryError",
    "Player",
    "Position",
    "RATE_MAX",
    "RATE_MIN",
    "RowStart",
    "SongInfo",
    "SongLength",
    "Source",
    "StateError",
    "Subsong",
    "UnsupportedError",
    "info",
    "library_version",
    "render",
]
