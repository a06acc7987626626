#!/usr/bin/env python3
"""What the Python package costs beyond the library: the same seconds of each module rendered in process by
the library (xmbench, the renderer behind xmtool) and through the package, median of the runs.

    python_bench.py [--xmbench PATH] [--seconds N] [--runs N] FILE...

Run it with the Python that has the package installed (scripts/test's stage leaves one in
build-python/venv). Per module, in milliseconds for N seconds of music at 44100 Hz:

  library    xmbench's in-process offline render (whole blocks into one small buffer), N s / its speed
  blocks     Player.render_into() of one reused block-sized array, call after call: the library's work
             plus the binding's per-call cost
  array      Player.render(): one call into a new (frames, 2) array, the way render() renders
  copy       one copy of that array (numpy.copy): what "no more than a copy" allows beyond the library
  render()   xmplayer.render(bytes, seconds=N): the call as a whole, with the load and the song's
             measures (sub-songs, length) that it makes first

and the binding's extra time over the library's, against the copy's.
"""
import argparse
import os
import re
import statistics
import subprocess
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


def median_ms(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def library_ms(xmbench, files, seconds, runs):
    """Milliseconds for `seconds` of music per module, from xmbench's speed column (times real time)."""
    output = subprocess.run(
        [str(xmbench), "--seconds", str(seconds), "--runs", str(runs), "--play-seconds", "0.05", *map(str, files)],
        capture_output=True, text=True, check=True,
    ).stdout
    speeds = {}
    for line in output.splitlines():
        found = re.match(r"(\S+)\s+[\d.]+ s\s+([\d.]+)x\s", line)
        if found:
            speeds.setdefault(found.group(1), float(found.group(2)))
    return {name: seconds * 1000.0 / speed for name, speed in speeds.items()}


def bench_module(path, seconds, runs):
    data = path.read_bytes()
    frames = int(seconds * RATE)

    def blocks():
        with xmplayer.Player(data) as player:
            buffer = np.empty((BLOCK_FRAMES, 2), np.int16)
            start = time.perf_counter()
            for _ in range(frames // BLOCK_FRAMES):
                player.render_into(buffer)
            return (time.perf_counter() - start) * 1000.0

    def array():
        with xmplayer.Player(data) as player:
            start = time.perf_counter()
            out = player.render(frames)
            return (time.perf_counter() - start) * 1000.0, out

    block_ms = statistics.median(blocks() for _ in range(runs))
    array_runs = [array() for _ in range(runs)]
    array_ms = statistics.median(ms for ms, _ in array_runs)
    copy_ms = median_ms(lambda: np.copy(array_runs[0][1]), runs)
    whole_ms = median_ms(lambda: xmplayer.render(data, seconds=seconds, repeat=-1), runs)
    return block_ms * frames / (frames // BLOCK_FRAMES * BLOCK_FRAMES), array_ms, copy_ms, whole_ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--xmbench", type=Path, default=None,
                        help="xmbench of an optimised build (default: build-bench's, else build's)")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("files", nargs="*", type=Path)
    options = parser.parse_args()
    xmbench = options.xmbench or next(
        (path for path in (TOP / "build-bench/bin/xmbench", TOP / "build/bin/xmbench") if path.exists()), None)
    if xmbench is None:
        sys.exit("python_bench.py: no xmbench: build it (bench/run or scripts/build) or name it with --xmbench")
    files = options.files
    if not files:
        corpus = Path(os.environ.get("XMPLAYER_CORPUS_DIR", TOP / ".cache/corpus/usr/share/games/heroes/mod"))
        files = [TOP / "assets/song.xm", *sorted(corpus.glob("*.xm"))]

    print(f"load before: {load_average()}")
    library = library_ms(xmbench, files, options.seconds, options.runs)
    print(f"python package {xmplayer.__version__} (library {xmplayer.library_version}) against {xmbench}: "
          f"{options.seconds:g} s of music at {RATE} Hz, ms, median of {options.runs}")
    print(f"{'module':<16} {'library':>8} {'blocks':>8} {'array':>8} {'copy':>7} {'render()':>9} {'extra':>8}")
    totals = np.zeros(6)
    for path in files:
        block_ms, array_ms, copy_ms, whole_ms = bench_module(path, options.seconds, options.runs)
        base = library.get(path.name, float("nan"))
        extra = array_ms - base
        totals += [base, block_ms, array_ms, copy_ms, whole_ms, extra]
        print(f"{path.name:<16} {base:8.2f} {block_ms:8.2f} {array_ms:8.2f} {copy_ms:7.2f} {whole_ms:9.2f} "
              f"{extra:+8.2f}")
    print(f"{'total':<16} {totals[0]:8.2f} {totals[1]:8.2f} {totals[2]:8.2f} {totals[3]:7.2f} {totals[4]:9.2f} "
          f"{totals[5]:+8.2f}")
    print("extra: array - library, the binding's cost for one render call, to hold against copy")
    print(f"load after: {load_average()} (the numbers mean little on a busy machine)")


if __name__ == "__main__":
    main()
