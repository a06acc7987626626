"""Players on separate threads: each renders what it renders alone, the GIL is let go while the library
works, and calls on one player from two threads take turns."""
import threading

import numpy as np

import xmplayer
from conftest import CORPUS_MODULES, SONG

SECONDS = 30


def _render_in_chunks(player, frames, chunk=4096):
    return np.concatenate([player.render(min(chunk, frames - done)) for done in range(0, frames, chunk)])


def test_two_threads_render_what_each_renders_alone():
    shared = xmplayer.Module(SONG)
    sources = [shared, CORPUS_MODULES[0], shared]  # two players of one module, one of another
    alone = [xmplayer.render(source, seconds=SECONDS, rate=48000, repeat=-1) for source in sources]
    results = [None] * len(sources)
    failures = []

    def work(index):
        try:
            with xmplayer.Player(sources[index], rate=48000) as player:
                results[index] = _render_in_chunks(player, SECONDS * 48000)
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(sources))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for got, expected in zip(results, alone):
        np.testing.assert_array_equal(got, expected)


def test_the_position_moves_while_another_thread_renders():
    # One long render call on a thread: with the GIL let go, this thread reads the position while the
    # library is inside the call and sees it between the start and the end.
    frames = 600 * 44100
    player = xmplayer.Player(SONG)
    inside = threading.Event()
    out = np.empty((frames, 2), np.int16)

    def work():
        inside.set()
        player.render_into(out)

    thread = threading.Thread(target=work)
    thread.start()
    inside.wait()
    seen = set()
    while thread.is_alive():
        seen.add(player.position.frame)
    thread.join()
    assert any(0 < frame < frames for frame in seen), sorted(seen)[:10]
    player.close()


def test_calls_on_one_player_from_two_threads_take_turns():
    # Seeks and a close from other threads wait for the render that runs: it comes out whole and as it
    # would alone, and the player is closed after it.
    seconds = 300
    player = xmplayer.Player(SONG)
    rendered = []
    thread = threading.Thread(target=lambda: rendered.append(player.render(seconds * 44100)))
    thread.start()
    while thread.is_alive() and player.position.frame == 0:
        pass  # until the render is inside the library
    seekers = [threading.Thread(target=lambda: [player.seek_frame(0) for _ in range(20)]) for _ in range(2)]
    for seeker in seekers:
        seeker.start()
    for seeker in seekers:
        seeker.join()
    player.close()
    thread.join()
    assert player.closed and len(rendered) == 1
    np.testing.assert_array_equal(rendered[0], xmplayer.render(SONG, seconds=seconds, repeat=-1))
