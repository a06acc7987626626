#!/usr/bin/env python3
"""The console player end to end, on a real sound server.

Starts a private PulseAudio daemon with a null sink (pulse_session.py), runs the built xmplayer on a
pseudo-terminal with ALSA's default device routed to that daemon, lets it play for about eight seconds,
presses ESC and checks:
  - the player's stream reaches the sound server;
  - every status line shows a position the offline renderer reports for some block of the same song
    (xmtool render --timeline), with the time printed as the player prints it;
  - the blocks shown never go back and, once the server plays the stream, advance at the pace of the
    music: one block (884 frames) per 20.045 ms of wall time;
  - the player exits with status 0 soon after ESC.
Exits 77 (skipped) when the player has no song embedded.
"""
import argparse
import csv
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pulse_session import PulseSession  # noqa: E402

SKIPPED = 77
PLAY_SECONDS = 8.0
EXIT_WITHIN_SECONDS = 3.0
STEADY_AFTER_SECONDS = 3.0
FRAME_RATE = 44100
BLOCK_FRAMES = 884
STATUS = re.compile(r"ord +(\d+) row +(\d+) seconds +(\d+\.\d\d) (TICK|    ) {6}$")


def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def shown_seconds(time_ms):
    """The seconds as the player prints them: milliseconds times a single-precision 0.001, in single
    precision, printed with two decimals."""
    return "%5.02f" % float32(float32(time_ms) * float32(0.001))


def read_timeline(path):
    """Maps each (order, row, printed seconds) to the first block whose record shows it."""
    blocks = {}
    with open(path) as source:
        for line in csv.DictReader(source):
            key = (int(line["order"]), int(line["row"]), shown_seconds(int(line["time_ms"])).strip())
            blocks.setdefault(key, int(line["block"]))
    return blocks


def run_player(player, env, session):
    """Runs the player on a pseudo-terminal; returns (output with arrival times, exit status, seconds
    from ESC to exit, sink inputs seen while playing)."""
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execve(player, [player], env)
        finally:
            os._exit(127)
    chunks = []
    start = time.monotonic()
    escape_sent_at = None
    sink_inputs = None
    status = None
    try:
        while True:
            now = time.monotonic()
            if sink_inputs is None and now - start > PLAY_SECONDS / 2:
                sink_inputs = session.pactl("list", "short", "sink-inputs").stdout
            if escape_sent_at is None and now - start > PLAY_SECONDS:
                os.write(terminal, b"\x1b")
                escape_sent_at = now
            if escape_sent_at is not None and now - escape_sent_at > EXIT_WITHIN_SECONDS + 5:
                break
            ready, _, _ = select.select([terminal], [], [], 0.05)
            if ready:
                try:
                    data = os.read(terminal, 4096)
                except OSError:  # the terminal closes when the player exits
                    data = b""
                if not data:
                    break
                chunks.append((time.monotonic() - start, data))
        deadline = time.monotonic() + EXIT_WITHIN_SECONDS + 5
        while status is None and time.monotonic() < deadline:
            waited, wait_status = os.waitpid(pid, os.WNOHANG)
            if waited == pid:
                status = os.waitstatus_to_exitcode(wait_status)
            else:
                time.sleep(0.02)
        exit_seconds = time.monotonic() - escape_sent_at if escape_sent_at else None
    finally:
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(terminal)
    return chunks, status, exit_seconds, sink_inputs or ""


