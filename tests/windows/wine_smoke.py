#!/usr/bin/env python3
"""The cross-built Windows programs, run under Wine without a display.

All runs share one private Wine prefix in a temporary folder, set up once (its first start is slow):
  - xmplayer_nosong.exe, which has no song resource, prints exactly the load error and exits 1;
  - xmplayer.exe with Wine's audio drivers disabled, so that no wave-output device opens: the banner and
    status lines that stay at zero, keys from a pipe (sequences skipped, ESC ends it after one more line);
  - xmtool.exe render gives the very bytes of the Linux build's render (its format and frames), as a WAV
    file on standard output (and the same timeline);
  - xmplayer.exe on a private sound server, through the wave-output device: the status line follows the
    offline timeline at the pace of the music, and ESC ends it.

Console output follows the Windows convention: the C runtime writes each "\\n" as "\\r\\n"; the status
line's own "\\r" is written as it is.

Prints one line per check and a closing "N passed, N failed"; exits 1 when any check failed.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from play_e2e import BLOCK_FRAMES, FRAME_RATE, STATUS, read_timeline, status_lines  # noqa: E402
from pulse_session import PulseSession  # noqa: E402

BANNER = (b"Press any ESC to quit\r\n"
          b"=========================================================================\r\n"
          b"Playing song -Quillomar- by Tesk/Vantrel- \r\n"
          b"composed for Halvex \r\n")
ZERO_STATUS = b"ord  0 row  0 seconds  0.00 TICK      \r"
# Wine's audio drivers, disabled for the runs that must find no wave-output device.
NO_AUDIO_OVERRIDES = "winepulse.drv,winealsa.drv,wineoss.drv=d"
RENDER_SECONDS = "20"
EXIT_WITHIN_SECONDS = 10.0
# The first use of the audio services starts Wine's own service processes, which takes seconds on a busy
# machine: the sound-server run is timed from its first status line.
FIRST_STATUS_WITHIN_SECONDS = 40.0
SOUND_SERVER_PLAY_SECONDS = 6.0
STEADY_AFTER_SECONDS = 2.0

# Keys typed once the first status line is out, and the status lines then printed after the first: one
# per key read, sequences (arrow and function keys) skipped whole, the last after ESC.
KEY_CASES = [
    ("escape", b"\x1b", 1),
    ("other key then escape", b"a\x1b", 2),
    ("sequences are skipped", b"\x1b[A\x1bOP\x1b[[A\x1b[15~k\x1b", 2),
    ("double escape is one escape", b"\x1b\x1b", 1),
]


class Wine:
    """A private prefix; run() starts a Windows program in it with pipes for its standard streams."""

    def __init__(self, folder):
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XMPLAYER_AUDIO"):
            self.env.pop(name, None)
        self.env.update({"WINEPREFIX": os.path.join(folder, "prefix"), "WINEDEBUG": "-all"})
        # No runtime installers: they would ask for a display.
        setup = dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "--init"], env=setup, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)

    def run(self, program, args=(), extra_env=None, cwd=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.Popen(["wine", program, *args], env=env, cwd=cwd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)


class Run:
    """A running program's output with arrival times, and its exit."""

    def __init__(self, process):
        self.process = process
        self.start = time.monotonic()
        self.chunks = []
        self.closed = False

    @property
    def output(self):
        return b"".join(data for _, data in self.chunks)

    def collect(self, until, seconds=20.0):
        """Reads output until until(self) holds, the output closes or the seconds pass; returns until(self)."""
        deadline = time.monotonic() + seconds
        while not until(self) and not self.closed and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.05)
            if ready:
                data = os.read(self.process.stdout.fileno(), 4096)
                if data:
                    self.chunks.append((time.monotonic() - self.start, data))
                else:
                    self.closed = True
        return until(self)

    def type(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.close()

    def finish(self):
        """Collects the rest of the output and returns (exit status, seconds until the exit); None for a
        program that had to be killed."""
        typed_at = time.monotonic()
        self.collect(lambda run: False)
        try:
            status = self.process.wait(timeout=max(0.0, typed_at + EXIT_WITHIN_SECONDS - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None, None
        return status, time.monotonic() - typed_at


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def run(self, name, check, *arguments):
        try:
            failures = check(*arguments)
        except Exception as error:  # a broken run is a failed check, and the others still run
            failures = ["%s: %s" % (type(error).__name__, error)]
        if failures:
            self.failed += 1
            print("FAIL %s" % name)
            for failure in failures:
                print("    " + failure)
        else:
            self.passed += 1
            print("PASS %s" % name)
        sys.stdout.flush()


def missing_song(wine, options):
    process = wine.run(os.path.join(options.bin, "xmplayer_nosong.exe"))
    process.stdin.close()
    run = Run(process)
    status, _ = run.finish()
    failures = []
    if run.output != b"Error loading song\r\n":
        failures.append("output %r" % run.output)
    if status != 1:
        failures.append("exit status %r, expected 1" % status)
    return failures


def keys_without_device(wine, options, keys, more_lines):
    run = Run(wine.run(os.path.join(options.bin, "xmplayer.exe"), extra_env={"WINEDLLOVERRIDES": NO_AUDIO_OVERRIDES}))
    if not run.collect(lambda run: run.output.startswith(BANNER) and b"\r" in run.output[len(BANNER):]):
        run.process.kill()
        run.process.wait()
        return ["no banner and status line: %r" % run.output[-300:]]
    run.type(keys)
    status, _ = run.finish()
    failures = []
    if status != 0:
        failures.append("exit status %r after the keys, expected 0" % status)
    expected = BANNER + ZERO_STATUS * (1 + more_lines)
    if run.output != expected:
        failures.append("output %r,\n    expected %r" % (run.output, expected))
    return failures


def wav_chunks(wav):
    """The chunks of a RIFF WAVE file by id, or None when it is not one."""
    if len(wav) < 12 or wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
        return None
    chunks, at = {}, 12
    while at + 8 <= len(wav):
        size = int.from_bytes(wav[at + 4:at + 8], "little")
        chunks[wav[at:at + 4]] = wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return chunks


def render_matches_linux(wine, options, folder):
    """The Windows build writes its WAV to standard output, which must pass the bytes unchanged: the file
    equals the Linux build's to the byte (both write WAV with xmtool's own writer); the format and frame
    chunks are compared first, so that a difference is told where it is."""
    shutil.copy(options.song, os.path.join(folder, "song.xm"))
    arguments = ["render", "song.xm", "--seconds", RENDER_SECONDS, "--format", "wav"]
    windows = wine.run(os.path.join(options.bin, "xmtool.exe"), arguments + ["-o", "-", "--timeline", "windows.csv"],
                       cwd=folder)
    windows_wav, _ = windows.communicate(timeout=120)
    linux = subprocess.run([options.linux_xmtool] + arguments + ["-o", "linux.wav", "--timeline", "linux.csv"],
                           cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if windows.returncode != 0 or linux.returncode != 0:
        return ["render exit status: Windows %r, Linux %r %s" % (windows.returncode, linux.returncode, linux.stderr)]

    def read(name):
        with open(os.path.join(folder, name), "rb") as source:
            return source.read()

    failures = []
    linux_wav = read("linux.wav")
    windows_chunks, linux_chunks = wav_chunks(windows_wav), wav_chunks(linux_wav)
    if windows_chunks is None or linux_chunks is None:
        failures.append("not a WAV file: Windows %r, Linux %r" % (windows_wav[:12], linux_wav[:12]))
        return failures
    for chunk in (b"fmt ", b"LIST", b"data"):
        windows_bytes, linux_bytes = windows_chunks.get(chunk), linux_chunks.get(chunk)
        if not linux_bytes or windows_bytes != linux_bytes:
            differ = next((i for i, (a, b) in enumerate(zip(windows_bytes or b"", linux_bytes or b"")) if a != b),
                          None)
            failures.append("the %r chunks differ: %d and %d bytes, first difference at byte %s"
                            % (chunk.decode(), len(windows_bytes or b""), len(linux_bytes or b""), differ))
    if not failures and windows_wav != linux_wav:
        failures.append("the files differ outside their format, tags and frames")
    # The Windows timeline is a text file with the system's line ends.
    if read("windows.csv").replace(b"\r\n", b"\n") != read("linux.csv"):
        failures.append("the timelines differ")
    return failures


def plays_on_sound_server(wine, options, folder):
    timeline = read_timeline(os.path.join(folder, "linux.csv"))
    with PulseSession() as session:
        env = {name: session.env[name] for name in session.env if name.startswith(("PULSE_", "XDG_"))}
        run = Run(wine.run(os.path.join(options.bin, "xmplayer.exe"), extra_env=env))
        if not run.collect(lambda run: b"\r" in run.output[len(BANNER):], FIRST_STATUS_WITHIN_SECONDS):
            run.process.kill()
            run.process.wait()
            return ["no status line within %s s: %r" % (FIRST_STATUS_WITHIN_SECONDS, run.output[-300:])]
        first_status_at = run.chunks[-1][0]
        run.collect(lambda run: time.monotonic() - run.start > first_status_at + SOUND_SERVER_PLAY_SECONDS)
        sink_inputs = session.pactl("list", "short", "sink-inputs").stdout
        if run.closed:
            return ["the player ended by itself: %r" % run.output[-300:]]
        escape_sent_at = time.monotonic() - run.start
        run.type(b"\x1b")
        status, _ = run.finish()

    failures = []
    if status != 0:
        failures.append("exit status %r after ESC, expected 0" % status)
    if not run.output.startswith(BANNER):
        failures.append("no banner: %r" % run.output[:200])
    if not sink_inputs.strip():
        failures.append("no stream reached the sound server")
    shown = []  # (arrival, block)
    # Banner lines end in "\r\n" here; as plain newlines they are not taken for status lines.
    for arrived, line in status_lines([(arrived, data.replace(b"\r\n", b"\n")) for arrived, data in run.chunks]):
        match = STATUS.search(line)
        key = match and (int(match.group(1)), int(match.group(2)), match.group(3))
        if key not in timeline:
            failures.append("status %r shows no position of the offline render" % line)
        elif arrived < escape_sent_at:
            shown.append((arrived, timeline[key]))
    blocks = [block for _, block in shown]
    # The byte clock starts with the ring: the first line shows one of its first blocks.
    if blocks and blocks[0] > 10:
        failures.append("the first status line shows block %d" % blocks[0])
    if any(a > b for a, b in zip(blocks, blocks[1:])):
        failures.append("the shown position went back: %s" % blocks)
    # Pace, once the stream plays: a new stream may wait a moment before the server starts it. Wine's
    # audio driver feeds the server from a thread of normal priority, which a busy machine slows down
    # (and the device's clock with it), hence the wide margin; a misread byte clock is off by far more.
    steady = [(arrived, block) for arrived, block in shown if arrived >= first_status_at + STEADY_AFTER_SECONDS]
    if len(steady) < 8:
        failures.append("too few status lines %s s after the first: %s" % (STEADY_AFTER_SECONDS, blocks))
    else:
        (t0, b0), (t1, b1) = steady[0], steady[-1]
        pace = (b1 - b0) * BLOCK_FRAMES / FRAME_RATE / (t1 - t0)
        if not 0.8 <= pace <= 1.2:
            failures.append("the music advanced at %.2f times real time: blocks %s" % (pace, blocks))
    if failures:
        failures.append("output: %r" % run.output[-400:])
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the Windows programs")
    parser.add_argument("--linux-xmtool", required=True, help="the Linux build's xmtool")
    parser.add_argument("--song", required=True, help="the song embedded in xmplayer.exe")
    options = parser.parse_args()
    options.bin = os.path.abspath(options.bin)
    options.linux_xmtool = os.path.abspath(options.linux_xmtool)
    for program in ("wine", "wineboot", "wineserver"):
        if shutil.which(program) is None:
            print("FAIL: %s not found (packages wine, wine64)" % program)
            return 1

    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="xmplayer-wine-") as folder:
        wine = Wine(folder)
        try:
            checks.run("missing song: only the load error", missing_song, wine, options)
            for name, keys, more_lines in KEY_CASES:
                checks.run("no audio device, keys on a pipe: " + name, keys_without_device, wine, options, keys,
                           more_lines)
            checks.run("xmtool render: the Linux build's bytes", render_matches_linux, wine, options, folder)
            checks.run("sound server: the status follows the music", plays_on_sound_server, wine, options, folder)
        finally:
            wine.stop()
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
