"""mask_decode and mask_encode: between run lengths (column by column) and
dense rows, over every NumPy layout that encode must read through."""

import inspect
import random

import numpy as np
import pytest

import kelvane
from kelvane import Mask
from masks_helpers import column_major_runs, interrupted_after, layouts, random_bitmap, run_isolated


@pytest.mark.parametrize(
    ("size", "counts", "rows"),
    [
        ((2, 3), [1, 2, 3], [[0, 1, 0], [1, 0, 0]]),
        ((2, 2), [1, 3], [[0, 1], [1, 1]]),
        ((0, 5), [0], []),
        ((0, 0), [], []),
        ((3, 0), [], [[], [], []]),
        ((1, 5), [2, 0, 3], [[0, 0, 0, 0, 0]]),
        ((2, 3), [0, 6], [[1, 1, 1], [1, 1, 1]]),
    ],
)
def test_decode(size, counts, rows):
    decoded = kelvane.mask_decode(Mask(size, counts))
    assert decoded == rows
    assert all(type(row) is list for row in decoded)
    assert all(type(v) is int for row in decoded for v in row)
    assert kelvane.mask_decode({"size": size, "counts": Mask(size, counts).to_coco()}) == rows


def test_decode_rows_are_distinct_lists():
    rows = kelvane.mask_decode(Mask((3, 0), []))
    rows[0].append(1)
    assert rows == [[1], [], []]


@pytest.mark.parametrize(
    ("bitmap", "counts"),
    [
        ([[0, 1], [1, 1]], [1, 3]),
        ([[0, 0], [0, 0]], [4]),
        ([[1, 1], [1, 1]], [0, 4]),
        ([[1, 2], [255, 0]], [0, 3, 1]),
        (np.zeros((0, 5)), [0]),
        (np.zeros((3, 0)), [0]),
    ],
)
def test_encode(bitmap, counts):
    array = np.asarray(bitmap, dtype=np.uint8)
    m = kelvane.mask_encode(array)
    assert type(m) is Mask
    assert (m.size, m.counts) == (array.shape, counts)


def test_encode_reads_every_layout_through_its_strides():
    rng = np.random.default_rng(1)
    for _ in range(40):
        h, w = rng.integers(1, 9, size=2)
        grid = (rng.random((h, w)) < rng.random()).astype(np.uint8) * rng.integers(1, 256, size=(h, w)).astype(
            np.uint8
        )
        expected = column_major_runs(grid)
        for view in layouts(grid):
            assert np.array_equal(view, grid)
            m = kelvane.mask_encode(view)
            assert (m.size, m.counts) == ((h, w), expected)
            assert kelvane.mask_decode(m) == (grid != 0).astype(int).tolist()


# Heights and widths on both sides of the widths read at once (16 and 64
# bytes) and of the bands of 64 columns of a row-major image.
EDGE_SIZES = [1, 2, 15, 16, 17, 63, 64, 65, 100, 129, 200]


@pytest.mark.parametrize("h", EDGE_SIZES)
def test_encode_of_every_layout_equals_the_column_walk(h):
    rng = np.random.default_rng(h)
    for w in EDGE_SIZES:
        grid = random_bitmap(rng, h, w)
        expected = column_major_runs(grid)
        for view in layouts(grid):
            assert np.array_equal(view, grid)
            m = kelvane.mask_encode(view)
            assert (m.size, m.counts) == ((h, w), expected), view.strides
        assert kelvane.mask_decode(m) == (grid != 0).astype(int).tolist()


@pytest.mark.parametrize(
    ("shape", "strides", "memory"),
    [
        ((6, 5), (0, 1), [0, 3, 0, 0, 9]),  # every column one byte repeated
        ((6, 5), (1, 0), [0, 0, 4, 4, 0, 1]),  # every column the same bytes
        ((6, 5), (0, 0), [5]),  # one byte for every pixel
        ((6, 5), (0, 0), [0]),
        ((70, 3), (1, 1), list(range(72))),  # overlapping columns
        ((3, 70), (1, 1), [0, 1] * 36),  # overlapping rows
        ((4, 70), (2, 1), [0, 0, 1] * 30),
    ],
)
def test_encode_of_broadcast_and_overlapping_views(shape, strides, memory):
    base = np.array(memory, dtype=np.uint8)
    view = np.lib.stride_tricks.as_strided(base, shape=shape, strides=strides)
    assert kelvane.mask_encode(view).counts == column_major_runs(view.copy())


def test_encode_a_transposed_view():
    grid = np.arange(12, dtype=np.uint8).reshape(3, 4) % 3
    assert kelvane.mask_encode(grid.T).counts == column_major_runs(grid.T)
    assert kelvane.mask_encode(grid.T).size == (4, 3)


def test_decode_then_encode_gives_maximal_runs():
    rng = random.Random(9)
    for _ in range(200):
        h, w = rng.randint(0, 5), rng.randint(0, 5)
        counts, left = [], h * w
        while left:
            run = min(left, rng.randint(0, 3))
            counts.append(run)
            left -= run
        rows = kelvane.mask_decode(Mask((h, w), counts))
        again = kelvane.mask_encode(np.array(rows, dtype=np.uint8).reshape(h, w))
        assert again.counts == column_major_runs(np.array(rows, dtype=np.uint8).reshape(h, w))
        assert kelvane.mask_decode(again) == rows
    assert kelvane.mask_encode(np.array(kelvane.mask_decode(Mask((1, 5), [2, 0, 3])), dtype=np.uint8)).counts == [5]


