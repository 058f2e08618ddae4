"""The shared registry of NumPy array borrows: its layout on NumPy's module,
conflicts with writers, the cost of many borrows, and arrays whose memory
extent cannot be computed."""

import numpy as np
import pytest

import kelvane
from borrow_registry import shared_registry
from timing import best_time

BOX = [0.0, 0.0, 1.0, 1.0]


@pytest.fixture
def registry():
    return shared_registry()


def test_the_registry_lives_on_numpy_and_has_a_version(registry):
    assert registry.version >= 1


def test_a_writable_borrow_elsewhere_blocks_reading_the_same_memory(registry):
    boxes = np.zeros((4, 4))
    assert registry.acquire_write(registry.state, boxes) == 0
    try:
        with pytest.raises(BaseException) as error:
            kelvane.iou_matrix(boxes[1:3], [])
        assert not isinstance(error.value, Exception)
        assert "borrowed for writing" in error.value.args[0]
        # Memory that does not overlap is free to read.
        other = np.zeros((2, 4))
        assert kelvane.iou_matrix(other, other) == [[0.0, 0.0], [0.0, 0.0]]
        assert registry.acquire_write(registry.state, boxes[2:]) == -1
    finally:
        registry.release_write(registry.state, boxes)
    assert kelvane.iou_matrix(boxes, []) == [[]] * 4


def test_read_borrows_are_given_back_after_every_call(registry):
    boxes = np.zeros((3, 4))
    kelvane.iou_matrix(boxes, boxes)
    with pytest.raises(ValueError):
        kelvane.iou_matrix(boxes, np.zeros((1, 5)))
    with pytest.raises(TypeError):
        kelvane.iou_matrix(boxes, [[1]])
    # No read borrow is left behind: a writer may take the array now.
    assert registry.acquire_write(registry.state, boxes) == 0
    registry.release_write(registry.state, boxes)


def test_read_borrows_held_by_a_call_block_a_writer_until_it_returns(registry):
    boxes = np.zeros((3, 4))
    outcomes = []

    class TriesToWrite:
        def __float__(self):
            # boxes_a is borrowed for reading while boxes_b converts.
            outcomes.append(registry.acquire_write(registry.state, boxes[1:]))
            return 0.0

    kelvane.iou_matrix(boxes, [[TriesToWrite(), 0, 1, 1]])
    assert outcomes == [-1]
    assert registry.acquire_write(registry.state, boxes) == 0
    registry.release_write(registry.state, boxes)


def test_reads_of_the_same_memory_never_conflict(registry):
    boxes = np.zeros((4, 4))
    assert kelvane.iou_matrix(boxes, boxes[1:]) == [[0.0] * 3] * 4
    frames = [boxes, boxes[::2], boxes] * 3
    ids = [[1, 2, 3, 4], [1, 2], [1, 2, 3, 4]] * 3
    assert kelvane.compute_clear(ids, frames, ids, frames).num_gt == 30
    assert registry.acquire_write(registry.state, boxes) == 0
    registry.release_write(registry.state, boxes)


def test_many_array_frames_cost_about_what_the_same_lists_cost():
    # Every frame's arrays stay borrowed for the whole call: taking and
    # giving back one borrow must not scan the others.
    frames = 40_000
    ids = [[1]] * frames
    arrays = [np.zeros((1, 4)) for _ in range(frames)]
    lists = [[BOX]] * frames
    with_arrays = best_time(lambda: kelvane.compute_clear(ids, arrays, ids, arrays))
    with_lists = best_time(lambda: kelvane.compute_clear(ids, lists, ids, lists))
    assert with_arrays < 10 * with_lists


UNREACHABLE = [
    # (1099511627775 * 1073741824) overflows a 64-bit stride product
    (np.lib.stride_tricks.as_strided(np.zeros(4), shape=(2**40, 4), strides=(2**30, 8)),
     "an array of shape (1099511627776, 4) and strides (1073741824, 8)"),
    (np.lib.stride_tricks.as_strided(np.zeros(4), shape=(2**40, 4), strides=(-2**30, 8)),
     "an array of shape (1099511627776, 4) and strides (-1073741824, 8)"),
    # each product fits, their sum does not
    (np.lib.stride_tricks.as_strided(np.zeros(4), shape=(2**30, 2**29), strides=(2**33, 2**34)),
     "an array of shape (1073741824, 536870912) and strides (8589934592, 17179869184)"),
]


@pytest.mark.parametrize(("boxes", "described"), UNREACHABLE)
def test_a_view_whose_extent_cannot_be_computed_is_refused(boxes, described, assert_note):
    with pytest.raises(ValueError) as error:
        kelvane.iou_matrix([BOX], boxes)
    assert str(error.value) == described + " reaches beyond the address space, so its memory cannot be read"
    assert_note(error.value, "boxes_b")


def test_a_3d_view_whose_extent_cannot_be_computed_is_refused(assert_note):
    boxes = np.lib.stride_tricks.as_strided(np.zeros(7), shape=(2**40, 7), strides=(2**30, 8))
    with pytest.raises(ValueError) as error:
        kelvane.iou_3d_matrix(boxes, [])
    assert str(error.value).startswith("an array of shape (1099511627776, 7) and strides (1073741824, 8) reaches")
    assert_note(error.value, "boxes_a")


def test_views_with_negative_and_zero_strides_are_read():
    boxes = np.array([[0, 0, 1, 1], [0, 0, 2, 2], [5, 5, 6, 6]], dtype=float)
    expected = kelvane.iou_matrix(boxes[::-1].tolist(), boxes.tolist())
    assert kelvane.iou_matrix(boxes[::-1], boxes) == expected
    repeated = np.lib.stride_tricks.as_strided(boxes[0], shape=(3, 4), strides=(0, 8))
    assert kelvane.iou_matrix(repeated, boxes[:1]) == [[1.0]] * 3
