"""Letting a reference go can run Python code. A conversion may take the
item it converts (or the list holding it) out of the input; the module's
reference is then the last one, and the finalizer that runs when the module
drops it may shrink, grow or replace the very list being read. Every reader
must go on from the list as the finalizer left it, as the iterator protocol
does: never past its end (a crash, or an IndexError the protocol never
raises) and never stopping short of the items it gained.

The oracle is the protocol's outcome: the same input built from trivial list
subclasses. Each reader is tried with the item that takes itself out at the
first, a middle and the last position of the list it reads."""

import dataclasses
from typing import Any, Callable

import pytest

import kelvane
from protocol_oracle import L, Runs, assert_as_the_protocol_gives


class Finalized(Runs):
    """A number whose conversion first runs `take_out`, and whose finalizer
    runs `change`."""

    def __init__(self, value, take_out, change):
        super().__init__(value, take_out)
        self.change = change

    def __del__(self):
        self.change()


class bool_(Finalized):  # noqa: N801 - named as NumPy's bool scalar, which the bool conversion accepts
    __module__ = "numpy"

    def __bool__(self):
        self.action()
        return bool(self.value)


class FinalizedRow(list):
    """A row whose len(), the first thing a fixed-length read asks, runs
    `take_out`, and whose finalizer runs `change`."""

    def __init__(self, items, take_out, change):
        super().__init__(items)
        self.take_out, self.change = take_out, change

    def __len__(self):
        self.take_out()
        return list.__len__(self)

    def __del__(self):
        self.change()


class FinalizedMask(dict):
    """A mask dict whose lookups run `take_out`, and whose finalizer runs `change`."""

    def __init__(self, items, take_out, change):
        super().__init__(items)
        self.take_out, self.change = take_out, change

    def __getitem__(self, key):
        self.take_out()
        return dict.__getitem__(self, key)

    def __del__(self):
        self.change()


# How the item at position k holds what takes itself out: given the plain
# item, the take_out and the change.
def itself(item, take_out, change):
    return Finalized(item, take_out, change)


def first_number(row, take_out, change):
    """The row, its first number replaced by one that takes the row out:
    the row is let go with the number's last reference."""
    return type(row)([Finalized(row[0], take_out, change), *row[1:]])


def first_number_of_first_row(frame, take_out, change):
    return type(frame)([first_number(frame[0], take_out, change), *frame[1:]])


def as_row_subclass(row, take_out, change):
    return FinalizedRow(row, take_out, change)


def as_numpy_bool(flag, take_out, change):
    return bool_(flag, take_out, change)


def as_mask_subclass(mask, take_out, change):
    return FinalizedMask(mask, take_out, change)


@dataclasses.dataclass(frozen=True)
class Reader:
    name: str
    length: int
    # Item i of the list being read, its own lists of the given type.
    plain: Callable[[int, type], Any]
    # An item whose conversion fails: reading it shows in the outcome.
    bad: Any
    holding: Callable[[Any, Callable, Callable], Any]
    # The call that reads the list, given it and the list type.
    call: Callable[[Any, type], Callable[[], Any]]


def box(i, seq):
    return seq([float(i), float(i % 7), i + 10.0, i % 7 + 12.0])


def box_3d(i, seq):
    return seq([float(i), 0.0, float(i % 5), 4.0, 2.0, 3.0, 0.1 * i])


def frames_of(seq, count, frame):
    return seq(frame() for _ in range(count))


def accumulated(gt_ids, gt_boxes, seq):
    accumulator = kelvane.Accumulator()
    accumulator.update(gt_ids, gt_boxes, seq(), seq())
    return accumulator.compute()


MASK = kelvane.Mask([3, 7], [4, 9, 8])

