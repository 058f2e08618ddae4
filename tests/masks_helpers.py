"""Helpers shared by the mask tests."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest


@contextlib.contextmanager
def interrupted_after(seconds):
    """Delivers a signal after `seconds` whose handler raises
    KeyboardInterrupt, as Ctrl-C does; the block must end with it. The
    signal comes from the operating system's timer: a Python thread could
    not run while the call holds the interpreter. Yields a function giving
    the seconds the block took."""
    start = time.monotonic()
    end = None

    def elapsed():
        return (end if end is not None else time.monotonic()) - start

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        with pytest.raises(KeyboardInterrupt):
            yield elapsed
    finally:
        end = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def run_isolated(code):
    """Runs `code` in a fresh interpreter and returns what it printed.
    Under the address sanitizer an allocation too large to serve then
    fails as it does elsewhere instead of ending the process."""
    env = dict(os.environ)
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "allocator_may_return_null=1"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


# --- literal constructions of the rules, run by run ----------------------------

LONGEST_RUN = 2**32 - 1


def append_run(out, length):
    """A run too long for 32 bits is written as full runs joined by
    zero-length runs of the other state."""
    while length > LONGEST_RUN:
        out += [LONGEST_RUN, 0]
        length -= LONGEST_RUN
    out.append(length)


class RunCursor:
    """One list of the walk: its remaining run, the next run to take, and
    its state. Taking a run that empties the current one takes exactly one
    next run, even a zero-length one."""

    def __init__(self, counts):
        self.counts = counts
        self.remaining = counts[0] if counts else 0
        self.next = 1
        self.foreground = False

    def exhausted(self):
        return self.remaining == 0 and self.next >= len(self.counts)

    def advance(self, length):
        self.remaining -= length
        if self.remaining == 0 and self.next < len(self.counts):
            self.remaining = self.counts[self.next]
            self.next += 1
            self.foreground = not self.foreground


def walk_pair(a, b, intersect):
    """One walk of the merge: a run is emitted where the merged state changes
    and once when both lists are consumed."""
    first, second = RunCursor(a), RunCursor(b)
    out, merged, accumulated = [], False, 0
    while True:
        step = min(first.remaining, second.remaining)
        accumulated += step
        first.advance(step)
        second.advance(step)
        if intersect:
            state = first.foreground and second.foreground
        else:
            state = first.foreground or second.foreground
        done = first.exhausted() and second.exhausted()
        if state != merged or done:
            append_run(out, accumulated)
            accumulated = 0
        if done:
            return out
        merged = state


def fold_merge(masks, intersect):
    """mask_merge as the fold from the left: (size, counts)."""
    if not masks:
        return (0, 0), []
    size, first = masks[0]
    if size[0] * size[1] == 0 or len(masks) == 1:
        return size, list(first)
    accumulator = list(first)
    for _, counts in masks[1:]:
        accumulator = walk_pair(accumulator, counts, intersect)
    return size, accumulator


def walk_iou(a, b, crowd):
    """IoU by the walk over both run lists together (exact integers)."""
    if not a or not b:
        return 0.0
    first, second = RunCursor(a), RunCursor(b)
    inter = union = 0
    while not (first.exhausted() and second.exhausted()):
        step = min(first.remaining, second.remaining)
        if first.foreground or second.foreground:
            union += step
        if first.foreground and second.foreground:
            inter += step
        first.advance(step)
        second.advance(step)
    if inter == 0:
        return 0.0
    denominator = sum(a[1::2]) if crowd else union
    return 0.0 if denominator == 0 else inter / denominator


def pixels(counts):
    """The flat pixels of a run list, 0 and 1, in run order."""
    flat = []
    for i, run in enumerate(counts):
        flat += [i % 2] * run
    return flat


def maximal_runs(flat):
    counts, state, run = [], 0, 0
    for value in flat:
        if value == state:
            run += 1
        else:
            counts.append(run)
            state, run = value, 1
    counts.append(run)
    return counts


def random_counts(rng, total, zero_runs=True, longest=5):
    """Run lengths covering `total` pixels; with `zero_runs`, zero-length
    runs anywhere (inside, at the start and at the end)."""
    counts, left = [], total
    while left > 0:
        run = min(left, rng.randint(0 if zero_runs else 1, longest))
        counts.append(run)
        left -= run
    if zero_runs:
        if rng.random() < 0.3:
            counts += [0] * rng.randint(1, 3)
        if rng.random() < 0.2:
            counts[:0] = [0, 0]
        if rng.random() < 0.2:
            counts[:0] = [0]
    return counts
