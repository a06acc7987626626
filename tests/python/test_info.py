"""xmplayer.info(): what `xmtool info --json` prints, as a dict."""
import io
import json

import pytest

import xmplayer
from conftest import MODULES, SONG, module_ids, xmtool


@pytest.mark.parametrize("path", MODULES, ids=module_ids(MODULES))
def test_info_is_xmtools_json(path):
    assert xmplayer.info(str(path)) == json.loads(xmtool("info", path, "--json"))


def test_sub_songs_are_xmtools(two_subsongs):
    found = xmplayer.info(two_subsongs)
    assert found == json.loads(xmtool("info", two_subsongs, "--json"))
    assert [entry["start_order"] for entry in found["subsongs"]] == [0, 1]


@pytest.mark.parametrize(
    "source, name",
    [
        (lambda: SONG.read_bytes(), None),
        (lambda: memoryview(SONG.read_bytes()), None),
        (lambda: io.BytesIO(SONG.read_bytes()), None),
        (lambda: open(SONG, "rb"), str(SONG)),
        (lambda: SONG, str(SONG)),
    ],
    ids=["bytes", "memoryview", "BytesIO", "open file", "Path"],
)
def test_file_names_the_source_where_it_has_a_name(source, name):
    expected = json.loads(xmtool("info", SONG, "--json"))
    opened = source()
    try:
        found = xmplayer.info(opened)
    finally:
        if hasattr(opened, "close"):
            opened.close()
    assert found.pop("file") == name
    expected.pop("file")
    assert found == expected


def test_names_are_latin_1_with_control_characters_shown_as_question_marks():
    from built_modules import build_xm

    data = bytearray(build_xm([(4, {})], [0], name="x"))
    data[17:37] = "Caf\xe9\x01 tab\tend   ".encode("latin-1").ljust(20, b"\0")
    assert xmplayer.info(bytes(data))["module_name"] == "Café? tab?end"