def status_lines(chunks):
    """The status lines with the time the end of each arrived."""
    lines = []
    pending = ""
    for arrived, data in chunks:
        pending += data.decode("latin-1")
        while "\r" in pending:
            line, pending = pending.split("\r", 1)
            line = line.rsplit("\n", 1)[-1]
            if line:
                lines.append((arrived, line))
    return lines


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--xmtool", required=True)
    parser.add_argument("--song", required=True)
    options = parser.parse_args()
    if not os.path.isfile(options.song):
        print("skipped: no song at %s to embed and compare with" % options.song)
        return SKIPPED
    for program in (options.player, options.xmtool):
        if not os.access(program, os.X_OK):
            print("FAIL: %s is not built" % program)
            return 1

    with tempfile.TemporaryDirectory(prefix="xmplayer-e2e-") as folder:
        timeline_path = os.path.join(folder, "timeline.csv")
        render = subprocess.run([options.xmtool, "render", options.song, "--seconds", "40", "--raw",
                                 "-o", os.path.join(folder, "song.raw"), "--timeline", timeline_path],
                                capture_output=True, text=True)
        if render.returncode != 0:
            print("FAIL: xmtool render: " + render.stderr)
            return 1
        timeline = read_timeline(timeline_path)
        with PulseSession() as session:
            chunks, status, exit_seconds, sink_inputs = run_player(options.player, session.env, session)
            daemon_log = session.daemon_log()

    output = b"".join(data for _, data in chunks).decode("latin-1")
    if "Error loading song" in output:
        print("skipped: the player was built without a song")
        return SKIPPED

    failures = []
    check(status == 0, "exit status %r, expected 0" % status, failures)
    check(exit_seconds is not None and exit_seconds < EXIT_WITHIN_SECONDS,
          "exit %s s after ESC, expected under %s s" % (exit_seconds, EXIT_WITHIN_SECONDS), failures)
    check("Playing song" in output, "no banner", failures)
    check(sink_inputs.strip() != "", "no stream reached the sound server while playing", failures)

    shown = []  # (arrival, block)
    for arrived, line in status_lines(chunks):
        match = STATUS.search(line)
        if not match:
            continue
        key = (int(match.group(1)), int(match.group(2)), match.group(3))
        row_tick = int(match.group(2)) % 8 == 0
        check((match.group(4) == "TICK") == row_tick, "TICK mark wrong in %r" % line, failures)
        if key not in timeline:
            failures.append("status %r shows no position of the offline render" % line)
            continue
        shown.append((arrived, timeline[key]))
    check(len(shown) >= 20, "%d status lines, expected about %d" % (len(shown), PLAY_SECONDS / 0.3), failures)

    if shown:
        blocks = [block for _, block in shown]
        check(all(a <= b for a, b in zip(blocks, blocks[1:])), "the shown position went back: %s" % blocks,
              failures)
        # Right after the start the line shows the first block, or one a little later where the device had
        # begun before the first line was printed (slow sanitizer builds, or a sound server that takes a
        # burst of a few hundred milliseconds into its buffer at the start on a busy machine). The exact
        # first record is checked on the null device by the output tests.
        check(blocks[0] <= 25, "the first status line shows block %d, expected one of the first" % blocks[0],
              failures)
        # Pace: blocks advance with wall time. A fresh sound server may hold a new stream for a second or
        # two before it plays, so the pace is measured on the lines from STEADY_AFTER_SECONDS on.
        steady = [(arrived, block) for arrived, block in shown if STEADY_AFTER_SECONDS <= arrived <= PLAY_SECONDS]
        if len(steady) >= 10:
            (t0, b0), (t1, b1) = steady[0], steady[-1]
            music = (b1 - b0) * BLOCK_FRAMES / FRAME_RATE
            pace = music / (t1 - t0)
            check(0.9 <= pace <= 1.1, "music advanced %.2f s in %.2f s of wall time (pace %.2f)"
                  % (music, t1 - t0, pace), failures)
            heard = b1 * BLOCK_FRAMES / FRAME_RATE
            check(t1 - STEADY_AFTER_SECONDS - 1 <= heard <= t1 + 0.1,
                  "%.2f s of music heard after %.2f s of playing" % (heard, t1), failures)
        else:
            failures.append("too few status lines after %s s: %s" % (STEADY_AFTER_SECONDS, blocks))

    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        print("player output:\n" + output.replace("\r", "\n")[-3000:])
        print("sound server log:\n" + daemon_log)
        return 1
    print("ok: %d status lines, blocks %d to %d, exit after %.2f s"
          % (len(shown), shown[0][1], shown[-1][1], exit_seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
