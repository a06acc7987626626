"""Modules and players: the library's C interface for Python."""
from __future__ import annotations

import math
import operator
import os
from typing import IO, Any, List, NamedTuple, Optional, Union

import numpy as np

from . import _core
from ._errors import Error
from ._types import Position, RowStart, SongInfo, SongLength, Subsong

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
"""A module: a path (str or os.PathLike), its bytes (bytes, bytearray, memoryview or any other object with
the buffer protocol), or a binary file object, read from where it is to its end."""

DTypeLike = Union[str, "np.dtype[Any]", type]

RATE_MIN: int = _core.RATE_MIN
RATE_MAX: int = _core.RATE_MAX
GAIN_MAX: float = _core.GAIN_MAX

_DTYPES = {"int16": np.dtype(np.int16), "float32": np.dtype(np.float32)}
_STEREO = {"normal": _core.STEREO_NORMAL, "reversed": _core.STEREO_REVERSED}
_INT32_MAX = 2**31 - 1


class _Read(NamedTuple):
    data: Any  # an object with the buffer protocol, C-contiguous
    name: Optional[str]  # the path or the file object's name, for info()


def _read_source(source: Any) -> _Read:
    """The module's bytes and, where it has one, its name. Paths are read here, so that a file that
    cannot be read raises the usual OSError (FileNotFoundError, PermissionError...)."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        with open(path, "rb") as file:
            return _Read(file.read(), os.fsdecode(path))
    if isinstance(source, (bytes, bytearray)):
        return _Read(source, None)
    if isinstance(source, memoryview) or _has_buffer(source):
        view = memoryview(source)
        return _Read(view if view.c_contiguous else view.tobytes(), None)
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"the file object gave {type(data).__name__}, not bytes: open it in binary mode")
        name = getattr(source, "name", None)
        return _Read(data, os.fsdecode(name) if isinstance(name, (str, bytes)) else None)
    raise TypeError(
        "a module is a path, bytes or a binary file object, not " + type(source).__name__
    )


def _has_buffer(value: Any) -> bool:
    try:
        memoryview(value)
    except TypeError:
        return False
    return True


def _index(value: Any, name: str, low: int, high: int) -> int:
    """A whole number in [low, high]: TypeError for anything else than an integer, ValueError out of range."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def _real(value: Any, name: str, low: float, high: float) -> float:
    """A finite number in [low, high]."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    if not (math.isfinite(number) and low <= number <= high):
        raise ValueError(f"{name} must be from {low:g} to {high:g}, not {value!r}")
    return number


def _dtype(dtype: Any) -> np.dtype:
    if isinstance(dtype, str):
        if dtype not in _DTYPES:
            raise ValueError(f"dtype must be 'int16' or 'float32', not {dtype!r}")
        return _DTYPES[dtype]
    chosen = np.dtype(dtype)  # TypeError for what is no dtype at all
    if chosen not in _DTYPES.values() or not chosen.isnative:
        raise ValueError(f"dtype must be int16 or float32 in the machine's byte order, not {chosen}")
    return chosen


def _stereo(stereo: Any) -> int:
    if not isinstance(stereo, str):
        raise TypeError(f"stereo must be 'normal' or 'reversed', not {type(stereo).__name__}")
    if stereo not in _STEREO:
        raise ValueError(f"stereo must be 'normal' or 'reversed', not {stereo!r}")
    return _STEREO[stereo]


def _retold(what: str, error: Error) -> Error:
    """The same exception with what was asked in front of the library's words."""
    return type(error)(f"{what}: {error}", error.result)


def _song_info(record: tuple) -> SongInfo:
    name, tracker, *rest = record
    return SongInfo(name.decode("latin-1"), tracker.decode("latin-1"), *rest)


class Module:
    """One loaded module, read-only and shared: any number of players play it at once (on any threads),
    each with its own position, without copying its sample data.

    ``Module(source)`` loads it (raising :class:`LoadError` when it is not a module the library takes).
    The object holds one reference to the library's module, and each player that plays it another: it may
    be closed, or dropped, while they play. Queries run on the calling thread without holding the GIL.
    """

    __slots__ = ("_core", "__weakref__")

    def __init__(self, source: Source) -> None:
        self._core = _core.Module.load(_read_source(source).data)

    @classmethod
    def _wrap(cls, core: Any) -> "Module":
        module = cls.__new__(cls)
        module._core = core
        return module

    @property
    def song_info(self) -> SongInfo:
        """What the module's header says."""
        return _song_info(self._core.song_info())

    def length(self, rate: int = _core.RATE_DEFAULT) -> SongLength:
        """The length of one pass of the song from order 0 at ``rate`` frames per second, measured on
        each call."""
        return SongLength(*self._core.length(_index(rate, "rate", RATE_MIN, RATE_MAX)))

    def subsongs(self, rate: int = _core.RATE_DEFAULT) -> List[Subsong]:
        """Every sub-song, with the length of one pass at ``rate``, measured on each call."""
        return [Subsong(*entry) for entry in self._core.subsongs(_index(rate, "rate", RATE_MIN, RATE_MAX))]

    def close(self) -> None:
        """Gives up this object's reference; players that play the module keep playing it."""
        self._core.close()

    @property
    def closed(self) -> bool:
        return self._core.closed

    def __enter__(self) -> "Module":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return "<xmplayer.Module closed>"
        info = self.song_info
        return f"<xmplayer.Module {info.name.rstrip()!r}, {info.channels} channels, {info.orders} orders>"


