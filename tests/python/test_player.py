"""xmplayer.Player and xmplayer.Module against the C interface's behaviour: seeks land where a render from
the start has those frames, the controls act as the library says, and misuse raises the right errors."""
import bisect

import numpy as np
import pytest

import xmplayer
from conftest import SONG

RATE = 48000
SONG_CHANNELS = 11


@pytest.fixture(scope="module")
def whole_pass():
    """One pass of the song at 48000 Hz, rendered in one call."""
    with xmplayer.Player(SONG, rate=RATE) as player:
        player.set_repeat(0)
        frames = player.render(player.length().frames + 1000)
        assert player.has_ended
        return frames


@pytest.fixture
def player():
    with xmplayer.Player(SONG, rate=RATE) as player:
        yield player


def _row_frame(player, order, row):
    return next(start.frame for start in player.row_starts() if (start.order, start.row) == (order, row))


SEEKS = {
    "frame": (lambda p: p.seek_frame(123457), lambda p: 123457),
    "seconds": (lambda p: p.seek_seconds(21.37), lambda p: int(21.37 * RATE)),
    "order and row": (lambda p: p.seek_order(3, 16), lambda p: _row_frame(p, 3, 16)),
    "order": (lambda p: p.seek_order(5), lambda p: _row_frame(p, 5, 0)),
    "back to the start": (lambda p: p.seek_frame(0), lambda p: 0),
    "the last frame": (lambda p: p.seek_frame(p.length().frames - 1), lambda p: p.length().frames - 1),
}


@pytest.mark.parametrize("prepared", [False, True], ids=["fresh", "prepared"])
@pytest.mark.parametrize("seek", SEEKS)
def test_a_seek_renders_the_tail_of_a_whole_render(player, whole_pass, seek, prepared):
    do, frame_of = SEEKS[seek]
    if prepared:
        player.prepare_seeking()
    player.render(5000)  # from anywhere
    do(player)
    start = frame_of(player)
    expected = whole_pass[start:start + 20000]
    np.testing.assert_array_equal(player.render(len(expected)), expected)


def test_frames_are_the_same_whatever_the_call_sizes(player, whole_pass):
    sizes = [1, 7, 883, 884, 4096, 10000, 1]
    pieces = [player.render(size) for size in sizes]
    out = np.empty((5000, 2), np.int16)
    assert player.render_into(out) == 5000
    pieces.append(out)
    joined = np.concatenate(pieces)
    np.testing.assert_array_equal(joined, whole_pass[: len(joined)])


@pytest.mark.parametrize(
    "seek, error, words",
    [
        (lambda p: p.seek_frame(-1), ValueError, "frame"),
        (lambda p: p.seek_frame(1.5), TypeError, "integer"),
        (lambda p: p.seek_seconds(float("nan")), ValueError, "seconds"),
        (lambda p: p.seek_seconds("1"), TypeError, "number"),
        (lambda p: p.seek_order(8, 0), xmplayer.ArgumentError, "cannot seek to order 8, row 0: invalid argument"),
        (lambda p: p.seek_order(0, 200), xmplayer.ArgumentError, "order 0, row 200"),
        (lambda p: (p.set_repeat(0), p.seek_frame(p.length().frames)), xmplayer.ArgumentError, "cannot seek"),
    ],
    ids=["negative frame", "float frame", "nan seconds", "str seconds", "no such order", "no such row",
         "past the end"],
)
def test_bad_seeks_raise(player, seek, error, words):
    with pytest.raises(error, match=words):
        seek(player)


def test_repeat_plays_the_passes_and_ends(player):
    player.set_repeat(1)
    pieces = []
    while not player.has_ended:
        pieces.append(player.render(100000))
    assert len(pieces[-1]) < 100000
    np.testing.assert_array_equal(np.concatenate(pieces), xmplayer.render(SONG, rate=RATE, repeat=1))
    assert len(player.render(10)) == 0
    player.restart()
    assert not player.has_ended and len(player.render(10)) == 10


def test_gain_scales_the_music_exactly():
    with xmplayer.Player(SONG, dtype="float32") as plain, xmplayer.Player(SONG, dtype="float32") as half:
        half.set_gain(0.5)
        np.testing.assert_array_equal(half.render(30000), plain.render(30000) * np.float32(0.5))


