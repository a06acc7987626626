"""xmplayer.render(): the bytes of `xmtool render --raw` for the same options, at any rate and in float."""
import io
import math
import pathlib

import numpy as np
import pytest

import xmplayer
from conftest import CORPUS, CORPUS_MODULES, MODULES, SONG, little_endian, module_ids, xmtool


def test_corpus_is_there():
    assert CORPUS_MODULES, f"no XM modules in {CORPUS}: run scripts/fetch-corpus"


@pytest.mark.parametrize("path", MODULES, ids=module_ids(MODULES))
def test_whole_song_is_xmtools_render(path):
    frames = xmplayer.render(path)
    assert frames.shape[1] == 2 and frames.flags.c_contiguous
    assert little_endian(frames) == xmtool("render", path, "--raw", "-o", "-")


# The song is 63.48 s long and comes back to order 1; order 2, row 8 is first played at about 16 s.
SONG_OPTIONS = [
    ({"seconds": 7.5}, ["--seconds", "7.5"]),
    ({"seconds": 100}, ["--seconds", "100", "--repeat", "0"]),  # one pass ends first
    ({"seconds": 80, "repeat": -1}, ["--seconds", "80"]),  # plays on past the end of the pass
    ({"repeat": 2}, ["--repeat", "2"]),
    ({"start": 12.25}, ["--start", "12.25"]),
    ({"start": 60, "repeat": 1}, ["--start", "60", "--repeat", "1"]),
    ({"start": (2, 8), "seconds": 5}, ["--start", "2:8", "--seconds", "5"]),
    ({"start": "3:0"}, ["--start", "3:0"]),
    ({"stereo": "reversed", "seconds": 5}, ["--stereo", "reversed", "--seconds", "5"]),
]


@pytest.mark.parametrize("options, arguments", SONG_OPTIONS, ids=[" ".join(a) for _, a in SONG_OPTIONS])
def test_options_are_xmtools(options, arguments):
    assert little_endian(xmplayer.render(SONG, **options)) == xmtool("render", SONG, "--raw", "-o", "-", *arguments)


SUBSONG_OPTIONS = [
    ({"subsong": 1}, ["--subsong", "1"]),
    ({"subsong": 1, "repeat": 3}, ["--subsong", "1", "--repeat", "3"]),
    ({"subsong": 0, "repeat": 4}, ["--repeat", "4"]),
    ({"subsong": 1, "start": (1, 8)}, ["--subsong", "1", "--start", "1:8"]),
]


@pytest.mark.parametrize("options, arguments", SUBSONG_OPTIONS, ids=[" ".join(a) for _, a in SUBSONG_OPTIONS])
def test_subsongs_are_xmtools(two_subsongs, options, arguments):
    expected = xmtool("render", two_subsongs, "--raw", "-o", "-", *arguments)
    assert little_endian(xmplayer.render(two_subsongs, **options)) == expected


@pytest.mark.parametrize("path", MODULES, ids=module_ids(MODULES))
def test_48000_hz_is_the_c_interfaces_render(path, c_render):
    frames = xmplayer.render(path, seconds=20, rate=48000, repeat=-1)
    assert frames.shape == (20 * 48000, 2)
    assert little_endian(frames) == c_render(path, 20, 48000)


@pytest.mark.parametrize("rate", [44100, 48000])
@pytest.mark.parametrize("path", MODULES, ids=module_ids(MODULES))
def test_float_rounds_to_the_int16_render(path, rate):
    # xmtool writes 16-bit only: the float frames must be the music that rounds (to nearest, ties to
    # even, clipped) to the int16 render, on the scale of 1.0 = 32768.
    pcm = xmplayer.render(path, seconds=20, rate=rate)
    music = xmplayer.render(path, seconds=20, rate=rate, dtype="float32")
    assert music.dtype == np.float32 and music.shape == pcm.shape
    scaled = music * np.float32(32768)
    np.testing.assert_array_equal(np.clip(np.rint(scaled), -32768, 32767).astype(np.int16), pcm)
    assert np.any(scaled != np.rint(scaled)), "the float render carries nothing the 16-bit one lacks"


