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
  - the player exits with status 0 soon after ESC;
  - what reached the sound server, recorded on the null sink's monitor while the player plays, equals the
    offline render (xmtool render --stereo reversed, the console player's orientation) sample for sample
    for at least five seconds on end.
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
from pulse_session import run_recorded  # noqa: E402

SKIPPED = 77
PLAY_SECONDS = 8.0
EXIT_WITHIN_SECONDS = 3.0
STEADY_AFTER_SECONDS = 3.0
FRAME_RATE = 44100
BLOCK_FRAMES = 884
FRAME_BYTES = 4  # 16-bit stereo
# Recorded and rendered audio must agree exactly for this long on end.
EXACT_FRAMES = 5 * FRAME_RATE
# Recorded frames searched for in the render to find where the recording is in the song.
MATCH_WINDOW = 64
# Where recorded frames are nowhere in the render, the search goes on this much later.
SKIP_FRAMES = FRAME_RATE // 10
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


def matching_frames(a, a_frame, b, b_frame):
    """How many frames of a from a_frame on equal those of b from b_frame on."""
    count = min(len(a) - a_frame * FRAME_BYTES, len(b) - b_frame * FRAME_BYTES) // FRAME_BYTES
    done = 0
    step = 4096
    while done < count:
        size = min(step, count - done)
        a_at, b_at = (a_frame + done) * FRAME_BYTES, (b_frame + done) * FRAME_BYTES
        if a[a_at:a_at + size * FRAME_BYTES] != b[b_at:b_at + size * FRAME_BYTES]:
            if size == 1:
                return done
            step = max(1, size // 16)
            continue
        done += size
    return done


def recording_map(recording, render):
    """Where recorded frames are in the render: a list of (recorded frame, render frame, frames), one for
    each stretch of the recording that equals a stretch of the render exactly, in recording order. Frames
    in no stretch (the server's silence before it plays a stream or after it, a gap at an underrun) are in
    none. Both are raw 16-bit stereo frames.

    Each stretch is found from the next MATCH_WINDOW recorded frames that are not all silent: of the places
    in the render that hold them, the one the longest exact stretch follows from, extended back over the
    frames before it that agree too (a song's silent first frames)."""
    frames = len(recording) // FRAME_BYTES
    recording = recording[:frames * FRAME_BYTES]
    sound = re.compile(rb"[^\x00]")
    stretches = []
    frame = 0  # where the search goes on
    mapped = 0  # where the last stretch ends
    while True:
        found = sound.search(recording, frame * FRAME_BYTES)
        if not found:
            break
        start = found.start() // FRAME_BYTES
        if start + MATCH_WINDOW > frames:
            break
        window = recording[start * FRAME_BYTES:(start + MATCH_WINDOW) * FRAME_BYTES]
        best = None  # (frames, render frame)
        at = render.find(window)
        places = 0
        while at >= 0 and places < 32:
            if at % FRAME_BYTES == 0:
                places += 1
                length = matching_frames(recording, start, render, at // FRAME_BYTES)
                if best is None or length > best[0]:
                    best = (length, at // FRAME_BYTES)
            at = render.find(window, at + 1)
        if best is None:
            frame = start + SKIP_FRAMES
            continue
        length, render_start = best
        while start > mapped and render_start > 0 and (
                recording[(start - 1) * FRAME_BYTES:start * FRAME_BYTES]
                == render[(render_start - 1) * FRAME_BYTES:render_start * FRAME_BYTES]):
            start, render_start, length = start - 1, render_start - 1, length + 1
        stretches.append((start, render_start, length))
        frame = mapped = start + length
    return stretches


def frames_around(audio, frame, before=2, after=3):
    """Frames frame-before to frame+after of 16-bit stereo audio as (left, right) pairs."""
    first = max(0, frame - before)
    end = min(len(audio) // FRAME_BYTES, frame + after + 1)
    values = struct.unpack("<%dh" % ((end - first) * 2), audio[first * FRAME_BYTES:end * FRAME_BYTES])
    return list(zip(values[0::2], values[1::2]))


def check_recording(recording, render, failures):
    """Requires the recording to equal the render exactly for EXACT_FRAMES frames on end; returns the
    recording's map (recording_map)."""
    stretches = recording_map(recording, render)
    longest = max(stretches, key=lambda stretch: stretch[2], default=None)
    if longest is not None and longest[2] >= EXACT_FRAMES:
        return stretches
    frames = len(recording) // FRAME_BYTES
    silent = recording.count(0) == len(recording)
    if silent:
        failures.append("the recording of the sink's monitor (%d frames) is silent" % frames)
    elif not stretches:
        start = re.search(rb"[^\x00]", recording).start() // FRAME_BYTES
        swapped = struct.pack("<%dh" % (MATCH_WINDOW * 2), *[
            value for left, right in frames_around(recording, start, 0, MATCH_WINDOW - 1) for value in (right, left)])
        failures.append("no %d recorded frames that sound are in the render; the first, at recorded frame %d: "
                        "%s%s" % (MATCH_WINDOW, start, frames_around(recording, start, 0, 5),
                                  " (they are with left and right swapped)" if render.find(swapped) >= 0 else ""))
    else:
        first = stretches[0]
        end, render_end = first[0] + first[2], first[1] + first[2]
        if end < frames and render_end < len(render) // FRAME_BYTES:
            mismatch = ("first mismatch at recorded frame %d = render frame %d, frames from 2 before: "
                        "recorded %s, render %s" % (end, render_end, frames_around(recording, end),
                                                    frames_around(render, render_end)))
        else:
            mismatch = "the recording ends there"
        failures.append("what reached the sound server equals the render for %.2f s at most, expected %.2f s: "
                        "the recording (%d frames) is the render from recorded frame %d = render frame %d for %d "
                        "frames, %s; exact stretches (recorded frame, render frame, frames): %s"
                        % (longest[2] / FRAME_RATE, EXACT_FRAMES / FRAME_RATE, frames, first[0], first[1],
                           first[2], mismatch, stretches[:10]))
    return stretches


def run_player(player, env, session):
    """Runs the player on a pseudo-terminal; returns (output with arrival times, exit status, seconds
    from ESC to exit, sink inputs seen while playing, the server's description of them and of the sink)."""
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
    stream_details = ""
    status = None
    try:
        while True:
            now = time.monotonic()
            if sink_inputs is None and now - start > PLAY_SECONDS / 2:
                sink_inputs = session.pactl("list", "short", "sink-inputs").stdout
                stream_details = session.pactl("list", "sink-inputs").stdout + session.pactl("list", "sinks").stdout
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
    return chunks, status, exit_seconds, sink_inputs or "", stream_details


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
        render_path = os.path.join(folder, "song.raw")
        recording_path = os.path.join(folder, "recording.raw")
        render = subprocess.run([options.xmtool, "render", options.song, "--seconds", "40", "--raw",
                                 "--stereo", "reversed", "-o", render_path, "--timeline", timeline_path],
                                capture_output=True, text=True)
        if render.returncode != 0:
            print("FAIL: xmtool render: " + render.stderr)
            return 1
        timeline = read_timeline(timeline_path)
        (chunks, status, exit_seconds, sink_inputs, stream_details), recorder_errors, daemon_log = run_recorded(
            lambda session: run_player(options.player, session.env, session), recording_path)
        with open(render_path, "rb") as source:
            rendered = source.read()
        with open(recording_path, "rb") as source:
            recording = source.read()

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
    recording_failures = []
    stretches = check_recording(recording, rendered, recording_failures)
    failures += recording_failures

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
        if recording_failures:
            print("recorder errors:\n" + recorder_errors)
            print("the stream and the sink while playing:\n" + stream_details)
        print("sound server log:\n" + daemon_log)
        return 1
    longest = max(stretches, key=lambda stretch: stretch[2])
    print("ok: %d status lines, blocks %d to %d, exit after %.2f s; the recording equals the render for %.2f s "
          "from render frame %d (exact stretches (recorded frame, render frame, frames): %s)"
          % (len(shown), shown[0][1], shown[-1][1], exit_seconds, longest[2] / FRAME_RATE, longest[1],
             stretches[:10]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
