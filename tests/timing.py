"""Timing for the tests that bound a ratio of two of our own runs."""

import time


def best_time(call, repeats=3):
    """The shortest of `repeats` runs of `call`, in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best
