"""What the Python package's tests share: where things are, the reference programs, and built modules.

    XMPLAYER_NATIVE_BUILD  the plain native build, for xmtool and the C library (build/, scripts/build plain)
    XMPLAYER_CORPUS_DIR    the real modules (scripts/fetch-corpus)
"""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

TOP = Path(__file__).resolve().parents[2]
NATIVE_BUILD = Path(os.environ.get("XMPLAYER_NATIVE_BUILD", TOP / "build"))
CORPUS = Path(os.environ.get("XMPLAYER_CORPUS_DIR", TOP / ".cache/corpus/usr/share/games/heroes/mod"))
SONG = TOP / "assets" / "song.xm"
XMTOOL = NATIVE_BUILD / "bin" / "xmtool"

# The embedded song and the corpus; test_corpus_is_there fails when the corpus is missing, rather than
# the tests that take it passing on the song alone.
CORPUS_MODULES = sorted(CORPUS.glob("*.xm"))
MODULES = [SONG, *CORPUS_MODULES]


def module_ids(paths):
    return [path.name for path in paths]


def xmtool(*arguments) -> bytes:
    """xmtool's standard output; fails the test on a non-zero exit."""
    result = subprocess.run([str(XMTOOL), *map(str, arguments)], capture_output=True)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


def xmtool_failure(*arguments) -> str:
    """xmtool's standard error for a command that must fail with status 1."""
    result = subprocess.run([str(XMTOOL), *map(str, arguments)], capture_output=True, text=True)
    assert result.returncode == 1, (result.returncode, result.stderr)
    return result.stderr


def little_endian(frames: np.ndarray) -> bytes:
    """int16 frames as the bytes that `xmtool render --raw` writes."""
    assert frames.dtype == np.int16 and frames.ndim == 2 and frames.shape[1] == 2
    return frames.astype("<i2").tobytes()


@pytest.fixture(scope="session")
def c_render(tmp_path_factory):
    """The C interface's own example (examples/render.c) against the plain build's shared library:
    xmtool renders at 44100 Hz only, the example at any rate. Returns render(path, seconds, rate) -> bytes,
    the song from its start as it plays on (no repeat count)."""
    program = tmp_path_factory.mktemp("native") / "render"
    library = NATIVE_BUILD / "player"
    subprocess.run(
        ["cc", "-std=c99", "-O2", "-o", str(program), str(TOP / "examples" / "render.c"), "-I", str(TOP / "include"),
         "-I", str(NATIVE_BUILD / "include"), "-L", str(library), "-lxmplayer", f"-Wl,-rpath,{library}"],
        check=True,
    )

    def render(path, seconds, rate):
        return subprocess.run([str(program), str(path), "-", str(seconds), str(rate)], capture_output=True,
                              check=True).stdout

    return render


@pytest.fixture(scope="session")
def two_subsongs(tmp_path_factory):
    """A built module of two sub-songs: order 0 jumps back to itself, so order 1 starts sub-song 1."""
    from built_modules import two_subsong_module

    path = tmp_path_factory.mktemp("built") / "two_subsongs.xm"
    path.write_bytes(two_subsong_module())
    return path
