#!/usr/bin/env python3
"""How soon the controls of device playback are heard, measured on what reaches a real sound server.

Starts a private PulseAudio daemon with a null sink (pulse_session.py), records the sink's monitor while
control_host plays the song through the library and steers it (gain 0 and back, every channel muted and
back, pause and resume, a seek), and finds each change in the recording: the recording is mapped onto the
offline render (xmtool render, the library's orientation) by the exact stretches of play_e2e.py. The
latency of a control is the music that reached the server between the frame heard when the call was made
and the first frame that the call changed. The host reports the end of the block being heard at the call
(the position's frame): the sound at the call was up to a block before it, so each latency is a range,
from that end (at least) to a block more (at most):
  - gain 0, mute, pause: the end of the stretch that holds the frame heard (silence follows);
  - gain 1, unmute: the start of the next stretch, where the recording is at the same place of the song;
  - resume: the start of the stretch after the pause, against the recording's place when the call was
    made (the pause's place plus the wall time between the two calls);
  - seek: the start of the stretch at the new place;
  - jump (to another row at the end of the row heard): the end of the stretch that holds the frame heard,
    and apart from it the wait for the row's end (the jump's event's frame less the frame heard).
Checks that every control is heard, that the music after each equals the render, and (as a check that the
ring is rendered again, not as a speed goal) that each is heard well before the two-second ring would
have brought it. Before the controls the host makes the first queries that measure the song: the
recording must stay one exact copy of the render from before them to half a second after. Prints the
latencies; bench/run prints them too (--report).
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from play_e2e import BLOCK_FRAMES, FRAME_RATE, recording_map  # noqa: E402
from pulse_session import run_recorded  # noqa: E402

SKIPPED = 77
# A control heard this late was not rendered again: the ring is two seconds long.
HEARD_WITHIN_SECONDS = 1.0
# Measurements made at most, for one that a stalled stream does not spoil.
ATTEMPTS = 3
# The host seeks here (control_host.cpp).
SEEK_SECONDS = 30


def read_events(output):
    """control_host's lines as {event: (heard frame, seconds)}."""
    events = {}
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3:
            events[parts[0]] = (int(parts[1]), float(parts[2]))
    return events


def holding(stretches, frame):
    """The index of the stretch that holds the block that ends at render frame `frame` (the block heard at a
    call: its end may lie past a change heard early), or None."""
    start = frame - BLOCK_FRAMES
    for index, (_, render, length) in enumerate(stretches):
        if render <= start < render + length:
            return index
    return None


def first_after(stretches, index, render_from=None):
    """The index of the first stretch after stretch `index` (at or past render frame render_from if given)."""
    for later in range(index + 1, len(stretches)):
        if render_from is None or stretches[later][1] + stretches[later][2] > render_from:
            return later
    return None