def _bytes(path):
    return path.read_bytes()


SOURCES = {
    "str": lambda path: str(path),
    "PathLike": lambda path: pathlib.Path(path),
    "bytes": _bytes,
    "bytearray": lambda path: bytearray(_bytes(path)),
    "memoryview": lambda path: memoryview(_bytes(path)),
    "numpy": lambda path: np.frombuffer(_bytes(path), np.uint8),
    "file": lambda path: io.BytesIO(_bytes(path)),
    "Module": lambda path: xmplayer.Module(path),
}


@pytest.mark.parametrize("kind", SOURCES)
def test_every_kind_of_source_renders_the_same(kind):
    expected = xmplayer.render(SONG, seconds=2)
    np.testing.assert_array_equal(xmplayer.render(SOURCES[kind](SONG), seconds=2), expected)


def test_a_file_object_is_read_from_where_it_is():
    stream = io.BytesIO(b"leading bytes" + SONG.read_bytes())
    stream.seek(len(b"leading bytes"))
    np.testing.assert_array_equal(xmplayer.render(stream, seconds=1), xmplayer.render(SONG, seconds=1))


BAD_OPTIONS = [
    ({"seconds": 0}, ValueError, "above 0"),
    ({"seconds": -1}, ValueError, "seconds"),
    ({"seconds": math.nan}, ValueError, "seconds"),
    ({"seconds": "5"}, TypeError, "seconds"),
    ({"rate": 7999}, ValueError, "rate"),
    ({"rate": 192001}, ValueError, "rate"),
    ({"rate": 44100.0}, TypeError, "rate"),
    ({"dtype": "int32"}, ValueError, "dtype"),
    ({"dtype": np.float64}, ValueError, "dtype"),
    ({"dtype": ">i2"}, ValueError, "dtype"),
    ({"stereo": "mono"}, ValueError, "stereo"),
    ({"stereo": 1}, TypeError, "stereo"),
    ({"repeat": -2}, ValueError, "repeat"),
    ({"subsong": -1}, ValueError, "subsong"),
    ({"subsong": 1}, xmplayer.ArgumentError, "no sub-song 1: it has 1, sub-song 0"),
    ({"start": 63.5}, xmplayer.ArgumentError, r"cannot start at 1:03\.50: the song ends at 1:03\.48"),
    ({"start": -0.5}, ValueError, "start"),
    ({"start": True}, TypeError, "start"),
    ({"start": (8, 0)}, xmplayer.ArgumentError, r"no order 8: it is 8 orders long \(0 to 7\)"),
    ({"start": (0, 999)}, xmplayer.ArgumentError, "order 0 has no row 999"),
    ({"start": (1, 2, 3)}, ValueError, "two numbers"),
    ({"start": "1-2"}, ValueError, "ORDER:ROW"),
]


@pytest.mark.parametrize("options, error, words", BAD_OPTIONS, ids=[repr(o) for o, _, _ in BAD_OPTIONS])
def test_bad_options_raise(options, error, words):
    with pytest.raises(error, match=words):
        xmplayer.render(SONG, **options)


def test_a_row_of_another_subsong_names_it(two_subsongs):
    with pytest.raises(xmplayer.ArgumentError, match=r"sub-song 0 never plays order 1, row 4; sub-song 1 does"):
        xmplayer.render(two_subsongs, start=(1, 4))


@pytest.mark.parametrize("source, error", [(42, TypeError), (None, TypeError), (io.StringIO("text"), TypeError)])
def test_what_is_no_module_source_raises_type_error(source, error):
    with pytest.raises(error):
        xmplayer.render(source)


def test_a_missing_file_raises_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError):
        xmplayer.render(tmp_path / "missing.xm")
