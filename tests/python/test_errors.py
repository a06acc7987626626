"""Bad modules raise xmplayer.LoadError in the library's words, with its record's fields, from every way
of loading, and never bring the interpreter down."""
import random
import struct

import pytest

import xmplayer
from built_modules import build_xm
from conftest import SONG, xmtool_failure
from xmplayer import LoadErrorCode

SONG_BYTES = SONG.read_bytes()


def _cut(length):
    return lambda: SONG_BYTES[:length]


def _song_with(offset, value):
    def build():
        data = bytearray(SONG_BYTES)
        data[offset:offset + len(value)] = value
        return bytes(data)

    return build


# (the module, its code, the record's fields that say where)
BAD_MODULES = {
    "empty": (_cut(0), LoadErrorCode.SIGNATURE, {}),
    "no signature": (_song_with(0, b"Extended Modul!"), LoadErrorCode.SIGNATURE, {}),
    "cut in the header": (_cut(70), LoadErrorCode.TRUNCATED, {"stream_size": 70}),
    "cut in the order table": (_cut(200), LoadErrorCode.TRUNCATED, {"stream_size": 200}),
    "cut in the patterns": (_cut(400), LoadErrorCode.TRUNCATED, {"pattern": 0}),
    "cut in the samples": (_cut(len(SONG_BYTES) - 1), LoadErrorCode.TRUNCATED, {"stream_size": len(SONG_BYTES) - 1}),
    "33 channels": (_song_with(68, struct.pack("<H", 33)), LoadErrorCode.REFUSED_VALUE, {"value": 33}),
    "17 samples": (lambda: build_xm([(4, {})], [0], samples_per_instrument=17), LoadErrorCode.TOO_MANY_SAMPLES,
                   {"instrument": 0, "value": 17}),
}


@pytest.fixture(params=BAD_MODULES, ids=list(BAD_MODULES))
def bad_module(request):
    build, code, fields = BAD_MODULES[request.param]
    return build(), code, fields


def test_load_error_is_in_xmtools_words_with_the_records_fields(bad_module, tmp_path):
    data, code, fields = bad_module
    with pytest.raises(xmplayer.LoadError) as caught:
        xmplayer.Module(data)
    error = caught.value
    assert error.code == code and error.result == xmplayer._core.ERROR_LOAD
    assert error.stream_size == len(data)
    assert {name: getattr(error, name) for name in fields} == fields
    path = tmp_path / "bad.xm"
    path.write_bytes(data)
    assert xmtool_failure("info", path) == f"xmtool: {path}: {error}\n"


@pytest.mark.parametrize("load", ["Player", "Player.load", "render", "info"])
def test_every_way_of_loading_raises_the_same(bad_module, load):
    data, _, _ = bad_module
    with pytest.raises(xmplayer.LoadError) as expected:
        xmplayer.Module(data)
    with pytest.raises(xmplayer.LoadError) as caught:
        if load == "Player":
            xmplayer.Player(data)
        elif load == "Player.load":
            with xmplayer.Player() as player:
                player.load(SONG)
                try:
                    player.load(data)
                finally:
                    assert player.module is None, "a failed load leaves the player without a song"
        elif load == "render":
            xmplayer.render(data)
        else:
            xmplayer.info(data)
    assert str(caught.value) == str(expected.value)
    assert vars(caught.value) == vars(expected.value)


def test_broken_modules_load_or_raise_load_error_and_play_either_way():
    # Cuts and scattered byte changes all over the song: each loads (and then renders) or raises
    # LoadError; anything else, or a crash, is a fault of the binding.
    generator = random.Random(20240601)
    outcomes = {"loaded": 0, "refused": 0}
    for _ in range(300):
        data = bytearray(SONG_BYTES[: generator.randrange(len(SONG_BYTES) + 1)])
        for _ in range(generator.randrange(4)):
            if data:
                data[generator.randrange(len(data))] = generator.randrange(256)
        try:
            player = xmplayer.Player(bytes(data), rate=8000)
        except xmplayer.LoadError as error:
            assert str(error) and error.code != LoadErrorCode.OK
            outcomes["refused"] += 1
            continue
        with player:
            assert player.render(2000).shape[1] == 2
        outcomes["loaded"] += 1
    assert outcomes["loaded"] and outcomes["refused"]
