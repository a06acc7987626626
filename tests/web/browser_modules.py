"""XM modules made in code for the browser tests and the browser benchmark, laid out as the C++ tests'
builder (tests/support/xm_builder.cpp) lays them out: header, patterns (cells in the packed form), then
instruments with their sample headers and delta-coded sample data.

  - two_tunes(): two sub-songs, each an order that jumps back to itself;
  - busy_channels(): 32 channels, each restarting a looping note every 16 rows and running an effect on
    the other rows, the same module as bench/bench_driver.cpp's "built-32ch";
  - wide_patterns(): 32 channels, a pattern of 256 rows, then an empty one and one of a single row, and
    names with Latin-1 letters and control characters.
"""
import math
import struct

HEADER_SIZE = 276
INSTRUMENT_HEADER_SIZE = 263
SAMPLE_HEADER_SIZE = 40


def text(value, width):
    return value.encode("latin-1")[:width].ljust(width, b"\0")


def packed_cell(note=0, instrument=0, volume=0, effect=0, param=0):
    values = (note, instrument, volume, effect, param)
    mask = 0x80 | sum(1 << bit for bit, value in enumerate(values) if value)
    if mask == 0x9F and note < 0x80:
        return bytes(values)  # all five present: the plain form is one byte shorter
    return bytes([mask] + [value for value in values if value])


def pattern(rows, channels, cells):
    """cells: {(row, channel): (note, instrument, volume, effect, param)}."""
    data = b"".join(packed_cell(*cells.get((row, channel), ())) for row in range(rows) for channel in range(channels))
    return struct.pack("<IBHH", 9, 0, rows, len(data)) + data


def sample(name, pcm, sixteen_bit=False, loop_type=0, loop_start=0, volume=64):
    """A sample record: its header and delta-coded data. Loops run from loop_start to the end (frames)."""
    width = 2 if sixteen_bit else 1
    loop_length = len(pcm) - loop_start if loop_type else 0
    header = struct.pack("<IIIBbBBbB", len(pcm) * width, loop_start * width, loop_length * width, volume, 0,
                         (loop_type & 3) | (0x10 if sixteen_bit else 0), 128, 0, 0) + text(name, 22)
    deltas, previous = [], 0
    for value in pcm:
        deltas.append((value - previous) & (0xFFFF if sixteen_bit else 0xFF))
        previous = value
    data = struct.pack("<%dH" % len(deltas), *deltas) if sixteen_bit else bytes(deltas)
    return header, data


def instrument(sample_record, volume_envelope=None, vibrato=(0, 0, 0, 0), name="instrument"):
    """One sample mapped to every note. volume_envelope: (points, sustain point) with sustain on, or None;
    vibrato: (type, sweep, depth, rate)."""
    points, sustain = volume_envelope or ([], 0)
    envelope = b"".join(struct.pack("<HH", *point) for point in points).ljust(48, b"\0")
    body = (text(name, 22) + struct.pack("<BHI", 0, 1, SAMPLE_HEADER_SIZE) + bytes(96) + envelope
            + bytes(48) + bytes([len(points), 0, sustain, 0, 0, 0, 0, 0, 3 if points else 0, 0]) + bytes(vibrato)
            + struct.pack("<H", 0))
    header = struct.pack("<I", INSTRUMENT_HEADER_SIZE) + body
    return header.ljust(INSTRUMENT_HEADER_SIZE, b"\0") + sample_record[0] + sample_record[1]


def module(name, channels, orders, patterns, instruments, speed=6, bpm=125):
    header = (text("Extended Module: ", 17) + text(name, 20) + b"\x1a" + text("builder", 20)
              + struct.pack("<HIHHHHHHHH", 0x0104, HEADER_SIZE, len(orders), 0, channels, len(patterns),
                            len(instruments), 1, speed, bpm) + bytes(orders).ljust(256, b"\0"))
    return header.ljust(60 + HEADER_SIZE, b"\0") + b"".join(patterns) + b"".join(instruments)


def square(frames, amplitude, period):
    return [amplitude if (i // (period // 2)) % 2 == 0 else -amplitude for i in range(frames)]


def two_tunes():
    """Order 0 plays pattern 0 and jumps back to order 0 (B00); order 1, which nothing reaches, plays
    pattern 1 and jumps back to itself (B01): sub-song 1 starts there."""
    channels = 2
    tunes = []
    for tune, (notes, jump) in enumerate([((49, 53, 56, 61), 0), ((37, 44, 40, 47), 1)]):
        cells = {(row * 4, row % channels): (note, 1, 0x40, 0, 0) for row, note in enumerate(notes)}
        cells[(15, 0)] = (0, 0, 0, 0xB, jump)
        tunes.append(pattern(16, channels, cells))
    lead = instrument(sample("square", square(64, 100, 16), loop_type=1))
    return module("two tunes", channels, [0, 1], tunes, [lead])


def looped_wave(name, frames, sixteen_bit, loop_type, loop_start, cycles, amplitude):
    pcm = []
    for i in range(frames):
        phase = 2 * math.pi * cycles * i / frames
        pcm.append(int(amplitude * (0.7 * math.sin(phase) + 0.3 * math.sin(3 * phase))))
    return sample(name, pcm, sixteen_bit, loop_type, loop_start)


def busy_channels(channels=32):
    lead = instrument(looped_wave("lead", 2048, True, 1, 0, 8, 9000))
    pad = instrument(looped_wave("pad", 1500, False, 2, 300, 5, 90), ([(0, 20), (16, 64), (48, 40), (96, 48)], 2),
                     vibrato=(0, 8, 6, 12))
    bass = instrument(looped_wave("bass", 700, True, 2, 0, 2, 12000))
    bell = instrument(looped_wave("bell", 4000, False, 1, 1000, 31, 70))
    effects = [(0x4, 0x46), (0xA, 0x01), (0x0, 0x37), (0x7, 0x34), (0x1, 0x02), (0x2, 0x03), (0x19, 0x21),
               (0xA, 0x10)]
    patterns = []
    for index in range(2):
        cells = {}
        for row in range(64):
            for channel in range(channels):
                if (row + channel) % 16 == 0:
                    note = 30 + (channel * 7 + index * 5 + row) % 40
                    cells[(row, channel)] = (note, 1 + channel % 4, 0x10 + 40, 0, 0)
                else:
                    effect, param = effects[(channel + index) % 8]
                    cells[(row, channel)] = (0, 0, 0, effect, param)
        patterns.append(pattern(64, channels, cells))
    return module("32 busy channels", channels, [0, 1], patterns, [lead, pad, bass, bell])


def wide_patterns(channels=32):
    """Orders 0, 1, 2: a pattern of 256 rows with a note every 8 rows on every channel, a pattern stored
    without data (64 empty rows), and one of a single row. Two rows a tick apart at speed 1."""
    cells = {(row, channel): (1 + (row // 8 + channel) % 96, 1, 0x50, 0xA, 0x0F)
             for row in range(0, 256, 8) for channel in range(channels)}
    patterns = [pattern(256, channels, cells), struct.pack("<IBHH", 9, 0, 64, 0), pattern(1, channels, {})]
    lead = instrument(sample("caf\xe9 \x01beep\x7f", square(64, 60, 16), loop_type=1), name="na\xefve \x07bell\x1b[2J")
    return module("wide patterns", channels, [0, 1, 2], patterns, [lead], speed=1)
