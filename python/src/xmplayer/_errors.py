"""The exceptions of the package: every failure the library reports is an :class:`Error`."""
from __future__ import annotations

import enum
from typing import Optional, Tuple

from . import _core


class LoadErrorCode(enum.IntEnum):
    """Why a load failed (the ``code`` of :class:`LoadError`)."""

    OK = 0
    OPEN = 2
    """The file or stream could not be opened."""
    SIGNATURE = 3
    """It does not start with ``Extended Module: ``."""
    TRUNCATED = 4
    """It ends inside ``item``."""
    TOO_MANY_SAMPLES = 5
    """``instrument`` declares ``value`` samples (at most 16)."""
    REFUSED_VALUE = 6
    """``item`` holds ``value``, which the library does not take."""
    OUT_OF_MEMORY = 7
    """An allocation of ``value`` bytes for ``item`` failed."""


class Error(Exception):
    """A call the library refused. ``result`` is its (negative) result code."""

    def __init__(self, message: str, result: int = _core.ERROR_INVALID_ARGUMENT) -> None:
        super().__init__(message)
        self.result = result


class ArgumentError(Error, ValueError):
    """A value the library does not take now: a frame past the song's end, a channel or an order the song
    does not have, a sub-song out of range. Also a :class:`ValueError`."""


class StateError(Error):
    """Not now: the player has no song, or it (or the module) is closed."""


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory. Also a :class:`MemoryError`."""


class DeviceError(Error):
    """The audio device could not be opened or started."""


class UnsupportedError(Error):
    """This build of the library cannot do it."""


class LoadError(Error):
    """The module could not be loaded. ``str(error)`` is the library's own account, for example
    "truncated: the module ends (after 5000 bytes) inside the sample data of instrument 3, sample 0,
    which starts at byte 4210"; the fields say the same for a program:

    - ``code``: a :class:`LoadErrorCode`;
    - ``item``: what was being read or was refused, in words ("pattern cells");
    - ``pattern``, ``instrument``, ``sample``: where, counted from 0 (-1 for none);
    - ``offset``: the byte where the failing item starts (-1 for none);
    - ``value``: the refused value, the declared sample count or the bytes asked for (else 0);
    - ``stream_size``: the bytes in the module's data (-1 when unknown).
    """

    def __init__(
        self,
        message: str,
        result: int = _core.ERROR_LOAD,
        code: int = LoadErrorCode.OPEN,
        item: str = "",
        pattern: int = -1,
        instrument: int = -1,
        sample: int = -1,
        offset: int = -1,
        value: int = 0,
        stream_size: int = -1,
    ) -> None:
        super().__init__(message, result)
        try:
            self.code: int = LoadErrorCode(code)
        except ValueError:  # a code of a later library
            self.code = code
        self.item = item
        self.pattern = pattern
        self.instrument = instrument
        self.sample = sample
        self.offset = offset
        self.value = value
        self.stream_size = stream_size


_BY_RESULT = {
    _core.ERROR_INVALID_ARGUMENT: ArgumentError,
    _core.ERROR_BUFFER_TOO_SMALL: ArgumentError,
    _core.ERROR_STATE: StateError,
    _core.ERROR_OUT_OF_MEMORY: OutOfMemoryError,
    _core.ERROR_DEVICE: DeviceError,
    _core.ERROR_UNSUPPORTED: UnsupportedError,
}

LoadRecord = Tuple[int, str, int, int, int, int, int, int, str]


def _from_result(result: int, message: str, record: Optional[LoadRecord]) -> Error:
    """The exception for a failed call: the extension raises what this returns."""
    if record is not None:
        code, item, pattern, instrument, sample, offset, value, stream_size, _ = record
        return LoadError(message, result, code, item, pattern, instrument, sample, offset, value, stream_size)
    return _BY_RESULT.get(result, Error)(message, result)


_core.set_error_factory(_from_result)
