"""What the browser tests, the screenshot script and the browser benchmark share: a static server for the
site folder on the loopback address, and Debian's Chromium, headless, driven through its ChromeDriver.

Run alone, it serves a folder until interrupted, for trying the page by hand:
    python3 tests/web/browser_support.py [FOLDER]        (default build-web/site)
"""
import base64
import contextlib
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SITE = os.path.join(TOP, "build-web", "site")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# The machine has no network besides the loopback: everything that would call out is switched off, and
# every run starts from a fresh profile. Audio may start without a click, as the tests have none to give.
CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
]

# renderOffline(createPlayerNode, song, settings): a song rendered in an OfflineAudioContext through the
# package's AudioWorklet player, for scripts run in a page that has the player's createPlayerNode. Settings:
# { sampleRate, frames, subsong, seekSeconds, gain, repeat, mute: [channels], solo, fadeSeconds, jump:
# [order, row, when], channelVolume: [channel, volume], note: [instrument, note] }, applied in that order
# before playing; the others (the render settings, extraChannels, cueEffect) go to createPlayerNode.
# Resolves with the AudioBuffer, how long the rendering itself took (milliseconds of the page's clock) and
# the player's 'jump', 'loop' and 'cue' events that arrived by then.
OFFLINE_RENDER_JS = """
async function renderOffline(createPlayerNode, song, { sampleRate, frames, subsong = 0, seekSeconds = 0, gain = 1,
                                                       repeat = 0, mute = [], solo = null, fadeSeconds = 0,
                                                       jump = null, channelVolume = null, note = null,
                                                       ...renderSettings }) {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate });
    const player = await createPlayerNode(context, song, { gain, repeat, ...renderSettings });
    const events = [];
    for (const type of ['jump', 'loop', 'cue']) player.on(type, (event) => events.push(event));
    if (subsong) await player.selectSubsong(subsong);
    if (seekSeconds) await player.seek(seekSeconds);
    if (solo !== null) await player.solo(solo);
    for (const channel of mute) await player.mute(channel);
    if (fadeSeconds) await player.fadeOut(fadeSeconds);
    if (jump) await player.queueJump(...jump);
    if (channelVolume) await player.setChannelVolume(...channelVolume);
    if (note) await player.playNote(...note);
    await player.play();
    player.node.connect(context.destination);
    const started = performance.now();
    const buffer = await context.startRendering();
    const milliseconds = performance.now() - started;
    // What the audio thread posted while it rendered: a round trip through the port comes after it.
    await player.setRepeat(repeat);
    return { buffer, milliseconds, events };
}
"""


# Drops files on the page as a drag from the desktop would: arguments[0] is a list of [base64 bytes, name].
DROP_FILES_JS = """
const transfer = new DataTransfer();
for (const [data, name] of arguments[0]) {
    transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
}
for (const type of ['dragenter', 'dragover', 'drop']) {
    document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
}
"""


def drop_files(driver, *files):
    """Drops files, each (bytes, name), on the page in the driver."""
    driver.execute_script(DROP_FILES_JS, [[base64.b64encode(data).decode(), name] for data, name in files])


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    # Module scripts and the worklet need a JavaScript type, and streaming compilation the wasm one,
    # whatever the machine's MIME table says.
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".wasm": "application/wasm",
        ".css": "text/css",
        ".html": "text/html",
        ".xm": "application/octet-stream",
    }

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


@contextlib.contextmanager
def serve(folder=SITE):
    """Serves folder on 127.0.0.1 at a free port; yields the base address, ending in '/'."""
    handler = functools.partial(SiteHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


@contextlib.contextmanager
def chromium(width=1000, height=900, scale=1):
    """A headless Chromium with a window of width x height CSS pixels (scale device pixels each) and its
    console kept for console_errors()."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="xmplayer-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + profile)
    options.add_argument("--window-size=%d,%d" % (width, height))
    options.add_argument("--force-device-scale-factor=%g" % scale)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        driver.set_script_timeout(120)
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def console_errors(driver):
    """The console's error entries since the last call (uncaught exceptions and failed loads included)."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def missing_tools():
    """What the browser runs need and this machine lacks, in words; empty when all is there."""
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.path.exists(path)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("the selenium module for %s (Debian package python3-selenium)" % sys.executable)
    return missing


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else SITE
    with serve(folder) as address:
        print("serving %s at %s (Ctrl-C ends)" % (folder, address))
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
