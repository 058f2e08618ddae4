"""Ways in which Python code can change a NumPy array that a call was given,
shared by the tests of arrays changed during a call.

`ndarray.__setstate__` and `resize(..., refcheck=False)` give an array new
memory and free the old one, whatever still points at it (a view, or a
module reading it in place); the other changes keep the memory and change
how it is read."""

import contextlib
import dis
import signal
import warnings

import numpy as np

import kelvane

from borrow_registry import shared_registry


def changed(name):
    """The ValueError text of an array argument changed during a call."""
    return (
        f"{name} changed during the call: an array argument must keep its memory, shape, strides and "
        "element type until the call returns"
    )


def new_memory(array, rows):
    """Gives `array` new memory of `rows` rows (zeros) and frees the old."""
    array.__setstate__(np.zeros((rows,) + array.shape[1:], dtype=array.dtype).__reduce__()[2])


def new_values(array, values):
    """Gives `array` new memory holding `values` (its shape may stay) and frees the old."""
    array.__setstate__(np.asarray(values, dtype=array.dtype).__reduce__()[2])


def resized(array, rows):
    """Resizes `array` to `rows` rows in place, freeing the old memory."""
    array.resize((rows,) + array.shape[1:], refcheck=False)


def retyped(array, dtype):
    """The same memory read as another element type of the same size."""
    with warnings.catch_warnings():
        # Retyping in place is deprecated, not gone: a caller's code may
        # still do it to an array it passed.
        warnings.simplefilter("ignore", DeprecationWarning)
        array.dtype = dtype


def reshaped(array, shape):
    """The same memory read in another shape."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.shape = shape


def restrided(array, strides):
    """The same memory read through other strides."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.strides = strides


def once(change):
    """`change` made the first time it is asked for; later asks do nothing.
    A change that frees memory needs making once: after it, nothing but a
    copy still holds the old values."""
    done = []

    def make_once():
        if not done:
            done.append(True)
            change()

    return make_once


@contextlib.contextmanager
def at_every_signal_while(inside, change, interval=1e-4):
    """Runs `change()` at each signal of a fast interval timer for which
    `inside(frame)` (`frame`: the Python frame the signal came to) says that
    a call is running: only Python code run by the call may change what it
    was given (a view whose owner was given new memory before the call
    points at freed memory before the module sees it). A signal that comes
    while the handler runs is dropped: a handler interrupted by itself could
    undo its own change."""
    busy = False

    def handler(signum, frame):
        nonlocal busy
        if busy:
            return
        # Busy before `inside` is asked: it may ask the borrow registry, and a
        # handler run in the middle of that would find the asker's own
        # writable borrow.
        busy = True
        try:
            if inside(frame):
                change()
        finally:
            busy = False

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, interval, interval)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def while_borrowed(array):
    """`inside` for at_every_signal_while: a call holds `array` borrowed."""
    registry = shared_registry()
    return lambda frame: registry.is_read_borrowed(array)


def while_calling(function, counted):
    """`inside` for at_every_signal_while: the signal came to the frame of
    `function` (a Python function that makes one call) as it waits at that
    call, which is how a signal handled at a poll of the call finds it. Each
    such signal is appended to `counted`.

    The interpreter also looks for signals as the call returns, with the
    frame at the same instruction, at most twice (once as the call
    instruction ends; on 3.10 once more before the next): so at least three
    signals counted mean the first of them came inside the call. Never
    before it: no signal is looked for between the arguments being pushed
    and the call being made (on 3.11 the call is made by PRECALL once it is
    specialized, hence both)."""
    code = function.__code__
    offsets = {i.offset for i in dis.get_instructions(function) if i.opname.startswith(("CALL", "PRECALL"))}

    def inside(frame):
        if frame is None or frame.f_code is not code or frame.f_lasti not in offsets:
            return False
        counted.append(frame.f_lasti)
        return True

    return inside


def boxes_2d(rng, n):
    corner = rng.uniform(0, 100, (n, 2))
    return np.hstack([corner, corner + rng.uniform(1, 10, (n, 2))])


def boxes_3d(rng, n):
    # Close enough that most pairs overlap: each IoU is real work.
    return np.hstack([rng.uniform(0, 10, (n, 3)), rng.uniform(1, 4, (n, 3)), rng.uniform(-3, 3, (n, 1))])


# The metric functions that read frames of boxes.
METRICS = {
    "compute_clear": kelvane.compute_clear,
    "compute_identity": kelvane.compute_identity,
    "compute_hota": kelvane.compute_hota,
    "evaluate": kelvane.evaluate,
}

BOX = [[0.0, 0.0, 1.0, 1.0]]