def test_a_fade_that_ends_the_song_ends_in_silence(player):
    player.render(RATE)
    player.fade_out(1.0, end_song=True)
    faded = player.render(3 * RATE)
    assert RATE <= len(faded) <= RATE + RATE // 25 and player.has_ended
    # Linear to silence: the last hundredth of the fade is at most a hundredth as loud as its start.
    loudest = np.abs(faded[: RATE // 10]).max()
    assert loudest > 1000 and np.abs(faded[-RATE // 100:]).max() <= loudest / 50
    assert np.abs(faded[-1]).max() <= 1


def test_mutes_solo_and_the_mask_agree():
    with xmplayer.Player(SONG) as solo, xmplayer.Player(SONG) as masked, xmplayer.Player(SONG) as silent:
        solo.solo(7)
        assert solo.muted_channels == ((1 << SONG_CHANNELS) - 1) & ~(1 << 7)
        masked.muted_channels = solo.muted_channels
        silent.muted_channels = (1 << SONG_CHANNELS) - 1
        heard = solo.render(100000)
        np.testing.assert_array_equal(heard, masked.render(100000))
        assert np.abs(heard).max() > 0 and not silent.render(100000).any()
        levels = solo.channel_levels
        assert len(levels) == SONG_CHANNELS and levels[7] > 0 and sum(levels) == levels[7]
        solo.mute(7)
        solo.mute(2, False)
        assert solo.muted_channels == ((1 << SONG_CHANNELS) - 1) & ~(1 << 2)


@pytest.mark.parametrize(
    "act, error",
    [
        (lambda p: p.mute(SONG_CHANNELS), xmplayer.ArgumentError),
        (lambda p: p.solo(SONG_CHANNELS), xmplayer.ArgumentError),
        (lambda p: setattr(p, "muted_channels", 1 << SONG_CHANNELS), xmplayer.ArgumentError),
        (lambda p: p.mute(32), ValueError),
        (lambda p: setattr(p, "muted_channels", -1), ValueError),
        (lambda p: p.set_gain(4.5), ValueError),
        (lambda p: p.set_gain(None), TypeError),
        (lambda p: p.set_repeat(-2), ValueError),
        (lambda p: p.fade_out(-1), ValueError),
        (lambda p: p.select_subsong(1), xmplayer.ArgumentError),
    ],
    ids=["mute", "solo", "mask", "channel 32", "negative mask", "gain", "gain None", "repeat", "fade", "sub-song"],
)
def test_controls_refuse_what_the_song_does_not_have(player, act, error):
    with pytest.raises(error):
        act(player)


def test_sub_songs_are_the_modules_and_selected_ones_play(two_subsongs):
    module = xmplayer.Module(two_subsongs)
    with xmplayer.Player(module, rate=RATE) as player:
        assert player.subsongs() == module.subsongs(RATE)
        assert [entry.start_order for entry in player.subsongs()] == [0, 1]
        player.select_subsong(1)
        assert player.subsong == 1
        assert player.length().frames == player.subsongs()[1].frames
        assert player.row_starts()[0][:2] == (1, 0)
        np.testing.assert_array_equal(player.render(RATE * 2),
                                      xmplayer.render(two_subsongs, rate=RATE, subsong=1, seconds=2))


def test_position_and_rendered_rows_follow_the_render(player):
    assert player.position == (0, 0, 0, 0) and player.channel_levels == []
    rows = player.row_starts()
    frames = [start.frame for start in rows]
    rendered = 0
    for size in [RATE, 1, 30000, 250000]:
        previous = rendered
        player.render(size)
        rendered += size
        position = player.position
        # The block that ends at position.frame holds the last frame rendered; the row is the one playing.
        assert rendered <= position.frame < rendered + RATE // 25
        order, row, _ = rows[bisect.bisect_left(frames, position.frame) - 1]
        assert (position.order, position.row) == (order, row)
        assert player.rendered_row_starts() == [s for s in rows if previous <= s.frame < rendered]


def test_song_info_and_length_are_the_modules():
    module = xmplayer.Module(SONG)
    with xmplayer.Player(module) as player:
        assert player.song_info == module.song_info
        assert player.song_info.name == "xmplayer demo song" and player.song_info.channels == SONG_CHANNELS
        assert player.length() == module.length(44100)
        assert player.module.song_info == module.song_info


def test_players_of_one_module_play_it_after_it_is_closed(whole_pass):
    module = xmplayer.Module(SONG.read_bytes())
    first = xmplayer.Player(module, rate=RATE)
    second = xmplayer.Player(rate=RATE)
    second.load(module)
    module.close()
    assert module.closed
    with pytest.raises(xmplayer.StateError, match="the module is closed"):
        module.length()
    with pytest.raises(xmplayer.StateError, match="the module is closed"):
        xmplayer.Player(module)
    np.testing.assert_array_equal(first.render(50000), whole_pass[:50000])
    np.testing.assert_array_equal(second.render(50000), whole_pass[:50000])
    first.close()
    second.close()


@pytest.mark.parametrize(
    "out, error, words",
    [
        ([[0, 0]] * 10, TypeError, "numpy array"),
        (np.zeros((10, 2), np.float32), TypeError, "int16"),
        (np.zeros(20, np.int16), ValueError, "shape"),
        (np.zeros((10, 3), np.int16), ValueError, "shape"),
        (np.zeros((20, 2), np.int16)[::2], ValueError, "contiguous"),
        (np.zeros((10, 2), np.int16, order="F"), ValueError, "contiguous"),
        (np.broadcast_to(np.zeros(2, np.int16), (10, 2)), ValueError, "contiguous|read-only"),
    ],
    ids=["list", "float32", "flat", "three columns", "strided", "Fortran order", "read-only"],
)
def test_render_into_takes_only_an_array_it_can_fill(player, out, error, words):
    with pytest.raises(error, match=words):
        player.render_into(out)


def test_render_into_a_read_only_array_is_refused(player):
    out = np.zeros((10, 2), np.int16)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        player.render_into(out)


@pytest.mark.parametrize("dtype", ["int16", "float32", np.int16, np.dtype(np.float32)])
def test_dtype_chooses_the_arrays(dtype):
    with xmplayer.Player(SONG, dtype=dtype) as player:
        assert player.render(10).dtype == np.dtype(dtype) == player.dtype


def test_a_closed_player_and_one_without_a_song_say_so():
    with xmplayer.Player() as player:
        for call in (lambda: player.render(10), player.length, lambda: player.seek_frame(0)):
            with pytest.raises(xmplayer.StateError, match="has no song"):
                call()
        assert player.module is None
        player.load(SONG)
        player.unload()
        with pytest.raises(xmplayer.StateError, match="has no song"):
            player.render(10)
    assert player.closed
    for call in (lambda: player.render(10), lambda: player.load(SONG), lambda: player.position):
        with pytest.raises(xmplayer.StateError, match="the player is closed"):
            call()
    player.close()  # a second close does nothing
