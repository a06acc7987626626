#!/usr/bin/env python3
"""A private sound server for one test run.

Starts a user-mode PulseAudio daemon with its own runtime, state and home folders in a temporary folder,
a null sink as the default output and no idle exit, and routes ALSA's default device to it through an
.asoundrc in the temporary home. Programs started with `session.env` play into the null sink in real
time, as they would into a sound card. Works as root too.

The sink runs at 16-bit stereo 44100 Hz with its volume at 100%, and the daemon's own configuration in
the temporary home keeps the machine's daemon.conf out: a 16-bit stereo 44100 Hz stream passes through
unchanged (no resampling, remixing or volume), so `session.record(path)` records on the sink's monitor
exactly the samples the programs played.

As a program: pulse_session.py COMMAND [ARGUMENTS...] runs the command inside such a session and exits
with its status.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SINK = "xmplayer_test"

DAEMON_SCRIPT = """\
load-module module-null-sink sink_name={sink} sink_properties=device.description={sink} format=s16le rate=44100 channels=2 channel_map=front-left,front-right
set-sink-volume {sink} 65536
set-default-sink {sink}
load-module module-native-protocol-unix
""".format(sink=SINK)

# Read instead of the machine's daemon.conf. A stream in the sink's own format is then played as it came,
# whatever defaults the machine sets.
DAEMON_CONFIG = """\
default-sample-format = s16le
default-sample-rate = 44100
alternate-sample-rate = 44100
default-sample-channels = 2
flat-volumes = no
"""

ASOUNDRC = """\
pcm.!default { type pulse }
ctl.!default { type pulse }
"""


class PulseSession:
    def __init__(self):
        self.folder = None
        self.daemon = None
        self.env = None
        self.log_path = None

    def __enter__(self):
        missing = [tool for tool in ("pulseaudio", "pactl") if shutil.which(tool) is None]
        if missing:
            raise RuntimeError("missing " + ", ".join(missing) + " (packages pulseaudio, pulseaudio-utils)")
        self.folder = tempfile.mkdtemp(prefix="xmplayer-pulse-")
        runtime = os.path.join(self.folder, "run")
        home = os.path.join(self.folder, "home")
        state = os.path.join(self.folder, "state")
        for path in (runtime, home, state):
            os.makedirs(path, mode=0o700)
        script = os.path.join(self.folder, "daemon.pa")
        with open(script, "w") as out:
            out.write(DAEMON_SCRIPT)
        with open(os.path.join(home, ".asoundrc"), "w") as out:
            out.write(ASOUNDRC)
        os.makedirs(os.path.join(home, ".config", "pulse"))
        with open(os.path.join(home, ".config", "pulse", "daemon.conf"), "w") as out:
            out.write(DAEMON_CONFIG)
        client_config = os.path.join(self.folder, "client.conf")
        with open(client_config, "w") as out:
            out.write("autospawn = no\n")

        env = dict(os.environ)
        for name in ("PULSE_SINK", "ALSA_CONFIG_PATH", "XMPLAYER_AUDIO", "XMPLAYER_ALSA_DEVICE"):
            env.pop(name, None)
        env.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "PULSE_STATE_PATH": state,
            "PULSE_SERVER": "unix:" + os.path.join(runtime, "pulse", "native"),
            "PULSE_CLIENTCONFIG": client_config,
        })
        # Under the race checker, leave the client libraries' internals out of its reports.
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan_suppressions.txt")
        env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") + " suppressions=" + suppressions).strip()
        self.env = env
        self.log_path = os.path.join(self.folder, "daemon.log")
        with open(self.log_path, "w") as log:
            self.daemon = subprocess.Popen(
                ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                 "--use-pid-file=no", "--system=no", "--log-target=stderr",
                 # A busy test machine must not starve the server: the test checks the player's pace.
                 "--high-priority=yes", "--realtime=yes"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.daemon.poll() is not None:
                break
            if self.pactl("info").returncode == 0:
                return self
            time.sleep(0.1)
        log = self.daemon_log()
        self.__exit__(None, None, None)
        raise RuntimeError("the sound server did not start:\n" + log)

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)

    def record(self, path):
        """Starts recording the sink's monitor into path as raw 16-bit little-endian stereo 44100 Hz
        frames; returns the recorder's process, for stop_recording."""
        if shutil.which("parec") is None:
            raise RuntimeError("missing parec (package pulseaudio-utils)")
        with open(path, "wb") as out:
            recorder = subprocess.Popen(["parec", "--device=" + SINK + ".monitor", "--format=s16le",
                                         "--rate=44100", "--channels=2", "--raw"],
                                        env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
        # Back once the recording stream is connected. The monitor delivers what the sink mixes from then on,
        # and an idle sink has mixed up to two seconds ahead: the recording starts with what is heard that
        # much later.
        deadline = time.monotonic() + 10
        while recorder.poll() is None and time.monotonic() < deadline:
            if self.pactl("list", "short", "source-outputs").stdout.strip():
                break
            time.sleep(0.02)
        return recorder

    def stop_recording(self, recorder):
        """Stops a recorder started by record; returns its error output."""
        if recorder.poll() is None:
            recorder.send_signal(signal.SIGINT)
        try:
            _, errors = recorder.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            recorder.kill()
            _, errors = recorder.communicate()
        return errors.decode("utf-8", "replace")

    def daemon_log(self):
        try:
            with open(self.log_path) as log:
                return log.read()[-4000:]
        except OSError:
            return ""

    def __exit__(self, *exception):
        if self.daemon and self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False


# The recorder keeps going this long after the program ends, to receive all the server played.
RECORD_AFTER_RUN_SECONDS = 0.5


def run_recorded(run, recording_path):
    """Runs run(session) on a private sound server while its sink's monitor is recorded into recording_path
    (raw 16-bit stereo 44100 Hz frames); returns (what run returned, the recorder's errors, the server's
    log)."""
    with PulseSession() as session:
        recorder = session.record(recording_path)
        try:
            result = run(session)
            time.sleep(RECORD_AFTER_RUN_SECONDS)
        finally:
            recorder_errors = session.stop_recording(recorder)
        return result, recorder_errors, session.daemon_log()


def main():
    if len(sys.argv) < 2:
        print("usage: pulse_session.py COMMAND [ARGUMENTS...]", file=sys.stderr)
        return 2
    with PulseSession() as session:
        return subprocess.run(sys.argv[1:], env=session.env).returncode


if __name__ == "__main__":
    sys.exit(main())
