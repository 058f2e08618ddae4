"""Ctrl-C ends a long IoU matrix or matching: the computations poll for
pending signals between rows and inside the assignment solver."""

import gc
import signal
import time

import numpy as np
import pytest

import kelvane


def boxes_2d(rng, n):
    # Large boxes near one corner: every pair overlaps, so the IoU matrix is
    # dense and the optimal assignment has real work to do.
    corner = rng.uniform(0, 10, (n, 2))
    return np.hstack([corner, corner + rng.uniform(50, 100, (n, 2))])


def boxes_3d(rng, n):
    return np.hstack([rng.uniform(0, 20, (n, 3)), rng.uniform(1, 4, (n, 3)), rng.uniform(-3, 3, (n, 1))])


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def seconds_until_interrupted(call, after):
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    # Python code that the collector runs inside the call (callbacks that
    # other libraries register in gc.callbacks) would take the signal's
    # exception as its own and lose it as unraisable.
    collecting = gc.isenabled()
    gc.disable()
    start = time.perf_counter()
    try:
        signal.setitimer(signal.ITIMER_REAL, after)
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.perf_counter() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if collecting:
            gc.enable()


CALLS = {
    "iou_matrix": (boxes_2d, 2500, kelvane.iou_matrix),
    "match_boxes": (boxes_2d, 2000, kelvane.match_boxes),
    "iou_3d_matrix": (boxes_3d, 1200, kelvane.iou_3d_matrix),
    "match_boxes_3d": (boxes_3d, 1200, kelvane.match_boxes_3d),
}


@pytest.mark.parametrize("name", CALLS)
def test_a_long_call_ends_soon_after_the_signal(name):
    make, n, function = CALLS[name]
    rng = np.random.default_rng(7)
    a, b = make(rng, n), make(rng, n)
    function(a[:2], b[:2])  # the one-time lookups are not part of the timing
    whole = seconds_of(lambda: function(a, b))
    # Signalled a tenth of the way in, the call must end well before the end.
    assert seconds_until_interrupted(lambda: function(a, b), whole / 10) < whole / 2


def test_the_call_after_an_interrupt_is_unaffected():
    rng = np.random.default_rng(3)
    a, b = boxes_2d(rng, 1500), boxes_2d(rng, 1500)
    expected = kelvane.match_boxes(a[:50], b[:50]).matches
    seconds_until_interrupted(lambda: kelvane.iou_matrix(a, b), 0.01)
    assert kelvane.match_boxes(a[:50], b[:50]).matches == expected