def latencies(events, stretches):
    """Milliseconds from each call to the first frame it changed, counted from the frame the host reported
    (the least it can be), as {event: ms}; failures in words."""
    found, failures = {}, []

    def ms(frames):
        return frames * 1000.0 / FRAME_RATE

    def recorded(index, frame):  # where render frame `frame` is in the recording, on stretch index's clock
        start, render, _ = stretches[index]
        return start + frame - render

    # The queries leave the sound alone: one exact stretch runs through them.
    before = holding(stretches, events["query"][0])
    if before is None or before != holding(stretches, events["queried"][0] + FRAME_RATE // 2):
        failures.append("the recording is no exact copy of the render across the first queries")
    current = holding(stretches, events["gain0"][0])
    if current is None:
        return found, ["the frame heard at the first control is in no exact stretch of the recording"]
    for silencing, restoring in (("gain0", "gain1"), ("mute", "unmute")):
        heard = events[silencing][0]
        current = holding(stretches, heard)
        if current is None:
            failures.append("%s: the frame heard at the call is not in the recording" % silencing)
            return found, failures
        end = stretches[current][0] + stretches[current][2]
        found[silencing] = ms(end - recorded(current, heard))
        later = first_after(stretches, current)
        if later is None:
            failures.append("%s: the music never came back" % restoring)
            return found, failures
        found[restoring] = ms(stretches[later][0] - recorded(current, events[restoring][0]))
    heard = events["pause"][0]
    current = holding(stretches, heard)
    if current is None:
        return found, failures + ["pause: the frame heard at the call is not in the recording"]
    paused_at = recorded(current, heard)
    found["pause"] = ms(stretches[current][0] + stretches[current][2] - paused_at)
    resumed = first_after(stretches, current)
    if resumed is None:
        return found, failures + ["resume: the music never came back"]
    called = paused_at + (events["resume"][1] - events["pause"][1]) * FRAME_RATE
    found["resume"] = ms(stretches[resumed][0] - called)
    heard = events["seek"][0]
    current = holding(stretches, heard)
    if current is None:
        return found, failures + ["seek: the frame heard at the call is not in the recording"]
    target = first_after(stretches, current, SEEK_SECONDS * FRAME_RATE)
    if target is None or stretches[target][1] > SEEK_SECONDS * FRAME_RATE + FRAME_RATE // 10:
        return found, failures + ["seek: the music at %d s never reached the server" % SEEK_SECONDS]
    found["seek"] = ms(stretches[target][0] - recorded(current, heard))
    heard = events["jump"][0]
    current = holding(stretches, heard)
    if current is None:
        return found, failures + ["jump: the frame heard at the call is not in the recording"]
    found["jump"] = ms(stretches[current][0] + stretches[current][2] - recorded(current, heard))
    found["jump's row end"] = ms(events["jumped"][0] - heard)
    return found, failures


def measure(host, xmtool, song):
    """Runs the host on a private sound server; returns (latencies, failures, details for a failure)."""
    with tempfile.TemporaryDirectory(prefix="xmplayer-latency-") as folder:
        render_path = os.path.join(folder, "song.raw")
        recording_path = os.path.join(folder, "recording.raw")
        render = subprocess.run([xmtool, "render", song, "--seconds", str(SEEK_SECONDS + 10), "--raw", "-o",
                                 render_path], capture_output=True, text=True)
        if render.returncode != 0:
            return {}, ["xmtool render: " + render.stderr], ""
        run, recorder_errors, daemon_log = run_recorded(
            lambda session: subprocess.run([host, song], env=session.env, capture_output=True, text=True,
                                           timeout=60), recording_path)
        with open(render_path, "rb") as source:
            rendered = source.read()
        with open(recording_path, "rb") as source:
            recording = source.read()
    details = "host output:\n%s%s\nrecorder errors:\n%s\nsound server log:\n%s" % (
        run.stdout, run.stderr, recorder_errors, daemon_log)
    if run.returncode != 0:
        return {}, ["control_host exited with status %d" % run.returncode], details
    events = read_events(run.stdout)
    missing = [name for name in ("query", "queried", "gain0", "gain1", "mute", "unmute", "pause", "resume", "seek",
                                 "jump", "jumped") if name not in events]
    if missing:
        return {}, ["control_host reported no " + ", ".join(missing)], details
    stretches = recording_map(recording, rendered)
    found, failures = latencies(events, stretches)
    details += "\nexact stretches (recorded frame, render frame, frames): %s\nevents: %s" % (stretches, events)
    return found, failures, details


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--xmtool", required=True)
    parser.add_argument("--song", required=True)
    parser.add_argument("--report", action="store_true", help="print the latencies only, check nothing")
    options = parser.parse_args()
    if not os.path.isfile(options.song):
        print("skipped: no song at %s" % options.song)
        return SKIPPED
    block_ms = BLOCK_FRAMES * 1000.0 / FRAME_RATE
    # A sound server that stalls a stream for a second or two (it does after an underrun on a busy machine,
    # and the recording then holds a gap) spoils a measurement: up to ATTEMPTS are made.
    for attempt in range(1, ATTEMPTS + 1):
        found, failures, details = measure(options.host, options.xmtool, options.song)
        line = ", ".join("%s %.0f-%.0f ms" % (name, value, value + block_ms) for name, value in found.items())
        if options.report:
            if not failures or attempt == ATTEMPTS:
                print("control latency through the sound server: " + (line or "not measured: " + "; ".join(failures)))
                return 0
            continue
        for name, value in found.items():
            if value + block_ms > HEARD_WITHIN_SECONDS * 1000:
                failures.append("%s heard %.0f ms after the call, expected well within the ring" % (name, value))
        if not failures:
            print("ok: heard after %s (attempt %d)" % (line, attempt))
            return 0
        print("attempt %d:" % attempt)
        for failure in failures:
            print("FAIL: " + failure)
        print(details[-6000:])
    return 1


if __name__ == "__main__":
    sys.exit(main())