READERS = [
    Reader("box set, a number takes its box out", 21, box, [0, 0, "x", 1], first_number,
           lambda boxes, seq: lambda: kelvane.iou_matrix(boxes, [[0, 0, 20, 20]])),
    Reader("box set, a box subclass takes itself out", 21, box, [0, 0, "x", 1], as_row_subclass,
           lambda boxes, seq: lambda: kelvane.match_boxes(boxes, [[0, 0, 20, 20], [5, 5, 9, 9]], 0.0)),
    Reader("3D box set", 21, box_3d, [0, 0, 0, 1, 1, "x", 0], first_number,
           lambda boxes, seq: lambda: kelvane.iou_3d_matrix(boxes, [[0, 0, 0, 4, 2, 3, 0]])),
    Reader("3D box set, a box subclass", 21, box_3d, [0] * 6, as_row_subclass,
           lambda boxes, seq: lambda: kelvane.match_boxes_3d(boxes, [[0, 0, 0, 4, 2, 3, 0]], 0.0)),
    Reader("a frame's box set", 21, box, None, first_number,
           lambda boxes, seq: lambda: kelvane.evaluate(seq([seq(range(21))]), seq([boxes]), seq([seq()]),
                                                       seq([seq()]))),
    Reader("the box set of an update", 21, box, [1, 2, 3], first_number,
           lambda boxes, seq: lambda: accumulated(seq(range(21)), boxes, seq)),
    Reader("box frames", 21, lambda i, seq: seq([box(i, seq), box(i + 1, seq)]), "text", first_number_of_first_row,
           lambda frames, seq: lambda: kelvane.compute_clear(
               frames_of(seq, 21, lambda: seq([1, 2])), frames, frames_of(seq, 21, seq),
               frames_of(seq, 21, seq))),
    Reader("ids", 21, lambda i, seq: i, 2**63, itself,
           lambda ids, seq: lambda: kelvane.compute_clear_from_similarity(
               seq([ids]), seq([seq()]), seq([frames_of(seq, 21, seq)]))),
    Reader("id frames", 21, lambda i, seq: seq([i, i + 1]), "text", first_number,
           lambda frames, seq: lambda: kelvane.compute_identity_from_similarity(
               frames, frames_of(seq, 21, lambda: seq([7])), frames_of(seq, 21, lambda: seq([seq([0.5])] * 2)))),
    Reader("a similarity row", 21, lambda i, seq: i / 32, "x", itself,
           lambda row, seq: lambda: kelvane.compute_clear_from_similarity(
               seq([seq([1])]), seq([seq(range(21))]), seq([seq([row])]))),
    Reader("a frame's similarity rows", 21, lambda i, seq: seq([i / 32, 1 - i / 32]), "x", first_number,
           lambda rows, seq: lambda: kelvane.compute_hota_from_similarity(
               seq([seq(range(21))]), seq([seq([1, 2])]), seq([rows]))),
    Reader("similarity frames", 21, lambda i, seq: seq([seq([i / 32])]), "text", first_number_of_first_row,
           lambda frames, seq: lambda: kelvane.compute_clear_from_similarity(
               frames_of(seq, 21, lambda: seq([1])), frames_of(seq, 21, lambda: seq([2])), frames)),
    Reader("crowd flags", 21, lambda i, seq: i % 2 == 0, 1, as_numpy_bool,
           lambda flags, seq: lambda: kelvane.mask_iou_matrix(seq([MASK]), seq([MASK] * 21), flags)),
    Reader("run lengths", 21, lambda i, seq: 1 + i % 3, -1, itself,
           lambda counts, seq: lambda: kelvane.Mask(seq([6, 7]), counts)),
    Reader("masks", 21, lambda i, seq: {"size": seq([2, 2]), "counts": seq([i % 4, 4 - i % 4])}, 5,
           as_mask_subclass, lambda masks, seq: lambda: kelvane.mask_iou_matrix(masks, seq([MASK]))),
    Reader("masks to merge", 21, lambda i, seq: {"size": seq([3, 7]), "counts": seq([i, 21 - i])}, 5,
           as_mask_subclass, lambda masks, seq: lambda: kelvane.mask_merge(masks).counts),
    Reader("one box", 4, lambda i, seq: float(i), "x", itself,
           lambda one_box, seq: lambda: kelvane.iou(one_box, [0, 0, 2, 3])),
    Reader("one 3D box", 7, lambda i, seq: float(i + 1), "x", itself,
           lambda one_box, seq: lambda: kelvane.iou_3d(one_box, [0, 0, 0, 4, 2, 3, 0])),
    Reader("a mask size", 2, lambda i, seq: (3, 7)[i % 2], -1, itself,
           lambda size, seq: lambda: kelvane.Mask(size, [21])),
]


