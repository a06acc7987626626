"""XM modules built in memory for the tests: a header, packed patterns, and instruments of one looping
8-bit square sample each. Sizes and offsets are the file format's own."""
import struct
from typing import Dict, List, Sequence, Tuple

Cell = Tuple[int, int, int, int, int]  # note, instrument, volume column, effect, parameter
Pattern = Tuple[int, Dict[Tuple[int, int], Cell]]  # rows, {(row, channel): cell}

INSTRUMENT_HEADER = 263
SAMPLE_HEADER = 40
SQUARE = [40] * 16 + [-40] * 16


def _text(value: str, width: int) -> bytes:
    return value.encode("latin-1")[:width].ljust(width, b"\0")


def _pattern(rows: int, cells: Dict[Tuple[int, int], Cell], channels: int) -> bytes:
    data = bytearray()
    for row in range(rows):
        for channel in range(channels):
            fields = cells.get((row, channel), (0, 0, 0, 0, 0))
            mask = 0x80
            for bit, value in enumerate(fields):
                if value:
                    mask |= 1 << bit
            data.append(mask)
            data += bytes(value for value in fields if value)
    return struct.pack("<IBHH", 9, 0, rows, len(data)) + bytes(data)


def _instrument(name: str, sample_count: int = 1) -> bytes:
    header = struct.pack("<I22sBH", INSTRUMENT_HEADER, _text(name, 22), 0, sample_count)
    header += struct.pack("<I", SAMPLE_HEADER) + bytes(96 + 48 + 48 + 16)
    header = header.ljust(INSTRUMENT_HEADER, b"\0")
    samples = b""
    data = b""
    for _ in range(sample_count):
        samples += struct.pack("<IIIBbBBbB22s", len(SQUARE), 0, len(SQUARE), 64, 0, 0x01, 128, 0, 0,
                               _text("square", 22))
        previous = 0
        for value in SQUARE:
            data += struct.pack("<b", value - previous)
            previous = value
    return header + samples + data


def build_xm(patterns: Sequence[Pattern], orders: List[int], channels: int = 2, restart: int = 0,
             speed: int = 6, tempo: int = 125, instruments: int = 1, samples_per_instrument: int = 1,
             name: str = "built") -> bytes:
    out = b"Extended Module: " + _text(name, 20) + b"\x1a" + _text("tests/python", 20)
    out += struct.pack("<HIHHHHHHHH", 0x0104, 276, len(orders), restart, channels, len(patterns), instruments, 1,
                       speed, tempo)
    out += bytes(orders).ljust(256, b"\0")
    for rows, cells in patterns:
        out += _pattern(rows, cells, channels)
    for number in range(instruments):
        out += _instrument(f"square {number + 1}", samples_per_instrument)
    return out


NOTE_C4, NOTE_E4 = 49, 53
VOLUME_64 = 0x50
JUMP = 0x0B


def two_subsong_module() -> bytes:
    """Order 0 plays pattern 0, whose last row jumps back to order 0; order 1 (pattern 1) is reached by
    nothing before it and starts sub-song 1."""
    first = (16, {(0, 0): (NOTE_C4, 1, VOLUME_64, 0, 0), (15, 0): (0, 0, 0, JUMP, 0)})
    second = (16, {(0, 1): (NOTE_E4, 1, VOLUME_64, 0, 0), (8, 0): (NOTE_C4, 1, VOLUME_64, 0, 0)})
    return build_xm([first, second], [0, 1])