class Player:
    """Plays one module into numpy arrays of stereo frames, shape (frames, 2): ``int16``, or ``float32``
    on a scale where 1.0 is 32768 in 16-bit terms (not limited to -1..1).

    ``Player(source, rate=44100, dtype="int16", stereo="normal")``: ``source`` is a :class:`Module` to
    share or a module to load (see :data:`Source`), or None to load one later. ``stereo="reversed"``
    swaps left and right. Use it as a context manager, or call :meth:`close`, to free it at once.

    Calls on one player wait for each other (a render on one thread and a seek on another take turns);
    :attr:`position` and :attr:`channel_levels` answer at any time, also while another thread renders.
    Renders, loads, seeks and measures let go of the GIL, so players on separate threads render at once.
    Channels, orders, rows and sub-songs are counted from 0.
    """

    __slots__ = ("_core", "_dtype", "_rate", "_stereo", "__weakref__")

    def __init__(
        self,
        source: Optional[Union[Module, Source]] = None,
        *,
        rate: int = _core.RATE_DEFAULT,
        dtype: DTypeLike = "int16",
        stereo: str = "normal",
    ) -> None:
        self._rate = _index(rate, "rate", RATE_MIN, RATE_MAX)
        self._dtype = _dtype(dtype)
        image = _stereo(stereo)
        self._stereo = stereo
        chosen = _core.FORMAT_F32 if self._dtype == np.float32 else _core.FORMAT_S16
        self._core = _core.Player(self._rate, chosen, image)
        if source is not None:
            self.load(source)

    # --- Settings and the song ---

    @property
    def rate(self) -> int:
        """Output frames per second."""
        return self._rate

    @property
    def dtype(self) -> np.dtype:
        """The arrays' element type: int16 or float32."""
        return self._dtype

    @property
    def stereo(self) -> str:
        """"normal" (a sample panned fully left plays on the left) or "reversed"."""
        return self._stereo

    def load(self, source: Union[Module, Source]) -> None:
        """Plays ``source`` from its start from now on: a shared :class:`Module`, or a module loaded for
        this player alone. A failed load leaves the player without a song (:class:`LoadError`)."""
        if isinstance(source, Module):
            self._core.set_module(source._core)
        else:
            self._core.load_memory(_read_source(source).data)

    @property
    def module(self) -> Optional[Module]:
        """The module the player plays (loaded or shared), as a :class:`Module` of its own reference, or
        None."""
        core = self._core.module()
        return None if core is None else Module._wrap(core)

    def unload(self) -> None:
        """Releases the song."""
        self._core.unload()

    @property
    def song_info(self) -> SongInfo:
        """What the module's header says."""
        return _song_info(self._core.song_info())

    def length(self) -> SongLength:
        """One pass of the playing sub-song at the player's rate (measured once and kept)."""
        return SongLength(*self._core.length())

    def subsongs(self) -> List[Subsong]:
        """Every sub-song at the player's rate (found once and kept)."""
        return [Subsong(*entry) for entry in self._core.subsongs()]

    def select_subsong(self, index: int) -> None:
        """Plays sub-song ``index`` from its start from now on."""
        index = _index(index, "index", 0, _INT32_MAX)
        try:
            self._core.select_subsong(index)
        except Error as error:
            raise _retold(f"cannot select sub-song {index}", error) from None

    @property
    def subsong(self) -> int:
        """The sub-song playing (0 until another is selected)."""
        return self._core.subsong()

    def row_starts(self) -> List[RowStart]:
        """Where every row of one pass of the playing sub-song starts, in playing order (a row played again
        in a pattern loop each time)."""
        return [RowStart(*entry) for entry in self._core.row_starts()]

    def rendered_row_starts(self) -> List[RowStart]:
        """The rows that started within the frames of the last render call, oldest first."""
        return [RowStart(*entry) for entry in self._core.rendered_row_starts()]

    # --- Rendering ---

    def render(self, frames: int) -> np.ndarray:
        """The next ``frames`` frames in a new array of shape (frames, 2); fewer rows only when the song
        has ended (see :meth:`set_repeat` and :meth:`fade_out`). The frames are the same whatever the
        sizes of the calls."""
        frames = _index(frames, "frames", 0, 2**62)
        out = np.empty((frames, 2), self._dtype)
        written = self._core.render_into(out, frames)
        return out if written == frames else out[:written].copy()

    def render_into(self, out: np.ndarray) -> int:
        """Renders ``len(out)`` frames into ``out``, a writable C-contiguous array of the player's dtype and
        shape (frames, 2); returns the frames written, fewer only when the song has ended."""
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
        if out.dtype != self._dtype:
            raise TypeError(f"out must be an array of {self._dtype}, as the player renders, not {out.dtype}")
        if out.ndim != 2 or out.shape[1] != 2:
            raise ValueError(f"out must have the shape (frames, 2), not {out.shape}")
        if not out.flags.c_contiguous:
            raise ValueError("out must be C-contiguous")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        return self._core.render_into(out, out.shape[0])

    @property
    def has_ended(self) -> bool:
        """True when the song has ended: the last pass of the repeat count, or a fade that ends it, is
        over."""
        return self._core.has_ended()

    def restart(self) -> None:
        """Starts the playing sub-song over from its start."""
        self._core.restart()

    # --- Seeking ---

    def seek_frame(self, frame: int) -> None:
        """Exact seek: the next frame rendered is frame ``frame`` of a render from the start of the
        sub-song. :class:`ArgumentError` at or past the song's end (with a repeat count)."""
        frame = _index(frame, "frame", 0, 2**63 - 1)
        try:
            self._core.seek_frame(frame)
        except Error as error:
            raise _retold(f"cannot seek to frame {frame}", error) from None

    def seek_seconds(self, seconds: float) -> None:
        """The same at a time in seconds (the frame it falls in)."""
        seconds = _real(seconds, "seconds", 0.0, math.inf)
        try:
            self._core.seek_seconds(seconds)
        except Error as error:
            raise _retold(f"cannot seek to {seconds:g} s", error) from None

    def seek_order(self, order: int, row: int = 0) -> None:
        """To the first time the sub-song plays ``row`` of ``order``; a row it never plays from its start
        starts there as a fresh song would. :class:`ArgumentError` for an order or row the song does not
        have."""
        order = _index(order, "order", 0, _INT32_MAX)
        row = _index(row, "row", 0, _INT32_MAX)
        try:
            self._core.seek_order(order, row)
        except Error as error:
            raise _retold(f"cannot seek to order {order}, row {row}", error) from None

    def prepare_seeking(self) -> None:
        """Makes every later seek inside the pass cheap (under a millisecond): call it once after loading
        where seeks are offered."""
        self._core.prepare_seeking()

    # --- Playing controls ---

    def set_repeat(self, count: int) -> None:
        """How often the song plays: -1 for ever (the default), 0 once, n: once and n more times. A load
        sets it back to -1."""
        self._core.set_repeat(_index(count, "count", -1, _INT32_MAX))

    def set_gain(self, gain: float) -> None:
        """Master gain from 0 to 4; 1 (the default) leaves the output unchanged to the bit."""
        self._core.set_gain(_real(gain, "gain", 0.0, GAIN_MAX))

    def fade_out(self, seconds: float, end_song: bool = False) -> None:
        """Fades to silence over ``seconds`` from the next frame rendered; with ``end_song`` the song ends
        when the fade does."""
        self._core.fade_out(_real(seconds, "seconds", 0.0, math.inf), bool(end_song))

    def mute(self, channel: int, muted: bool = True) -> None:
        """Mutes (or with ``muted=False`` unmutes) a channel; its notes play on unheard."""
        channel = _index(channel, "channel", 0, 31)
        try:
            self._core.mute_channel(channel, bool(muted))
        except Error as error:
            raise _retold(f"cannot mute channel {channel}", error) from None

    def solo(self, channel: int) -> None:
        """Mutes every channel but ``channel``."""
        channel = _index(channel, "channel", 0, 31)
        try:
            self._core.solo_channel(channel)
        except Error as error:
            raise _retold(f"cannot solo channel {channel}", error) from None

    @property
    def muted_channels(self) -> int:
        """The muted channels as a mask: bit i set, channel i muted. Bits of channels the song does not
        have are refused."""
        return self._core.muted_channels()

    @muted_channels.setter
    def muted_channels(self, mask: int) -> None:
        mask = _index(mask, "mask", 0, 2**32 - 1)
        try:
            self._core.set_muted_channels(mask)
        except Error as error:
            raise _retold(f"cannot mute the channels of mask {mask:#x}", error) from None

    # --- Where the music is (at any time, from any thread) ---

    @property
    def position(self) -> Position:
        """Where the last block rendered ended; zeros before anything was rendered."""
        return Position(*self._core.position())

    @property
    def channel_levels(self) -> List[int]:
        """How loud each channel is at the end of the last block rendered: 0..32767 on the 16-bit scale,
        0 for a muted channel; one entry per channel of the song."""
        return self._core.channel_levels()

    # --- Lifetime ---

    def close(self) -> None:
        """Frees the player (after a call that runs on another thread); later calls raise
        :class:`StateError`."""
        self._core.close()

    @property
    def closed(self) -> bool:
        return self._core.closed

    def __enter__(self) -> "Player":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self._rate} Hz, {self._dtype}, {self._stereo}"
        return f"<xmplayer.Player {state}>"
