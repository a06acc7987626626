#!/usr/bin/env python3
"""What the Python package costs beyond the library: the same seconds of each module rendered by the
library's own call and through the package, on the calling thread, median of the runs.

    python_bench.py [--library PATH] [--seconds N] [--runs N] [FILE...]

Run it with the Python that has the package installed (scripts/test's stage leaves one in
build-python/venv). The library is an optimised build's shared one (bench/run builds
build-bench/player/libxmplayer.so; the plain build's build/player/libxmplayer.so otherwise), called here
through ctypes only to time it: xmplayer_render, the call behind `xmtool render`, writing every frame in one
call into a buffer that is already there, as a C program does. Per module, milliseconds of the calling
thread's CPU time (so that other work on a shared machine does not count) for N seconds at 44100 Hz:

  library    xmplayer_render() of all the frames into an existing buffer, in process
  array      Player.render(frames): one call into a new (frames, 2) array, as xmplayer.render() renders
  blocks     Player.render_into() of a reused array of one library block (884 frames), call after call
  copy       one copy of the render (numpy.copy into a new array): what "no more than a copy" allows
  render()   xmplayer.render(bytes, seconds=N): the whole call, with the load and the measures of the
             song (sub-songs, length) that it makes first
  extra      array - library: what one render call through the package adds, to hold against copy
"""
import argparse
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

import xmplayer

TOP = Path(__file__).resolve().parents[1]
RATE = 44100
BLOCK_FRAMES = 884  # the library's block at 44100 Hz


def load_average():
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "unknown"


def cpu_ms(work):
    """The calling thread's CPU time of work(), in milliseconds."""
    start = time.thread_time()
    work()
    return (time.thread_time() - start) * 1000.0


class Library:
    """The C interface through ctypes: a player of the default settings (44100 Hz, 16-bit)."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(str(path))
        self.lib.xmplayer_create.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        self.lib.xmplayer_load_memory_sized.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                        ctypes.c_void_p, ctypes.c_size_t]
        self.lib.xmplayer_render.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int32]
        self.lib.xmplayer_render.restype = ctypes.c_int32
        self.lib.xmplayer_destroy.argtypes = [ctypes.c_void_p]

    def render_ms(self, data, frames):
        player = ctypes.c_void_p()
        if self.lib.xmplayer_create(None, ctypes.byref(player)) != 0:
            raise RuntimeError("xmplayer_create failed")
        try:
            if self.lib.xmplayer_load_memory_sized(player, data, len(data), None, 0) != 0:
                raise RuntimeError("the module does not load")
            buffer = np.ones((frames, 2), np.int16)  # touched: the memory is there, as in a C program's
            pointer = buffer.ctypes.data_as(ctypes.c_void_p)
            written = []
            spent = cpu_ms(lambda: written.append(self.lib.xmplayer_render(player, pointer, buffer.nbytes, frames)))
            if written[0] != frames:
                raise RuntimeError(f"xmplayer_render gave {written[0]} of {frames} frames")
            return spent
        finally:
            self.lib.xmplayer_destroy(player)


def bench_module(library, path, seconds, runs):
    data = path.read_bytes()
    frames = int(seconds * RATE)

    def array():
        with xmplayer.Player(data) as player:
            out = []
            return cpu_ms(lambda: out.append(player.render(frames))), out[0]

    def blocks():
        with xmplayer.Player(data) as player:
            buffer = np.empty((BLOCK_FRAMES, 2), np.int16)
            count = frames // BLOCK_FRAMES
            return cpu_ms(lambda: [player.render_into(buffer) for _ in range(count)]) * frames / (count * BLOCK_FRAMES)

    library_ms = statistics.median(library.render_ms(data, frames) for _ in range(runs))
    array_runs = []
    for _ in range(runs):
        spent, rendered = array()  # the previous render is freed: one at a time, as a program keeps them
        array_runs.append(spent)
    array_ms = statistics.median(array_runs)
    block_ms = statistics.median(blocks() for _ in range(runs))
    copy_ms = statistics.median(cpu_ms(lambda: np.copy(rendered)) for _ in range(runs))
    render_ms = statistics.median(cpu_ms(lambda: xmplayer.render(data, seconds=seconds, repeat=-1))
                                  for _ in range(runs))
    return library_ms, array_ms, block_ms, copy_ms, render_ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", type=Path, default=None,
                        help="the shared library to time (default: build-bench's, else build's)")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("files", nargs="*", type=Path)
    options = parser.parse_args()
    candidates = [TOP / "build-bench/player/libxmplayer.so", TOP / "build/player/libxmplayer.so"]
    path = options.library or next((candidate for candidate in candidates if candidate.exists()), None)
    if path is None:
        sys.exit("python_bench.py: no libxmplayer.so: run bench/run (or scripts/build), or name one with --library")
    files = options.files
    if not files:
        corpus = Path(os.environ.get("XMPLAYER_CORPUS_DIR", TOP / ".cache/corpus/usr/share/games/heroes/mod"))
        files = [TOP / "assets/song.xm", *sorted(corpus.glob("*.xm"))]

    library = Library(path)
    # One untimed render first: the first large arrays of a process come from fresh pages that the
    # allocator maps and the kernel faults in; after the first is freed the allocator keeps such blocks,
    # and later renders, the library's included, write to memory the process has.
    xmplayer.render(files[0].read_bytes(), seconds=options.seconds, repeat=-1)
    print(f"load before: {load_average()}")
    print(f"python package {xmplayer.__version__} (library {xmplayer.library_version}) against {path}: "
          f"{options.seconds:g} s of music at {RATE} Hz; ms of the thread's CPU time, median of {options.runs}")
    print(f"{'module':<16} {'library':>8} {'array':>8} {'blocks':>8} {'copy':>7} {'render()':>9} {'extra':>8}")
    totals = np.zeros(6)
    for file in files:
        library_ms, array_ms, block_ms, copy_ms, render_ms = bench_module(library, file, options.seconds, options.runs)
        row = [library_ms, array_ms, block_ms, copy_ms, render_ms, array_ms - library_ms]
        totals += row
        print(f"{file.name:<16} {row[0]:8.2f} {row[1]:8.2f} {row[2]:8.2f} {row[3]:7.2f} {row[4]:9.2f} {row[5]:+8.2f}")
    print(f"{'total':<16} {totals[0]:8.2f} {totals[1]:8.2f} {totals[2]:8.2f} {totals[3]:7.2f} {totals[4]:9.2f} "
          f"{totals[5]:+8.2f}")
    print("extra: array - library, what one render call through the package adds, to hold against copy")
    print(f"load after: {load_average()}")


if __name__ == "__main__":
    main()