def replace_next(items, k, plain, bad):
    if k + 1 < len(items):
        items[k + 1] = bad
    else:
        items.append(bad)


# What the finalizer does to the list being read: (items, the position k
# of the item that took itself out, its plain items, a bad item).
CHANGES = {
    "emptied": lambda items, k, plain, bad: items.clear(),
    "cut after the item": lambda items, k, plain, bad: items.__delitem__(slice(k + 1, None)),
    "cut before the item": lambda items, k, plain, bad: items.__delitem__(slice(0, 2)),
    "grown": lambda items, k, plain, bad: items.extend(plain(30 + i) for i in range(5)),
    "grown by a bad item": lambda items, k, plain, bad: items.append(bad),
    "the next item replaced by a bad one": replace_next,
    "every item replaced, and more of them": lambda items, k, plain, bad: items.__setitem__(
        slice(None), [plain(40 + i) for i in range(len(items) + 3)]),
}

POSITIONS = {"first": lambda n: 0, "middle": lambda n: n // 2, "last": lambda n: n - 1}


@pytest.mark.parametrize("where", POSITIONS)
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("reader", READERS, ids=[r.name for r in READERS])
def test_a_finalizer_changes_the_list_being_read(reader, change, where):
    k = POSITIONS[where](reader.length)
    finalized_in_the_call = []

    def build(seq, _):
        items = seq(reader.plain(i, seq) for i in range(reader.length))
        finalized = []

        def take_out():
            items[k] = reader.plain(k, seq)

        def changed():
            finalized.append(True)
            CHANGES[change](items, k, lambda i: reader.plain(i, seq), reader.bad)

        items[k] = reader.holding(reader.plain(k, seq), take_out, changed)
        call = reader.call(items, seq)

        def run():
            try:
                return call()
            finally:
                finalized_in_the_call.append(bool(finalized))

        return run

    assert_as_the_protocol_gives(build, list, list)
    # Both reads let the item's last reference go inside the call.
    assert finalized_in_the_call == [True, True]


def test_a_finalizer_that_cuts_the_box_set_short():
    # A row whose len() drops it from the box set and whose finalizer cuts
    # the box set to one row, when the module lets the row go.
    boxes = None

    class Row(list):
        def __len__(self):
            boxes[0] = [0.0, 0.0, 1.0, 1.0]
            return list.__len__(self)

        def __del__(self):
            del boxes[1:]

    boxes = [Row([0.0, 0.0, 1.0, 1.0])] + [[0.0, 0.0, 1.0, 1.0] for _ in range(20)]
    assert kelvane.iou_matrix(boxes, [[0, 0, 1, 1]]) == [[1.0]]
    boxes = L([Row([0.0, 0.0, 1.0, 1.0])] + [[0.0, 0.0, 1.0, 1.0] for _ in range(20)])
    assert kelvane.iou_matrix(boxes, [[0, 0, 1, 1]]) == [[1.0]]


def test_a_finalizer_that_cuts_the_ids_short():
    ids = None

    class Id:
        def __index__(self):
            ids[0] = 0
            return 7

        def __del__(self):
            del ids[1:]

    for make in (list, L):
        ids = make([Id(), 1, 2])
        assert kelvane.compute_clear_from_similarity([ids], [[5]], [[[1.0]]]).num_matches == 1
