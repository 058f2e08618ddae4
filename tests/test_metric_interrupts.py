"""A signal that arrives during a long metric call ends the call with the
signal handler's exception, and an Accumulator keeps its state.

The timer fires while the arguments are converted (no Python code runs
then, so the handler waits for the computation's next check)."""

import signal

import pytest

import kelvane


class Interrupted(Exception):
    pass


@pytest.fixture
def alarm():
    """Arms a one-shot timer whose handler raises Interrupted."""
    def raise_interrupted(signum, frame):
        raise Interrupted

    # The first box argument looks NumPy up, which runs Python code; do it
    # before the timer is armed.
    kelvane.iou_matrix([[0, 0, 1, 1]], [[0, 0, 1, 1]])
    previous = signal.signal(signal.SIGALRM, raise_interrupted)
    try:
        yield lambda: signal.setitimer(signal.ITIMER_REAL, 0.001)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


FRAMES = 3000
OBJECTS = 20
GT_IDS = [list(range(OBJECTS))] * FRAMES
PRED_IDS = [list(range(100, 100 + OBJECTS))] * FRAMES
SIMILARITY = [[[0.9 if i == j else 0.1 for j in range(OBJECTS)] for i in range(OBJECTS)] for _ in range(FRAMES)]
BOXES = [[[10.0 * k, 0.0, 10.0 * k + 8.0, 8.0] for k in range(OBJECTS)] for _ in range(FRAMES)]


@pytest.mark.parametrize("call", [
    lambda: kelvane.compute_clear_from_similarity(GT_IDS, PRED_IDS, SIMILARITY),
    lambda: kelvane.compute_identity_from_similarity(GT_IDS, PRED_IDS, SIMILARITY),
    lambda: kelvane.compute_hota_from_similarity(GT_IDS, PRED_IDS, SIMILARITY),
    lambda: kelvane.compute_motmetrics_switch_events(GT_IDS, PRED_IDS, SIMILARITY),
    lambda: kelvane.evaluate(GT_IDS, BOXES, PRED_IDS, BOXES),
    lambda: kelvane.compute_clear(GT_IDS, BOXES, PRED_IDS, BOXES),
], ids=["clear", "identity", "hota", "switch events", "evaluate", "clear boxes"])
def test_a_long_call_ends_with_the_signal_handlers_exception(alarm, call):
    alarm()
    with pytest.raises(Interrupted):
        call()


def test_an_interrupted_update_changes_no_state(alarm):
    accumulator = kelvane.Accumulator()
    accumulator.update_from_similarity([1], [5], [[0.9]])
    before = repr(accumulator.compute())
    similarity = [[0.9 if i == j else 0.1 for j in range(1500)] for i in range(1500)]
    alarm()
    with pytest.raises(Interrupted):
        accumulator.update_from_similarity(list(range(1500)), list(range(1500)), similarity)
    assert accumulator.num_frames == 1
    assert repr(accumulator.compute()) == before
    accumulator.update_from_similarity([1], [5], [[0.9]])
    assert accumulator.num_frames == 2
