"""A long call reads its arrays in place and polls for signals, so that
Ctrl-C ends it; the Python signal handlers run at those polls. A handler
that gives an argument new memory (and frees the old), or makes the same
memory read as another shape, strides or element type, must end the call
with the ValueError naming that argument, before the freed memory is read
again. A handler that only changes values is read as it is.

Each handler here runs at every signal of a fast interval timer that comes
while the call holds the array borrowed, and changes the array again each
time, so whichever poll of the call comes first finds it changed. Under AddressSanitizer with PYTHONMALLOC=malloc (CI's sanitizer
leg), reading the freed memory would stop the run."""

import dataclasses
import itertools
from typing import Any, Callable, Optional

import numpy as np
import pytest

import kelvane
from array_changes import (
    at_every_signal_while,
    boxes_2d,
    boxes_3d,
    changed,
    new_memory,
    reshaped,
    resized,
    restrided,
    retyped,
    while_borrowed,
)


def at_every_signal_inside_the_call(array, change, interval=1e-4):
    """Runs `change()` at each signal of a fast interval timer that comes
    while a call holds `array` borrowed: only Python code run by the call
    changes it (a view whose owner was given new memory before a call
    points at freed memory before the module sees it, as in NumPy itself)."""
    return at_every_signal_while(while_borrowed(array), change, interval)


def bitmap(rng, _n):
    # Its own memory (np.kron returns a view), so that it can be resized.
    return np.kron(rng.integers(0, 2, (256, 256), dtype=np.uint8), np.ones((16, 16), dtype=np.uint8)).copy()


@dataclasses.dataclass(frozen=True)
class Call:
    make: Callable[[Any, int], np.ndarray]
    size: int
    # The function, given the watched argument and an array of the same kind.
    run: Callable[[np.ndarray, np.ndarray], Any]
    parameter: str
    other_dtype: Any  # of the same item size


CALLS = {
    "iou_matrix boxes_a": Call(boxes_2d, 3000, lambda a, b: kelvane.iou_matrix(a, b), "boxes_a", np.int64),
    "iou_matrix boxes_b": Call(boxes_2d, 3000, lambda a, b: kelvane.iou_matrix(b, a), "boxes_b", np.int64),
    "match_boxes boxes_a": Call(
        boxes_2d, 3000, lambda a, b: kelvane.match_boxes(a, b, method="greedy"), "boxes_a", np.int64
    ),
    "iou_3d_matrix boxes_b": Call(boxes_3d, 400, lambda a, b: kelvane.iou_3d_matrix(b, a), "boxes_b", np.int64),
    "match_boxes_3d boxes_a": Call(
        boxes_3d, 400, lambda a, b: kelvane.match_boxes_3d(a, b, method="greedy"), "boxes_a", np.int64
    ),
    "mask_encode bitmap": Call(bitmap, 0, lambda a, _b: kelvane.mask_encode(a), "bitmap", np.int8),
}


def each_in_turn(set_value, values):
    """A change that sets the next of `values` each time it runs. No value
    comes back within a call, so every poll finds the array other than it
    was at the last look."""
    values = iter(values)
    return lambda: set_value(next(values))


def element_types(first, second):
    # A new type object each time (the metadata differs), the two kinds in turn.
    return (np.dtype(second if k % 2 else first, metadata={"k": k}) for k in itertools.count(1))


def shapes(array):
    # Every two-dimensional shape of the same memory, the widest rows last.
    size = array.size
    return [(size // width, width) for width in range(1, size + 1) if size % width == 0 and width != array.shape[1]]


def strides(array):
    # Rows that all start at the same byte, their items ever further apart.
    return ((0, k * array.itemsize) for k in itertools.count(2))


@dataclasses.dataclass
class Argument:
    array: np.ndarray
    owner: Optional[np.ndarray]  # what `array` is a view of, if anything


def own(call, rng):
    return Argument(call.make(rng, call.size), None)


def view_of_larger(call, rng):
    owner = np.concatenate([call.make(rng, call.size), call.make(rng, call.size)[:8]])
    return Argument(owner[: len(owner) - 8], owner)


def view_of_same(call, rng):
    # NumPy measures the memory new strides may reach by the array's owner:
    # a view can be given its old strides back, an owner cannot.
    owner = call.make(rng, call.size)
    return Argument(owner[:], owner)


# Each entry: how the argument is made, and the change a handler makes to it.
CHANGES = {
    "new memory": (own, lambda call, arg: lambda: new_memory(arg.array, len(arg.array) - 1)),
    "resized": (own, lambda call, arg: lambda: resized(arg.array, len(arg.array) - 1)),
    "retyped": (
        own,
        lambda call, arg: each_in_turn(lambda t: retyped(arg.array, t), element_types(call.other_dtype, arg.array.dtype)),
    ),
    "reshaped": (own, lambda call, arg: each_in_turn(lambda s: reshaped(arg.array, s), shapes(arg.array))),
    "restrided": (view_of_same, lambda call, arg: each_in_turn(lambda s: restrided(arg.array, s), strides(arg.array))),
    "owner given new memory": (view_of_larger, lambda call, arg: lambda: new_memory(arg.owner, len(arg.owner) - 1)),
    "owner resized": (view_of_larger, lambda call, arg: lambda: resized(arg.owner, len(arg.owner) - 1)),
}


@pytest.mark.parametrize("change_name", CHANGES)
@pytest.mark.parametrize("call_name", CALLS)
def test_a_change_made_at_a_poll_ends_the_call_naming_the_argument(call_name, change_name):
    call = CALLS[call_name]
    make_argument, make_change = CHANGES[change_name]
    rng = np.random.default_rng(11)
    argument = make_argument(call, rng)
    partner = call.make(rng, call.size)
    call.run(argument.array[:2], partner[:2])  # the one-time lookups happen outside the timer
    with at_every_signal_inside_the_call(argument.array, make_change(call, argument)), pytest.raises(
        ValueError
    ) as error:
        call.run(argument.array, partner)
    assert str(error.value) == changed(call.parameter)


@pytest.mark.parametrize("call_name", ["match_boxes boxes_a", "match_boxes_3d boxes_a", "mask_encode bitmap"])
def test_values_changed_at_a_poll_are_read_as_they_are(call_name):
    call = CALLS[call_name]
    rng = np.random.default_rng(12)
    array, partner = call.make(rng, call.size), call.make(rng, call.size)
    replacement = call.make(rng, call.size)

    def swap_values():
        array[...] = replacement[: len(array)]

    with at_every_signal_inside_the_call(array, swap_values):
        call.run(array, partner)


def test_a_signal_that_changes_nothing_lets_the_call_finish_as_without_it():
    rng = np.random.default_rng(13)
    a, b = boxes_2d(rng, 3000), boxes_2d(rng, 3000)
    expected = kelvane.match_boxes(a, b, method="greedy")
    with at_every_signal_inside_the_call(a, lambda: None):
        matching = kelvane.match_boxes(a, b, method="greedy")
    assert (matching.matches, matching.scores) == (expected.matches, expected.scores)
