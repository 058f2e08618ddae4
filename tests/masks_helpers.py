"""Shared by the mask tests: literal constructions of the rules (pixel by
pixel, or run by run as the rules walk them), random masks, memory layouts
of one bitmap, and the machinery of the interruption and memory tests."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from kelvane import Mask

LONGEST_RUN = 2**32 - 1


# --- pixels ------------------------------------------------------------------

def pixels(counts):
    """The flat pixels of a run list, 0 and 1, in run order."""
    flat = []
    for i, run in enumerate(counts):
        flat += [i % 2] * run
    return flat


def maximal_runs(flat):
    """The maximal runs of a flat sequence of states, background first."""
    counts, state, run = [], 0, 0
    for value in flat:
        if value == state:
            run += 1
        else:
            counts.append(run)
            state, run = value, 1
    counts.append(run)
    return counts


def column_major_runs(grid):
    """The maximal runs of a 2D grid walked column by column, any non-zero
    value foreground."""
    return maximal_runs([int(v != 0) for v in np.asarray(grid).T.reshape(-1)])


def reference_iou(a, b, crowd=False):
    """IoU of two masks counted pixel by pixel."""
    pa, pb = pixels(a.counts), pixels(b.counts)
    inter = sum(x & y for x, y in zip(pa, pb))
    union = sum(x | y for x, y in zip(pa, pb))
    denominator = sum(pa) if crowd else union
    if inter == 0 or denominator == 0:
        return 0.0
    return inter / denominator


def reference_box(h, w, counts):
    """The rule of the runs: a counted run that leaves its column spans all rows."""
    boxes, position = [], 0
    for i, run in enumerate(counts):
        if i % 2 == 1 and run > 0:
            first, last = position, position + run - 1
            c0, r0, c1, r1 = first // h, first % h, last // h, last % h
            boxes.append((c0, r0, c1, r1) if c0 == c1 else (c0, 0, c1, h - 1))
        position += run
    if not boxes:
        return (0.0, 0.0, 0.0, 0.0)
    x0 = min(b[0] for b in boxes)
    y0 = min(b[1] for b in boxes)
    x1 = max(b[2] for b in boxes) + 1
    y1 = max(b[3] for b in boxes) + 1
    return (float(x0), float(y0), float(x1), float(y1))


def foreground_intervals(counts):
    """The foreground of a run list as maximal [start, end) position pairs."""
    intervals, position = [], 0
    for i, run in enumerate(counts):
        if i % 2 == 1 and run > 0:
            if intervals and intervals[-1][1] == position:
                intervals[-1] = (intervals[-1][0], position + run)
            else:
                intervals.append((position, position + run))
        position += run
    return intervals


# --- the walks of the rules, run by run ----------------------------------------

def append_run(out, length):
    """A run too long for 32 bits is written as full runs joined by
    zero-length runs of the other state."""
    while length > LONGEST_RUN:
        out += [LONGEST_RUN, 0]
        length -= LONGEST_RUN
    out.append(length)


class RunCursor:
    """One list of a walk: its remaining run, the next run to take and its
    state. Emptying the current run takes exactly one next run, even a
    zero-length one."""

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
    """mask_merge as the fold from the left over (size, counts) pairs."""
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


# --- random masks ----------------------------------------------------------------

def random_counts(rng, total, zero_runs=True, longest=5):
    """Run lengths covering `total` pixels, each run up to `longest` (or up
    to a value drawn from `longest` for each run, when it is a sequence);
    with `zero_runs`, zero-length runs anywhere: inside, and now and then a
    leading pair (a double flip) or a trailing few."""
    counts, left = [], total
    while left > 0:
        bound = rng.choice(longest) if isinstance(longest, (list, tuple)) else longest
        run = min(left, rng.randint(0 if zero_runs else 1, bound))
        counts.append(run)
        left -= run
    if zero_runs:
        if rng.random() < 0.3:
            counts += [0] * rng.randint(1, 3)
        if rng.random() < 0.2:
            counts[:0] = [0, 0]
    return counts


def random_bitmap(rng, h, w):
    """A uint8 image from a NumPy generator: empty, full, noise, blobs,
    stripes across the band and vector edges, or one pixel, with any
    non-zero byte value for the foreground."""
    kind = rng.integers(0, 6)
    if kind == 0:
        grid = np.zeros((h, w), dtype=bool)
    elif kind == 1:
        grid = np.ones((h, w), dtype=bool)
    elif kind == 2:
        grid = rng.random((h, w)) < rng.random()
    elif kind == 3:
        grid = np.zeros((h, w), dtype=bool)
        for _ in range(rng.integers(1, 4)):
            y, x = rng.integers(0, max(h, 1)), rng.integers(0, max(w, 1))
            grid[y:y + rng.integers(1, h + 2), x:x + rng.integers(1, w + 2)] = True
    elif kind == 4:
        grid = np.zeros((h, w), dtype=bool)
        grid[:, rng.integers(0, max(w, 1)):] = True
        grid[rng.integers(0, max(h, 1)):, :] ^= True
    else:
        grid = np.zeros((h, w), dtype=bool)
        if h and w:
            grid[rng.integers(0, h), rng.integers(0, w)] = True
    return grid.astype(np.uint8) * rng.integers(1, 256, size=(h, w)).astype(np.uint8)


def random_masks(rng, count, h, w):
    return [Mask((h, w), random_counts(rng, h * w, longest=[1, 2, 5, 40])) for _ in range(count)]


def with_zero_runs(rng, counts):
    """The same pixels in other runs: some runs split by zero-length runs of
    the other state, and zero-length pairs added between runs."""
    out = []
    for run in counts:
        if run > 1 and rng.random() < 0.2:
            cut = rng.randint(1, run - 1)
            out += [cut, 0, run - cut]
        else:
            out.append(run)
        if rng.random() < 0.1:
            out += [0, 0]
    return out


def frame_objects(rng, h, w, count):
    """Masks of objects in one h-by-w frame (rectangles, some touching the
    frame's edges, some empty), as lists of maximal runs."""
    objects = []
    for _ in range(count):
        grid = np.zeros((h, w), dtype=np.uint8)
        if rng.random() > 0.1:
            y0, x0 = rng.randrange(h), rng.randrange(w)
            grid[y0:y0 + rng.randint(1, max(1, h // 2)), x0:x0 + rng.randint(1, max(1, w // 2))] = 1
            if rng.random() < 0.3:
                grid[rng.randrange(h), rng.randrange(w)] = 1  # a stray pixel
        objects.append(column_major_runs(grid))
    return objects


def mask_forms(rng, size, counts):
    """One mask in a random one of the forms a mask argument takes."""
    form = rng.randrange(4)
    if form == 0:
        return Mask(size, counts)
    if form == 1:
        return {"size": list(size), "counts": Mask(size, counts).to_coco()}
    if form == 2:
        return {"size": size, "counts": Mask(size, counts).to_coco().encode()}
    return {"size": size, "counts": list(counts)}


# --- one bitmap, many layouts ------------------------------------------------------

def layouts(grid):
    """The same image in many memory layouts, each a view of its own memory:
    row- and column-contiguous, sliced, reversed (negative strides) and
    misaligned, so that every way of reading is taken."""
    h, w = grid.shape
    tall = np.zeros((2 * h, w), dtype=np.uint8)
    tall[::2] = grid
    wide = np.zeros((h, 3 * w), dtype=np.uint8)
    wide[:, ::3] = grid
    padded = np.zeros(grid.size + 1, dtype=np.uint8)
    misaligned = padded[1:].reshape(grid.shape)
    misaligned[...] = grid
    padded_fortran = np.zeros(grid.size + 1, dtype=np.uint8)
    misaligned_fortran = padded_fortran[1:].reshape(grid.shape[::-1]).T
    misaligned_fortran[...] = grid
    return [
        grid,
        np.asfortranarray(grid),
        grid.T.copy().T,
        tall[::2],
        wide[:, ::3],
        np.ascontiguousarray(grid[::-1, ::-1])[::-1, ::-1],
        np.ascontiguousarray(grid[:, ::-1])[:, ::-1],
        np.ascontiguousarray(grid[::-1])[::-1],
        np.asfortranarray(grid[::-1])[::-1],
        np.asfortranarray(grid[:, ::-1])[:, ::-1],
        misaligned,
        misaligned_fortran,
    ]


# --- interruption and memory -------------------------------------------------------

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
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()
