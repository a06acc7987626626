"""render() and info(): what `xmtool render` and `xmtool info --json` give, as numpy arrays and dicts."""
from __future__ import annotations

import math
import re
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._errors import ArgumentError, Error
from ._player import (
    RATE_MAX,
    RATE_MIN,
    DTypeLike,
    Module,
    Player,
    Source,
    _index,
    _read_source,
    _real,
)

# xmtool measures at the offline renderer's rate, whatever it renders at.
_INFO_RATE = 44100
_MAX_ORDER = 255
_MAX_SECONDS = 24 * 3600

Start = Union[None, float, int, str, Tuple[int, int], Sequence[int]]


def _duration(seconds: float) -> str:
    """m:ss.hh, rounded to the hundredth half away from zero, as xmtool writes it."""
    hundredths = math.floor(max(seconds, 0.0) * 100.0 + 0.5)
    return f"{hundredths // 6000}:{hundredths // 100 % 60:02d}.{hundredths % 100:02d}"


def _missing_subsong(subsong: int, count: int) -> str:
    return f"the module has no sub-song {subsong}: it has {count}, " + (
        "sub-song 0" if count == 1 else f"0 to {count - 1}"
    )


def _parse_start(start: Start) -> Tuple[str, float, int, int]:
    """("song" | "seconds" | "row", seconds, order, row)."""
    if start is None:
        return ("song", 0.0, 0, 0)
    if isinstance(start, str):
        found = re.fullmatch(r"(\d{1,5}):(\d{1,5})", start)
        if not found:
            raise ValueError(f"start must be seconds, (order, row) or 'ORDER:ROW', not {start!r}")
        return ("row", 0.0, int(found.group(1)), int(found.group(2)))
    if isinstance(start, (tuple, list)):
        if len(start) != 2:
            raise ValueError(f"start as (order, row) needs two numbers, not {len(start)}")
        order = _index(start[0], "the start's order", 0, _MAX_ORDER)
        row = _index(start[1], "the start's row", 0, 2**31 - 1)
        return ("row", 0.0, order, row)
    if isinstance(start, bool):
        raise TypeError("start must be seconds, (order, row) or 'ORDER:ROW', not bool")
    return ("seconds", _real(start, "start", 0.0, _MAX_SECONDS), 0, 0)


def _can_seek(player: Player, frame: int) -> bool:
    try:
        player._core.seek_frame(frame)
    except Error:
        return False
    return True


def _song_end(player: Player, pass_frames: int, repeat: int) -> int:
    """Where the song ends after the first pass and ``repeat`` more, as the library ends it: at the first
    frame that an exact seek refuses. The later passes each last the same number of frames, at least 1
    and at most the first pass: the largest such length for which the frame before the end can be sought
    is theirs. Leaves the player at the sub-song's start."""
    if repeat == 0:
        return pass_frames
    low, high = 0, pass_frames
    while low < high:
        middle = low + (high - low + 1) // 2
        if _can_seek(player, pass_frames + repeat * middle - 1):
            low = middle
        else:
            high = middle - 1
    end = pass_frames + repeat * low
    found = low > 0 and not _can_seek(player, end)
    player.restart()
    if not found:
        raise Error(f"the song played {repeat + 1} times lasts more than a day; give seconds")
    return end


def _row_frame(player: Player, order: int, row: int) -> Optional[int]:
    for start in player.row_starts():
        if start.order == order and start.row == row:
            return start.frame
    return None


def _row_problem(player: Player, subsong: int, order: int, row: int) -> str:
    """Why a render cannot start at a row that the sub-song does not play: the song has no such row, or
    another sub-song plays it. Selects other sub-songs on the way."""
    orders = player.song_info.orders
    if order >= orders:
        return f"the song has no order {order}: it is " + (
            f"{orders} order long" if orders == 1 else f"{orders} orders long (0 to {orders - 1})"
        )
    try:
        player.seek_order(order, row)
    except Error:
        return f"order {order} has no row {row}: its pattern is shorter"
    problem = f"sub-song {subsong} never plays order {order}, row {row}"
    for other in range(len(player.subsongs())):
        if other == subsong:
            continue
        player.select_subsong(other)
        if _row_frame(player, order, row) is not None:
            return f"{problem}; sub-song {other} does (subsong={other})"
    return problem