def test_encode_leaves_the_array_alone_and_writable():
    grid = np.array([[0, 3], [4, 0]], dtype=np.uint8)
    kelvane.mask_encode(grid)
    assert grid.flags.writeable and grid.tolist() == [[0, 3], [4, 0]]
    grid[0, 0] = 1  # the borrow was given back
    read_only = grid.copy()
    read_only.flags.writeable = False
    assert kelvane.mask_encode(read_only).counts == [0, 3, 1]


class Bitmap(np.ndarray):
    pass


def test_encode_accepts_subclasses():
    grid = np.array([[0, 1]], dtype=np.uint8).view(Bitmap)
    assert kelvane.mask_encode(bitmap=grid).counts == [1, 1]


@pytest.mark.parametrize(
    ("bitmap", "message"),
    [
        (np.zeros((2, 2)), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((2, 2), dtype=bool), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((2, 2), dtype=np.int8), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((2, 2), dtype=np.uint16), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros(4, dtype=np.uint8), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((1, 2, 2), dtype=np.uint8), "'ndarray' object is not an instance of 'ndarray'"),
        (np.zeros((2, 2), dtype=np.uint8).view(Bitmap)[None], "'Bitmap' object is not an instance of 'ndarray'"),
        ([[0, 1], [1, 0]], "'list' object is not an instance of 'ndarray'"),
        (None, "'None' is not an instance of 'ndarray'"),
        (np.uint8(1), "'uint8' object is not an instance of 'ndarray'"),
    ],
)
def test_encode_refuses_anything_but_a_2d_uint8_array(bitmap, message, assert_note):
    with pytest.raises(TypeError) as raised:
        kelvane.mask_encode(bitmap)
    assert str(raised.value) == message
    assert_note(raised.value, "bitmap")


LONGEST = 2**32 - 1


@pytest.mark.parametrize(
    ("bitmap", "counts"),
    [
        # broadcast views: billions of pixels over a single byte of memory
        (np.broadcast_to(np.zeros((1, 1), dtype=np.uint8), (65536, 65537)), [LONGEST, 0, 65537]),
        (np.broadcast_to(np.ones((1, 1), dtype=np.uint8), (65536, 65537)), [0, LONGEST, 0, 65537]),
        (np.broadcast_to(np.zeros((1, 1), dtype=np.uint8), (1, 2**32 + 1)), [LONGEST, 0, 2]),
        (np.broadcast_to(np.zeros((1, 1), dtype=np.uint8), (1, 2**32 - 1)), [LONGEST]),
        (np.broadcast_to(np.zeros((1, 1), dtype=np.uint8), (2, 2**32)), [LONGEST, 0, LONGEST, 0, 2]),
        # 2**32 background pixels, then one column of foreground
        (np.broadcast_to(np.array([[0] * 65536 + [7]], dtype=np.uint8), (65536, 65537)), [LONGEST, 0, 1, 65536]),
    ],
)
def test_runs_longer_than_a_run_length_are_split(bitmap, counts):
    # As mask_merge writes them: full runs joined by zero-length runs.
    m = kelvane.mask_encode(bitmap)
    assert (m.size, m.counts) == (bitmap.shape, counts)
    assert sum(m.counts) == bitmap.shape[0] * bitmap.shape[1]
    assert bitmap.base is not None  # still a view, never copied by us


@pytest.mark.parametrize("size", [(2**63, 0), (2**64 - 1, 0)])
def test_decode_longer_than_a_python_list_is_an_overflow(size):
    with pytest.raises(OverflowError) as raised:
        kelvane.mask_decode(Mask(size, []))
    assert str(raised.value) == (
        f"cannot make a list of {size[0]} items: a Python list holds at most 9223372036854775807")


def test_decode_larger_than_memory_is_a_memory_error_naming_its_bytes():
    # In a process of its own: the address sanitizer, where it is loaded,
    # must be told to let an allocation it cannot serve fail.
    code = """
import kelvane
try:
    kelvane.mask_decode(kelvane.Mask((2**40, 0), []))
except MemoryError as error:
    print(type(error).__name__, error)
"""
    assert run_isolated(code) == "MemoryError could not allocate 8796093022208 bytes for a list of 1099511627776 items"


@pytest.mark.parametrize("strides", [(1, 1), (2, 1), (3, 2)])
def test_a_long_encode_can_be_interrupted(strides):
    # 2**40 pixels over a few MB of memory, columns and rows overlapping
    # (contiguous columns, contiguous rows, neither): minutes of work unless
    # the call stops at the signal.
    memory = np.zeros(2**20 * sum(strides), dtype=np.uint8)
    memory[2**20:] = 1
    bitmap = np.lib.stride_tricks.as_strided(memory, shape=(2**20, 2**20), strides=strides)
    with interrupted_after(0.2) as elapsed:
        kelvane.mask_encode(bitmap)
    assert elapsed() < 30
    # the borrow was given back: the memory can be written again
    memory[0] = 1
    small = np.lib.stride_tricks.as_strided(memory, shape=(3, 2), strides=strides)
    assert kelvane.mask_encode(small).counts == column_major_runs(small.copy())


def test_signatures_and_docstrings():
    assert str(inspect.signature(kelvane.mask_decode)) == "(mask)"
    assert str(inspect.signature(kelvane.mask_encode)) == "(bitmap)"
    assert kelvane.mask_decode.__doc__.startswith("Decode a mask to a dense `(h, w)` nested list of `0`/`1` values.")
    assert kelvane.mask_encode.__doc__ == (
        "Encode a dense `(h, w)` `uint8` NumPy array (any nonzero value is\nforeground) into a [`Mask`]."
    )
