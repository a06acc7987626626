#!/usr/bin/env python3
"""The web player in a real browser: Debian's Chromium, headless, on the site that scripts/web-site lays out
in build-web/site, served from the loopback address.

  - the page loads with nothing on the console, and nothing shows there through the whole run;
  - the AudioWorklet player that plays on the page, run in an OfflineAudioContext, gives exactly the
    frames that the same ES module renders in Node (renderPlanar at the same rate), from the start, after
    a sub-song choice, a seek, a gain change, mutes, a solo, a fade and a repeat, and with the render
    settings (tempo, pitch, stereo separation, interpolation);
  - the demo song and a file given to the file picker play: the time shown advances, the order, row and
    meters move; pause holds the time, play goes on from there, a click on the seek bar moves it (also
    while paused), its far end ends the song and play then starts it over;
  - files that are no module show the load error in words, and the page still plays afterwards;
  - a module dropped on the page plays, and the choice of its second sub-song plays that one;
  - a module of 32 channels with patterns of 256 rows, none and one, at a phone's width and a desktop's:
    the page never scrolls sideways (the pattern view does), the view keeps its height, the phone's
    controls are big enough for a finger, and names show Latin-1 letters as stored and control characters
    written out;
  - the space bar plays and pauses wherever the focus is (the demo button just used, the file input, the
    seek bar) without pressing a button or opening the file chooser; the file input's focus ring is on its
    own label; the seek bar's keys move whole seconds and it speaks "0:12 of 1:03";
  - the interpolation select and the stereo width slider are reached with Tab and worked with the keys:
    the select's choice is sent to the player, the slider speaks its value, and at 0 % the output is
    mono (left minus right is silent) while at 200 % it is not;
  - a click on a channel's meter mutes it (its meter at 0, the output through an analyser changes), a
    second plays it alone, a third brings all back; at volume 0 no meter moves;
  - a module dropped before any click says how to start the sound; two dropped at once play one after the
    other, and after the last the page shows the end;
  - the pattern view marks the row the readouts show, playing, paused and after a seek;
  - a site without the library's wasm says so on the page, asks the server again only when told to play,
    and stays usable;
  - the npm package, packed and installed into a scratch project, on a page that imports nothing else
    (served from the project's node_modules): its AudioWorklet player plays live, reporting where the
    music is; it refuses bad modules with the library's words (an XmplayerError) while the context runs
    on and a playing song goes on; and offline it renders the frames that Node renders.

Headless Chromium has no sound card: its AudioContext runs on a silent output that keeps real time, so the
processor renders at the pace it would on a phone or a desktop.

  browser_test.py [--site FOLDER] [--corpus FOLDER]
Prints one line per check and a closing "N passed, N failed"; exits 1 when any check failed.
"""
import argparse
import array
import base64
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_modules  # noqa: E402
import browser_support  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SONG = os.path.join(browser_support.TOP, "assets", "song.xm")
DIST = os.path.join(browser_support.TOP, "build-web", "dist")
options = argparse.Namespace(site=browser_support.SITE, corpus=None)

# Offline renders compared with Node's, frame for frame: (name, module, rate, frames, settings as
# browser_support's renderOffline takes them). TWO_TUNES stands for browser_modules.two_tunes(), whose
# tunes last 1.92 s each. The demo song's pass is 63.48 s long and comes back to 9.6 s. Corpus modules,
# when given, add two more cases.
TWO_TUNES = "two-tunes.xm"
# Music that follows a game: a queued jump, a layer and a note, with the cues of effect F (the demo song's
# first row sets its speed and tempo with F on channels 0 and 1).
GAME_SETTINGS = {"jump": [3, 2, "next-row"], "channelVolume": [0, 0.5], "note": [1, 49], "extraChannels": 1,
                 "cueEffect": "F"}
OFFLINE_CASES = [
    ("demo song from the start, 48000 Hz", SONG, 48000, 48000 * 4, {}),
    ("demo song after a seek to 30.5 s, 44100 Hz", SONG, 44100, 44100 * 2, {"seekSeconds": 30.5}),
    ("demo song over its end at gain 0.6, 22050 Hz", SONG, 22050, 22050 * 4, {"seekSeconds": 61, "gain": 0.6}),
    ("second sub-song over its end, 48000 Hz", TWO_TUNES, 48000, 48000 * 3, {"subsong": 1}),
    ("demo song repeated once, over the end of its first pass with channels 1 and 3 muted, 32000 Hz", SONG,
     32000, 32000 * 3, {"seekSeconds": 62, "repeat": 1, "mute": [1, 3]}),
    ("demo song's channel 2 alone, faded out over 1.5 s from 20 s, 44100 Hz", SONG, 44100, 44100 * 2,
     {"seekSeconds": 20, "solo": 2, "fadeSeconds": 1.5}),
    ("demo song at 1.5 times the tempo, a fifth lower, stereo at 40 %, cubic, from 30 s, 48000 Hz", SONG, 48000,
     48000 * 2, {"seekSeconds": 30, "tempo": 1.5, "pitch": 2 / 3, "separation": 40, "interpolation": "cubic"}),
    ("demo song jumping to order 3 row 2 after its first row, channel 0 at half volume, a note on an extra "
     "channel, 44100 Hz", SONG, 44100, 44100 * 2, GAME_SETTINGS),
]
# The installed package's page repeats two of them: its worklet is the one file of the package that the
# site's checks do not already load from the same folder as the package's other files.
PACKAGE_OFFLINE_CASES = [OFFLINE_CASES[0], OFFLINE_CASES[4]]
CORPUS_CASES = [("heroes01.xm", 48000, 12), ("heroes06.xm", 32000, 0)]