def render(
    source: Union[Module, Source],
    seconds: Optional[float] = None,
    rate: int = _core.RATE_DEFAULT,
    stereo: str = "normal",
    dtype: DTypeLike = "int16",
    subsong: int = 0,
    start: Start = None,
    repeat: int = 0,
) -> np.ndarray:
    """Renders a module as ``xmtool render`` does: an array of shape (frames, 2), int16 or float32.

    - ``seconds=None``: the song to its end, one pass and ``repeat`` more; with ``seconds``, at most that
      many seconds from the start point. ``repeat=-1`` with ``seconds`` lets the song play on past its
      end, as it continues (xmtool's ``--seconds`` without ``--repeat``).
    - ``subsong``: numbered from 0 as :func:`info` lists them.
    - ``start``: seconds from the sub-song's start, or ``(order, row)`` (or ``"ORDER:ROW"``): the first
      time the sub-song plays that row.
    - ``stereo``: "normal" or "reversed"; ``rate`` from 8000 to 192000 frames per second.

    The int16 frames equal ``xmtool render --raw`` with the same options to the byte (at 44100 Hz, the
    only rate xmtool renders at); float32 frames are the same music before the rounding to 16 bits.
    """
    if seconds is not None:
        seconds = _real(seconds, "seconds", 0.0, math.inf)
        if seconds <= 0:
            raise ValueError("seconds must be above 0")
    rate = _index(rate, "rate", RATE_MIN, RATE_MAX)
    subsong = _index(subsong, "subsong", 0, _MAX_ORDER)
    repeat = _index(repeat, "repeat", -1, 2**31 - 1)
    kind, start_seconds, start_order, start_row = _parse_start(start)

    with Player(rate=rate, dtype=dtype, stereo=stereo) as player:
        player.load(source)
        count = len(player.subsongs())
        if subsong >= count:
            raise ArgumentError(_missing_subsong(subsong, count))
        if subsong > 0:
            player.select_subsong(subsong)
        length = player.length()

        # Without a repeat count, seconds alone render on as the song continues.
        song_ends = repeat >= 0 or seconds is None
        end = 0
        if song_ends:
            if not length.complete and seconds is None:
                warnings.warn(
                    "the song does not come back to a row it has played within "
                    f"{_duration(length.seconds)}; rendering that much",
                    RuntimeWarning,
                    stacklevel=2,
                )
            passes = max(repeat, 0)
            player.set_repeat(passes)
            end = _song_end(player, length.frames, passes)

        first = 0
        if kind == "seconds":
            first = math.floor(start_seconds * rate)
            if song_ends and first >= end:
                raise ArgumentError(
                    f"cannot start at {_duration(start_seconds)}: the song ends at {_duration(end / rate)}"
                )
        elif kind == "row":
            found = _row_frame(player, start_order, start_row)
            if found is None:
                raise ArgumentError(_row_problem(player, subsong, start_order, start_row))
            first = found
        if seconds is not None:
            limit = first + math.floor(seconds * rate)
            end = min(end, limit) if song_ends else limit

        if kind == "seconds":
            player.seek_seconds(start_seconds)
        elif kind == "row":
            player.seek_order(start_order, start_row)

        frames = end - first
        out = np.empty((frames, 2), player.dtype)
        written = player._core.render_into(out, frames)
        if written != frames:
            raise Error(f"cannot render: the song ended {frames - written} frames early")
        return out


def _version_text(version: int) -> str:
    return f"{version >> 8}.{version & 0xFF:02d}"


def _seconds(value: float) -> float:
    # xmtool prints lengths with three decimals.
    return float(f"{value:.3f}")


def info(source: Source) -> Dict[str, Any]:
    """What ``xmtool info --json`` prints for the module, as a dict: the header's fields and names, the
    order table, the length of one pass and the sub-songs (at 44100 Hz, as xmtool measures), and every
    instrument with its samples. ``"file"`` is the path as given (a file object's name; None for bytes).
    Raises :class:`LoadError` for what the library does not load."""
    read = _read_source(source)
    with Module(read.data) as module:
        header = _core.read_module_info(read.data)
        if header is None:
            raise Error("cannot read the module's headers")
        length = module.length(_INFO_RATE)
        subsongs = module.subsongs(_INFO_RATE)
    instruments: List[Dict[str, Any]] = [
        {
            "number": number,
            "name": instrument["name"],
            "samples": instrument["samples"],
            "volume_envelope": instrument["volume_envelope"],
            "panning_envelope": instrument["panning_envelope"],
        }
        for number, instrument in enumerate(header["instruments"], start=1)
    ]
    return {
        "file": read.name,
        "module_name": header["module_name"],
        "tracker_name": header["tracker_name"],
        "version": _version_text(header["version"]),
        "channels": header["channels"],
        "song_length": header["song_length"],
        "restart_position": header["restart_position"],
        "patterns": header["patterns"],
        "instrument_count": header["instrument_count"],
        "frequency_table": "linear" if header["linear_frequencies"] else "amiga",
        "default_speed": header["default_speed"],
        "default_tempo": header["default_tempo"],
        "length_seconds": _seconds(length.seconds),
        "length_rows": length.rows,
        "length_frames": length.frames,
        "length_complete": length.complete,
        "orders": header["orders"],
        "subsongs": [
            {
                "start_order": entry.start_order,
                "length_seconds": _seconds(entry.seconds),
                "length_frames": entry.frames,
                "length_complete": entry.complete,
            }
            for entry in subsongs
        ],
        "instruments": instruments,
    }
