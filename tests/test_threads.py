"""One-time initialisations raced by threads: the first NumPy lookup, the
borrow registry and the class objects are each made once, and a thread that
finds another one making them waits instead of deadlocking."""

import subprocess
import sys
import textwrap

RACE = """
    import sys
    import threading

    import kelvane

    start = threading.Barrier(8)
    results, errors = [], []

    def first_calls():
        try:
            start.wait()
            matching = kelvane.match_boxes([[0, 0, 1, 1]], [[0, 0, 1, 1]])
            results.append((kelvane.iou_matrix([[0, 0, 2, 2]], [[0, 0, 1, 1]]), matching.matches, type(matching)))
        except BaseException as error:  # report everything, internal failures included
            errors.append(repr(error))

    threads = [threading.Thread(target=first_calls) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads), "a thread hung"
    assert not errors, errors
    assert len(results) == 8
    assert all(result[:2] == ([[0.25]], [(0, 0)]) for result in results)
    assert len({id(result[2]) for result in results}) == 1
    print("ok")
"""


def test_first_calls_from_many_threads_at_once():
    # A fresh interpreter, so that nothing was initialised before the race.
    for _ in range(3):
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(RACE)], capture_output=True, text=True,
                                timeout=120)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "ok"