REAL_TIME_WAIT_SECONDS = 15.0
PHONE_WIDTH = 390
MIN_TOUCH_PIXELS = 32  # the smallest control height a finger hits reliably


def wait_for(condition, seconds=REAL_TIME_WAIT_SECONDS, interval=0.05):
    """Polls condition() until it returns something true, and returns that; None when the time runs out."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def node_render(song, rate, frames, settings, dist=DIST):
    """(left, right) as float32 bytes, from the Node render of the same frames with the package in dist."""
    output = subprocess.run(["node", os.path.join(HERE, "browser_reference.mjs"), dist, song, str(rate),
                             str(frames), json.dumps(settings)], capture_output=True, check=True).stdout
    half = len(output) // 2
    return output[:half], output[half:]


def first_difference(got, want):
    """Where two float32 byte strings first differ: (frame, got value, wanted value), or None."""
    got_values, want_values = array.array("f", got), array.array("f", want)
    for frame, (a, b) in enumerate(zip(got_values, want_values)):
        if a != b:
            return frame, a, b
    if len(got_values) != len(want_values):
        return min(len(got_values), len(want_values)), None, None
    return None


# Renders a module offline through the AudioWorklet player that the module at `player` (an address or a
# name the page's import map knows) exports, and hands back both channels as base64 float32 bytes.
OFFLINE_RENDER_SCRIPT = browser_support.OFFLINE_RENDER_JS + """
const [player, url, rate, frames, settings, done] = arguments;
const encode = (channel) => {
    const bytes = new Uint8Array(channel.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
};
(async () => {
    const { createPlayerNode } = await import(player);
    const song = await (await fetch(url)).arrayBuffer();
    const { buffer } = await renderOffline(createPlayerNode, song, { sampleRate: rate, frames, ...settings });
    done({ left: encode(buffer.getChannelData(0)), right: encode(buffer.getChannelData(1)) });
})().catch((error) => done({ error: String(error) }));
"""


# The same render's events, without the frames.
OFFLINE_EVENTS_SCRIPT = browser_support.OFFLINE_RENDER_JS + """
const [player, url, rate, frames, settings, done] = arguments;
(async () => {
    const { createPlayerNode } = await import(player);
    const song = await (await fetch(url)).arrayBuffer();
    const { events } = await renderOffline(createPlayerNode, song, { sampleRate: rate, frames, ...settings });
    done({ events });
})().catch((error) => done({ error: String(error) }));
"""

METER_LEVELS_SCRIPT = """
return [...document.querySelectorAll('.meter-cover')].map((cover) => {
    const scale = /scaleX\\(([0-9.]+)\\)/.exec(cover.style.transform);
    return scale ? 1 - Number(scale[1]) : 0;
});
"""

# Moves the seek bar to a time as a drag of it would.
SEEK_SCRIPT = """
const seek = document.getElementById('seek');
seek.value = arguments[0];
seek.dispatchEvent(new Event('change'));
"""

# The widths that must stay inside the window: the page's, the pattern view's card, and how far the
# pattern view's own scroller reaches.
LAYOUT_SCRIPT = """
const scroller = document.getElementById('pattern-scroller');
return { page: document.documentElement.scrollWidth,
         view: document.querySelector('.patterns').getBoundingClientRect().right,
         scroller: scroller.scrollWidth, window: scroller.clientWidth,
         canvasHeight: document.getElementById('pattern-canvas').getBoundingClientRect().height };
"""

# Before the page's own scripts: the live context's player node also feeds two analysers, window.tap
# with the output and window.sideTap with left minus right (silent when the output is mono);
# window.peak(tap) reads the largest sample over the last 2048 frames of one (window.tap by default).
# window.sentSettings lists the render settings sent to the processor, as [type, value].
TAP_SCRIPT = """
const connect = AudioNode.prototype.connect;
AudioNode.prototype.connect = function (target, ...rest) {
    if (this instanceof AudioWorkletNode && target instanceof AudioDestinationNode
        && this.context instanceof AudioContext) {
        const context = this.context;
        window.tap = new AnalyserNode(context, { fftSize: 2048 });
        connect.call(this, window.tap);
        const split = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
        const negate = new GainNode(context, { gain: -1 });
        window.sideTap = new AnalyserNode(context, { fftSize: 2048, channelCount: 1, channelCountMode: 'explicit' });
        connect.call(this, split);
        connect.call(split, window.sideTap, 0);
        connect.call(split, negate, 1);
        connect.call(negate, window.sideTap);
    }
    return connect.call(this, target, ...rest);
};
window.peak = (tap = window.tap) => {
    if (!tap) return 0;
    const samples = new Float32Array(tap.fftSize);
    tap.getFloatTimeDomainData(samples);
    return samples.reduce((peak, sample) => Math.max(peak, Math.abs(sample)), 0);
};
window.sentSettings = [];
const post = MessagePort.prototype.postMessage;
MessagePort.prototype.postMessage = function (message, ...rest) {
    if (['interpolation', 'separation', 'tempo', 'pitch'].includes(message?.type))
        window.sentSettings.push([message.type, message.value]);
    return post.call(this, message, ...rest);
};
"""

# Before the page's scripts: audio contexts start suspended and resume only during a user's gesture.
AUTOPLAY_POLICY_SCRIPT = """
const Context = window.AudioContext;
const resume = Context.prototype.resume;
window.AudioContext = class extends Context {
    constructor(...settings) {
        super(...settings);
        this.suspend();
    }
    resume() {
        return navigator.userActivation.isActive ? resume.call(this) : new Promise(() => {});
    }
};
"""

# The row the pattern view marks and the position the readouts show, read at one moment.
MARKED_ROW_SCRIPT = """
const canvas = document.getElementById('pattern-canvas');
const text = (id) => document.getElementById(id).textContent;
return { marked: [canvas.dataset.pattern, canvas.dataset.row], shown: [text('pattern'), text('row')] };
"""


# A page built on the installed npm package alone: the names 'xmplayer' and 'xmplayer/audio' mapped into
# node_modules as a bundler would resolve them.
PACKAGE_PAGE = """<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>A page on the xmplayer package</title>
  <link rel="icon" href="data:,">
  <script type="importmap">
    { "imports": { "xmplayer": "./node_modules/xmplayer/xmplayer.mjs",
                   "xmplayer/audio": "./node_modules/xmplayer/audio.mjs" } }
  </script>
  <script type="module">
    import { XmplayerError } from 'xmplayer';
    import { createPlayerNode } from 'xmplayer/audio';
    window.xmplayerPackage = { createPlayerNode, XmplayerError };
  </script>
</head>
<body></body>
</html>
"""

# On the package's page: two modules refused by createPlayerNode in a running context, then the demo
# song played live for a second and a half, then a bad module refused by the playing player's load().
PACKAGE_PAGE_SCRIPT = """
const [songUrl, cutUrl, done] = arguments;
const { createPlayerNode, XmplayerError } = window.xmplayerPackage;
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
const refusal = (error) => ({ isXmplayerError: error instanceof XmplayerError, name: error.name,
                              message: error.message, code: error.code, loadCode: error.loadError?.code });
(async () => {
    const fetchBytes = async (url) => (await fetch(url)).arrayBuffer();
    const context = new AudioContext();
    await context.resume();
    const refusals = [], statesAfterRefusals = [];
    for (const bad of [new TextEncoder().encode('not a module at all\\n'), await fetchBytes(cutUrl)]) {
        try {
            await createPlayerNode(context, bad);
            refusals.push({ name: 'accepted' });
        } catch (error) {
            refusals.push(refusal(error));
        }
        statesAfterRefusals.push(context.state);
    }
    const clock = context.currentTime;
    await sleep(200);
    const clockRanOn = context.currentTime > clock;

    const statuses = [];
    const player = await createPlayerNode(context, await fetchBytes(songUrl), {
        onStatus: ({ playing, order, row, seconds, levels }) =>
            statuses.push({ playing, order, row, seconds, level: Math.max(0, ...levels) }),
    });
    player.node.connect(context.destination);
    await player.play();
    await sleep(1500);
    try {
        await player.load(new Uint8Array(4096));
        refusals.push({ name: 'accepted' });
    } catch (error) {
        refusals.push(refusal(error));
    }
    const secondsAtBadLoad = player.status.seconds;
    await sleep(600);
    const result = { refusals, statesAfterRefusals, clockRanOn, song: player.song, statuses, secondsAtBadLoad,
                     secondsAfterBadLoad: player.status.seconds, stillPlaying: player.status.playing };
    player.close();
    await context.close();
    done(result);
})().catch((error) => done({ error: String(error && error.stack || error) }));
"""


class WebPlayer(unittest.TestCase):
    """One browser and one server for all checks; the page is loaded anew where a check needs it fresh."""

    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.TemporaryDirectory(prefix="xmplayer-web-")
        cls.stack = contextlib.ExitStack()
        cls.address = cls.stack.enter_context(browser_support.serve(options.site))
        cls.driver = cls.stack.enter_context(browser_support.chromium())
        cls.console = []

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()
        cls.files.cleanup()

    def open_page(self):
        self.driver.get(self.address + "index.html")
        self.console += browser_support.console_errors(self.driver)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def clock(self):
        """The time readout (minutes:seconds.hundredths) in seconds; None before a song plays."""
        minutes, colon, seconds = self.text("clock").partition(":")
        return int(minutes) * 60 + float(seconds) if colon else None

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def test_0_page_loads_cleanly(self):
        self.open_page()
        self.assertEqual(self.text("song-title"), "No song loaded")
        # The page fetches the library as it opens; any failure would be on the console or in the message.
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "return performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('.wasm'))")))
        time.sleep(0.3)
        self.assertEqual(browser_support.console_errors(self.driver), [])
        self.assertFalse(self.driver.find_element("id", "message").is_displayed())

    def test_1_offline_render_matches_node(self):
        self.open_page()
        two_tunes = os.path.join(self.files.name, TWO_TUNES)
        with open(two_tunes, "wb") as output:
            output.write(browser_modules.two_tunes())
        cases = [case if case[1] != TWO_TUNES else case[:1] + (two_tunes,) + case[2:] for case in OFFLINE_CASES]
        if options.corpus:
            cases += [("%s after a seek to %g s, %d Hz" % (name, seek, rate), os.path.join(options.corpus, name),
                       rate, rate * 3, {"seekSeconds": seek}) for name, rate, seek in CORPUS_CASES]
        self.compare_offline_renders(cases, "./audio.mjs", DIST)

    def test_1_game_events_reach_the_listeners_with_the_times_they_are_heard(self):
        self.open_page()
        got = self.driver.execute_async_script(OFFLINE_EVENTS_SCRIPT, "./audio.mjs", self.data_address(SONG), 44100,
                                               44100, GAME_SETTINGS)
        self.assertNotIn("error", got)
        # The song's second row starts after 6 ticks at 100 BPM, 1102 frames each at 44100 Hz: the jump is
        # taken there.
        row_frames = 6 * 1102
        self.assertEqual([(event["type"], event["order"], event["row"], event["channel"]) for event in got["events"]][:3],
                         [("cue", 0, 0, 0), ("cue", 0, 0, 1), ("jump", 3, 2, -1)])
        jump = got["events"][2]
        self.assertEqual(jump["frame"], row_frames)
        for event in got["events"]:
            self.assertAlmostEqual(event["contextTime"], event["frame"] / 44100, delta=1e-9)

    def compare_offline_renders(self, cases, player, dist):
        """Renders the cases in the open page through the AudioWorklet player of the module `player`, and
        compares them with Node's renders by the package in `dist`."""
        for name, song, rate, frames, settings in cases:
            with self.subTest(name):
                url = self.data_address(song)
                got = self.driver.execute_async_script(OFFLINE_RENDER_SCRIPT, player, url, rate, frames, settings)
                self.assertNotIn("error", got)
                want = node_render(song, rate, frames, settings, dist)
                for channel, got_bytes, want_bytes in zip(("left", "right"), (got["left"], got["right"]), want):
                    difference = first_difference(base64.b64decode(got_bytes), want_bytes)
                    if difference:
                        self.fail("%s channel: frame %s is %s in the worklet and %s in Node" % (
                            (channel,) + difference))
                # Silence would match silence: the comparison means something only where there is music.
                self.assertTrue(any(array.array("f", want[0])), "the Node render is silent")

    def data_address(self, path):
        """A module outside the site, handed to the page as a data address."""
        with open(path, "rb") as source:
            return "data:application/octet-stream;base64," + base64.b64encode(source.read()).decode()

    def test_2_demo_song_plays_pauses_and_seeks(self):
        self.open_page()
        self.click("demo-button")
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > 1.0), "the time shown does not advance")
        self.assertNotEqual(self.text("song-title"), "No song loaded")
        self.assert_music_shows()

        self.click("play-button")  # pause
        held = wait_for(lambda: self.steady_clock())
        self.assertIsNotNone(held, "the time shown goes on after pause")
        time.sleep(0.5)
        self.assertEqual(self.clock(), held, "the time shown moves while paused")

        self.click("play-button")  # play on from there
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > held + 0.5), "play does not go on")
        self.assertLess(self.clock(), held + 5, "play did not go on from where it paused")

        # A click along the bar seeks there, playing or paused; the music goes on from that point.
        length = float(self.driver.find_element("id", "seek").get_attribute("max"))
        self.seek_and_check(0.75 * length, length)
        moved = self.clock()
        self.assertTrue(wait_for(lambda: self.clock() > moved + 0.3), "play does not go on after a seek")
        self.click("play-button")  # pause
        self.seek_and_check(0.25 * length, length)
        time.sleep(0.3)
        self.assertEqual(self.play_button_label(), "Play")
        self.assertLess(abs(self.clock() - 0.25 * length), 3, "the time shown moves after a seek while paused")

        # The far end of the bar ends the song; play then starts it again.
        self.click("play-button")
        self.seek_and_check(length, length)
        self.assertTrue(wait_for(lambda: self.play_button_label() == "Play"), "the song does not end")
        self.click("play-button")
        self.assertTrue(wait_for(lambda: 0.3 < (self.clock() or 0) < 5), "play after the end does not start over")
        self.assertFalse(self.driver.find_element("id", "message").is_displayed())

    def play_button_label(self):
        return self.driver.find_element("id", "play-button").get_attribute("aria-label")

    def seek_and_check(self, target, length):
        self.click_seek_bar(target / length)
        self.assertTrue(wait_for(lambda: abs((self.clock() or 0) - target) < 3),
                        "a click on the seek bar at %.1f s shows %s" % (target, self.clock()))

    def steady_clock(self):
        first = self.clock()
        time.sleep(0.2)
        return first if self.clock() == first else None

    def click_seek_bar(self, share):
        from selenium.webdriver import ActionChains

        bar = self.driver.find_element("id", "seek")
        width = bar.size["width"]
        # Offsets are from the element's centre; a range input's thumb travels a little less than its
        # width, so a click on the last pixel gives its maximum.
        offset = min(int((share - 0.5) * width), width // 2 - 1)
        ActionChains(self.driver).move_to_element_with_offset(bar, offset, 0).click().perform()

    def assert_music_shows(self):
        """Order or row move on, and some channel meter shows a level."""
        first = (self.text("order"), self.text("row"))
        self.assertTrue(wait_for(lambda: (self.text("order"), self.text("row")) != first), "order and row stand")
        self.assertTrue(wait_for(lambda: any(level > 0 for level in self.meter_levels())), "no meter moves")

    def meter_levels(self):
        """What each channel's meter shows, 0..1 (the share of its track not covered)."""
        return self.driver.execute_script(METER_LEVELS_SCRIPT)

    def test_3_file_picker_plays_and_bad_files_show_errors(self):
        self.open_page()
        module = os.path.join(options.corpus, "heroes01.xm") if options.corpus else SONG
        bad_files = [
            ("notes.txt", b"not a module at all\n", "not an XM module"),
            ("cut.xm", open(SONG, "rb").read()[:3000], "truncated"),
            ("empty.xm", b"", "the file is empty"),
        ]
        picker = self.driver.find_element("id", "file-input")
        for name, data, words in bad_files:
            with self.subTest(name):
                path = os.path.join(self.files.name, name)
                with open(path, "wb") as bad:
                    bad.write(data)
                picker.send_keys(path)
                message = wait_for(lambda: self.text("message"))
                self.assertTrue(message.startswith(name + ": "), "no error message: %r" % message)
                self.assertIn(words, message)
                self.assertEqual(self.text("song-title"), "No song loaded")

        # The page still works: a good file plays and the message goes.
        picker.send_keys(module)
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.5), "the opened file does not play")
        self.assertFalse(self.driver.find_element("id", "message").is_displayed())
        self.assert_music_shows()

        # A bad file while a song plays leaves that song playing.
        picker.send_keys(os.path.join(self.files.name, "notes.txt"))
        wait_for(lambda: self.text("message"))
        playing = self.clock()
        self.assertTrue(wait_for(lambda: self.clock() > playing + 0.3), "the song stopped after a bad file")

    def test_4_dropped_module_and_subsong_choice(self):
        from selenium.webdriver.support.select import Select

        self.open_page()
        browser_support.drop_files(self.driver, (browser_modules.two_tunes(), "two-tunes.xm"))
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.3), "the dropped module does not play")
        self.assertNotIn("dragging", self.driver.find_element("tag name", "body").get_attribute("class"))
        self.assertTrue(self.driver.find_element("id", "subsong-setting").is_displayed())
        choice = Select(self.driver.find_element("id", "subsong"))
        self.assertEqual([option.text for option in choice.options], ["1: order 0, 0:01", "2: order 1, 0:01"])
        # The second tune plays from its start: order 1 and the time from zero.
        choice.select_by_index(1)
        self.assertTrue(wait_for(lambda: self.text("order") == "1"), "the second sub-song does not play")
        self.assertLess(self.clock(), 1.9)
        self.assertEqual(self.play_button_label(), "Pause")

    def test_5_layout_with_32_channels_long_and_empty_patterns(self):
        # 32 channels, a pattern of 256 rows, an empty one and one of a single row, on a phone's screen (390
        # CSS pixels, touch input) and a desktop's: the page never scrolls sideways (the pattern view scrolls
        # its channels itself), the view keeps its height whatever the pattern, and on the phone the
        # controls are big enough for a finger.
        module = browser_modules.wide_patterns()
        for width, height, mobile in ((PHONE_WIDTH, 844, True), (1400, 900, False)):
            with self.subTest(width=width):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 3 if mobile else 1, "mobile": mobile})
                try:
                    self.open_page()
                    browser_support.drop_files(self.driver, (module, "wide.xm"))
                    self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.3), "the module does not play")
                    self.assertEqual(len(self.driver.find_elements("css selector", ".meter")), 32)
                    sizes = [self.driver.execute_script(LAYOUT_SCRIPT)]
                    # Into the empty pattern (5.12 s to 6.40 s), then the single row at the end.
                    for seconds in (5.5, 6.41):
                        self.driver.execute_script(SEEK_SCRIPT, seconds)
                        time.sleep(0.3)
                        sizes.append(self.driver.execute_script(LAYOUT_SCRIPT))
                    for size in sizes:
                        self.assertLessEqual(size["page"], width, size)
                        self.assertGreater(size["scroller"], size["window"], size)
                        self.assertLessEqual(size["view"], width, size)
                        self.assertEqual(size["canvasHeight"], sizes[0]["canvasHeight"], size)
                    if mobile:
                        for selector in ("#play-button", "#next-button", "#demo-button", "label[for=file-input]",
                                         "#seek", "#volume", "#interpolation", "#separation", ".meter"):
                            self.assertGreaterEqual(
                                self.driver.find_element("css selector", selector).size["height"], MIN_TOUCH_PIXELS,
                                selector)
                    # Names as stored: Latin-1 letters as they are, control characters written out, marked.
                    names = self.text("instrument-list")
                    self.assertIn("na\u00efve ^Gbell^[[2J", names)
                    self.assertIn("caf\u00e9 ^Abeep^?", names)
                    self.assertEqual(len(self.driver.find_elements("css selector", "#instrument-list .control")), 4)
                finally:
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_6_site_without_its_library(self):
        # The page says at once that it cannot play, fetches the library again only when asked to play,
        # and stays usable.
        site = os.path.join(self.files.name, "site-without-wasm")
        shutil.copytree(options.site, site, ignore=shutil.ignore_patterns("xmplayer.wasm"))
        with browser_support.serve(site) as address:
            self.driver.get(address + "index.html")
            message = wait_for(lambda: self.text("message"))
            self.assertTrue(message.startswith("The player cannot start: "), message)
            self.click("demo-button")
            self.assertTrue(wait_for(lambda: self.text("message").startswith("the demo song: ")))
            self.assertEqual(self.text("song-title"), "No song loaded")
            time.sleep(0.5)
            errors = browser_support.console_errors(self.driver)
            self.assertEqual(len(errors), 2, errors)
            self.assertTrue(all("xmplayer.wasm" in error for error in errors), errors)

    def test_7_installed_package_page(self):
        project = self.install_package()
        with browser_support.serve(project) as address:
            self.driver.get(address + "index.html")
            self.assertTrue(wait_for(lambda: self.driver.execute_script("return Boolean(window.xmplayerPackage)")),
                            "the page's module does not run")
            song = self.data_address(SONG)
            cut = "data:application/octet-stream;base64," + base64.b64encode(open(SONG, "rb").read()[:3000]).decode()
            got = self.driver.execute_async_script(PACKAGE_PAGE_SCRIPT, song, cut)
            self.assertNotIn("error", got)

            with self.subTest("refused modules"):
                # A text and a cut module, each refused by createPlayerNode in the library's words, then a
                # buffer of zeros refused by the playing player's load().
                for refusal, words, load_code in zip(got["refusals"], ("not an XM module", "truncated", ""),
                                                     (3, 4, 3)):
                    self.assertEqual(refusal["name"], "XmplayerError", refusal)
                    self.assertTrue(refusal["isXmplayerError"], refusal)
                    self.assertIn(words, refusal["message"])
                    self.assertEqual(refusal["code"], -5)  # XMPLAYER_ERROR_LOAD
                    self.assertEqual(refusal["loadCode"], load_code, refusal)
                self.assertEqual(got["statesAfterRefusals"], ["running", "running"])
                self.assertTrue(got["clockRanOn"], "the context's clock stood still after a refusal")

            with self.subTest("plays live"):
                self.assertEqual(got["song"]["title"], "xmplayer demo song")
                statuses = got["statuses"]
                self.assertTrue(all(status["playing"] for status in statuses[1:]), statuses)
                self.assertGreater(statuses[-1]["seconds"], 1.0, "the music does not advance")
                self.assertGreater(len({(status["order"], status["row"]) for status in statuses}), 3)
                self.assertTrue(any(status["level"] > 0 for status in statuses), "no channel level shows")
                # The bad load left the song playing on from where it was.
                self.assertGreater(got["secondsAfterBadLoad"], got["secondsAtBadLoad"] + 0.3)
                self.assertTrue(got["stillPlaying"])

            self.compare_offline_renders(PACKAGE_OFFLINE_CASES, "xmplayer/audio",
                                         os.path.join(project, "node_modules", "xmplayer"))
            self.console += browser_support.console_errors(self.driver)

    def install_package(self):
        """The package packed from build-web/dist and installed into a scratch project with a page that
        imports it by name through an import map, and nothing else; returns the project's folder."""
        project = os.path.join(self.files.name, "package-page")
        os.mkdir(project)
        npm = ["npm", "--no-audit", "--no-fund", "--loglevel=error"]
        packed = json.loads(subprocess.run(npm + ["pack", DIST, "--json", "--pack-destination", self.files.name],
                                           cwd=self.files.name, capture_output=True, check=True, text=True).stdout)
        with open(os.path.join(project, "package.json"), "w") as manifest:
            json.dump({"name": "package-page", "private": True, "type": "module"}, manifest)
        subprocess.run(npm + ["install", "--offline", os.path.join(self.files.name, packed[0]["filename"])],
                       cwd=project, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(project, "index.html"), "w") as page:
            page.write(PACKAGE_PAGE)
        return project

    def test_8_space_bar_focus_ring_and_seek_keys(self):
        from selenium.webdriver import ActionChains
        from selenium.webdriver.common.keys import Keys

        def press(*keys):
            ActionChains(self.driver).send_keys(*keys).perform()
            time.sleep(0.3)

        self.open_page()
        # Clicks on the demo button and the file input (the file chooser's opening) are counted.
        self.driver.execute_script(
            "window.activations = 0; for (const id of ['demo-button', 'file-input'])"
            " document.getElementById(id).addEventListener('click', () => ++window.activations);")
        activations = lambda: self.driver.execute_script("return window.activations")  # noqa: E731
        outline = "return getComputedStyle(document.querySelector(arguments[0])).outlineStyle"

        # The first Tab reaches the file input: its label shows the focus ring, the demo button does not.
        press(Keys.TAB)
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "file-input")
        self.assertNotEqual(self.driver.execute_script(outline, "label[for=file-input]"), "none")
        self.assertEqual(self.driver.execute_script(outline, "#demo-button"), "none")
        press(" ")  # no song yet: nothing, and no file chooser
        self.assertEqual(activations(), 0)

        # Right after the demo button was used, space pauses and plays rather than pressing it again; so
        # on the file input and on the seek bar.
        self.click("demo-button")
        self.assertTrue(wait_for(lambda: self.play_button_label() == "Pause"), "the demo song does not play")
        for focus in (None, Keys.SHIFT + Keys.TAB, None):
            if focus:
                press(focus)
            elif self.driver.execute_script("return document.activeElement.id") != "demo-button":
                self.driver.execute_script("document.getElementById('seek').focus()")
            press(" ")
            self.assertEqual(self.play_button_label(), "Play", focus)
            press(" ")
            self.assertEqual(self.play_button_label(), "Pause", focus)
        self.assertEqual(activations(), 1)
        self.assertEqual(len(self.driver.find_elements("css selector", "#playlist li")), 1)

        # The seek bar's keys move by whole seconds, and it says where it is in words.
        self.driver.execute_script("document.getElementById('seek').focus()")
        press(" ")  # pause
        length = self.text("length")
        for keys, want in ((Keys.HOME, 0), (Keys.ARROW_RIGHT, 1), (Keys.ARROW_RIGHT, 2), (Keys.PAGE_UP, 12),
                           (Keys.ARROW_LEFT, 11)):
            press(keys)
            with self.subTest(key=keys):
                self.assertEqual(self.driver.find_element("id", "seek").get_attribute("aria-valuetext"),
                                 "0:%02d of %s" % (want, length))
                self.assertEqual(self.clock(), want)

    def test_8_interpolation_and_stereo_width_reach_the_player(self):
        from selenium.webdriver import ActionChains
        from selenium.webdriver.common.keys import Keys

        def press(*keys):
            ActionChains(self.driver).send_keys(*keys).perform()
            time.sleep(0.2)

        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TAP_SCRIPT})
        try:
            self.open_page()
            self.click("repeat-button")
            self.click("demo-button")
            self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.5), "the demo song does not play")
            side = lambda: self.driver.execute_script("return window.peak(window.sideTap)")  # noqa: E731
            self.assertTrue(wait_for(lambda: side() > 0.01), "the demo song is not stereo")

            # Tab from the repeat button reaches the select, whose arrow keys choose; the choice goes to
            # the player.
            self.driver.execute_script("document.getElementById('repeat-button').focus()")
            press(Keys.TAB)
            self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "interpolation")
            press(Keys.ARROW_DOWN)
            self.assertEqual(self.driver.find_element("id", "interpolation").get_attribute("value"), "cubic")
            self.assertTrue(wait_for(lambda: self.driver.execute_script("return window.sentSettings")
                                     == [["interpolation", "cubic"]]),
                            self.driver.execute_script("return window.sentSettings"))

            # The slider is next; its keys set the width, heard within a few blocks.
            press(Keys.TAB)
            self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "separation")
            slider = self.driver.find_element("id", "separation")
            for key, percent, spoken, mono in ((Keys.HOME, "0", "0 %, mono", True),
                                               (Keys.END, "200", "200 %", False),
                                               (Keys.ARROW_LEFT, "190", "190 %", False)):
                with self.subTest(key=percent):
                    press(key)
                    self.assertEqual(slider.get_attribute("value"), percent)
                    self.assertEqual(slider.get_attribute("aria-valuetext"), spoken)
                    self.assertEqual(self.text("separation-value"), percent + " %")
                    if mono:
                        # Past the analyser's window of earlier music, left minus right is silent.
                        self.assertTrue(wait_for(lambda: side() == 0), "not mono at 0 %%: %s" % side())
                    else:
                        self.assertTrue(wait_for(lambda: side() > 0.01), "mono at %s %%" % percent)
            self.assertEqual(self.driver.execute_script("return window.sentSettings")[1:],
                             [["separation", 0], ["separation", 200], ["separation", 190]])
            self.assertFalse(self.driver.find_element("id", "message").is_displayed())
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    def test_8_dropped_before_any_click_says_how_to_start(self):
        # As browsers without this test browser's autoplay switch do: a context made before the page was
        # clicked stays suspended until a click or a key.
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                             {"source": AUTOPLAY_POLICY_SCRIPT})
        try:
            self.open_page()
            browser_support.drop_files(self.driver, (browser_modules.two_tunes(), "tunes.xm"))
            message = wait_for(lambda: self.text("message"))
            self.assertIn("Press play or the space bar to start the sound", message)
            self.assertEqual(self.text("song-title"), "two tunes")
            self.click("play-button")
            self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.3), "play does not start the sound")
            self.assertFalse(self.driver.find_element("id", "message").is_displayed())
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    def test_8_meter_click_mutes_and_solos(self):
        # A 2-channel module that loops for ever (the repeat button) and whose notes hold on: the output
        # goes silent only when both channels are muted.
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TAP_SCRIPT})
        try:
            self.open_page()
            self.click("repeat-button")
            browser_support.drop_files(self.driver, (browser_modules.two_tunes(), "tunes.xm"))
            self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.5), "the module does not play")
            peak = lambda: self.driver.execute_script("return window.peak()")  # noqa: E731
            heads = self.driver.find_elements("css selector", ".meter")
            self.assertTrue(wait_for(lambda: peak() > 0.01 and min(self.meter_levels()) > 0), "no sound")
            for channel, want_class, sounding, silent in ((1, "muted", True, 1), (0, "muted", False, 0),
                                                           (1, "solo", True, 0), (1, "", True, None)):
                with self.subTest(channel=channel, want=want_class):
                    heads[channel].click()
                    # The page redraws the heads on its next frame: wait for the class, or for both to go.
                    classes = lambda: heads[channel].get_attribute("class").split()  # noqa: E731
                    self.assertTrue(wait_for(lambda: want_class in classes() if want_class
                                             else "muted" not in classes() and "solo" not in classes()),
                                    classes())
                    if sounding:
                        self.assertTrue(wait_for(lambda: peak() > 0.01), "the output is silent")
                    else:
                        self.assertTrue(wait_for(lambda: peak() == 0), "the output still sounds")
                    if silent is not None:
                        self.assertTrue(wait_for(lambda: self.meter_levels()[silent] == 0),
                                        "the meter of muted channel %d shows %s" % (silent, self.meter_levels()))
            self.assertTrue(wait_for(lambda: min(self.meter_levels()) > 0), "unmuted meters stay down")
            # The meters show the level after the volume: at 0, silence and no meter moves.
            self.driver.execute_script(
                "const volume = document.getElementById('volume'); volume.value = 0;"
                " volume.dispatchEvent(new Event('input'))")
            self.assertTrue(wait_for(lambda: peak() == 0 and max(self.meter_levels()) == 0),
                            "meters move at volume 0: %s" % self.meter_levels())
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", script)

    def test_8_playlist_moves_on_at_a_songs_end(self):
        # Two short modules dropped at once: the first plays, and at its end (1.92 s) the second.
        self.open_page()
        module = browser_modules.two_tunes()
        browser_support.drop_files(self.driver, (module, "first.xm"), (module, "second.xm"))
        current = lambda: self.driver.execute_script(  # noqa: E731
            "const item = document.querySelector('#playlist li.current'); return item && item.textContent")
        self.assertTrue(wait_for(lambda: current() == "first.xm" and (self.clock() or 0) > 0.2),
                        "the first does not play")
        self.assertEqual(self.text("playlist").splitlines(), ["first.xm", "second.xm"])
        self.assertEqual(self.driver.title, "two tunes – xmplayer")
        self.assertEqual(self.driver.execute_script("return navigator.mediaSession.metadata.title"), "two tunes")
        self.assertTrue(self.driver.find_element("id", "next-button").is_enabled())
        self.assertTrue(wait_for(lambda: current() == "second.xm"), "the playlist does not move on")
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.3), "the second does not play")
        self.assertEqual(self.play_button_label(), "Pause")
        self.assertFalse(self.driver.find_element("id", "next-button").is_enabled())
        # At the end of the last the position shown is the end's: the time the length, the row the last.
        self.assertTrue(wait_for(lambda: self.play_button_label() == "Play"), "the last song does not end")
        time.sleep(0.3)
        self.assertEqual(self.text("clock"), "0:01.92")
        self.assertEqual((self.text("order"), self.text("row")), ("0", "15"))

    def test_8_pattern_view_marks_the_row_heard(self):
        self.open_page()
        self.click("demo-button")
        self.assertTrue(wait_for(lambda: (self.clock() or 0) > 0.5), "the demo song does not play")
        samples = []
        for _ in range(40):
            samples.append(self.driver.execute_script(MARKED_ROW_SCRIPT))
            time.sleep(0.07)
        # The marked row moves on with the readouts; at a row's very start one may be a frame ahead.
        rows = {sample["marked"][1] for sample in samples}
        self.assertGreater(len(rows), 10, rows)
        agreeing = sum(sample["marked"] == sample["shown"] for sample in samples)
        self.assertGreaterEqual(agreeing, 0.8 * len(samples), samples)
        # Paused, they agree exactly; also after a seek while paused.
        self.click("play-button")
        for seek in (None, 30.5):
            if seek:
                self.driver.execute_script(SEEK_SCRIPT, seek)
            time.sleep(0.4)
            sample = self.driver.execute_script(MARKED_ROW_SCRIPT)
            self.assertEqual(sample["marked"], sample["shown"], seek)
            self.assertNotEqual(sample["marked"][0], None)

    def test_9_console_stays_clean(self):
        self.console += browser_support.console_errors(self.driver)
        self.assertEqual(self.console, [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", default=browser_support.SITE, help="the served folder (scripts/web-site)")
    parser.add_argument("--corpus", help="a folder of real modules (scripts/fetch-corpus)")
    parsed = parser.parse_args()
    options.site = os.path.abspath(parsed.site)
    options.corpus = parsed.corpus and os.path.abspath(parsed.corpus)
    missing = browser_support.missing_tools()
    if missing:
        print("FAIL: missing %s" % ", ".join(missing))
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(WebPlayer)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    # A check fails once however many of its cases fail.
    failed = len({getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors})
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
