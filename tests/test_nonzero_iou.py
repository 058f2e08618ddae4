"""The nonzero entries of an IoU matrix, found without the matrix (the path
box frames take in the whole-sequence metrics), against the nonzero entries
of the full matrix: the same cells in the same order with the same bits."""

import ctypes
import math
import struct

import pytest
from hypothesis import given, settings, strategies as st

import kelvane

INF = math.inf
NAN = math.nan


@pytest.fixture(scope="module")
def core(native_core):
    size = ctypes.c_size_t
    native_core.kelvane_test_nonzero_iou.restype = size
    native_core.kelvane_test_nonzero_iou.argtypes = [
        ctypes.POINTER(ctypes.c_double), size, ctypes.POINTER(ctypes.c_double), size,
        ctypes.POINTER(size), ctypes.POINTER(size), ctypes.POINTER(ctypes.c_double)]
    return native_core


def bits(value):
    return struct.pack("<d", value)


def found_entries(core, a, b):
    cells = max(len(a) * len(b), 1)
    rows, cols, values = (ctypes.c_size_t * cells)(), (ctypes.c_size_t * cells)(), (ctypes.c_double * cells)()
    flat_a = (ctypes.c_double * (4 * len(a) or 1))(*[v for box in a for v in box])
    flat_b = (ctypes.c_double * (4 * len(b) or 1))(*[v for box in b for v in box])
    count = core.kelvane_test_nonzero_iou(flat_a, len(a), flat_b, len(b), rows, cols, values)
    return [(rows[k], cols[k], bits(values[k])) for k in range(count)]


def matrix_entries(a, b):
    """The nonzero entries of the full matrix (NaN counts as nonzero)."""
    if not a or not b:
        return []
    matrix = kelvane.iou_matrix(a, b)
    return [(i, j, bits(value)) for i, row in enumerate(matrix) for j, value in enumerate(row) if value != 0.0]


# Coordinates on a small grid, so that boxes touch, share edges and nest
# often, plus the values where a comparison or a product is decided by its
# edge: signed zeros, subnormals, huge values whose areas overflow, and
# non-finite ones (which take the full matrix).
grid = st.integers(-3, 6).map(float)
odd = st.sampled_from([0.0, -0.0, 5e-324, -5e-324, 1e-300, 1e154, 1e200, 1.7e308, -1.7e308, INF, -INF, NAN])
coordinate = st.one_of(grid, grid, grid, odd)
box = st.lists(coordinate, min_size=4, max_size=4)
finite = st.floats(-1e3, 1e3, allow_nan=False, allow_infinity=False)
finite_box = st.tuples(finite, finite, st.floats(0, 50), st.floats(0, 50)).map(
    lambda b: [b[0], b[1], b[0] + b[2], b[1] + b[3]])


@settings(max_examples=400, deadline=None)
@given(st.lists(box, max_size=9), st.lists(box, max_size=11))
def test_odd_boxes(core, a, b):
    assert found_entries(core, a, b) == matrix_entries(a, b)


@settings(max_examples=200, deadline=None)
@given(st.lists(finite_box, max_size=30), st.lists(finite_box, max_size=30))
def test_ordinary_boxes(core, a, b):
    # Long rows: the blocks of columns tested together, and the tail.
    assert found_entries(core, a, b) == matrix_entries(a, b)


@pytest.mark.parametrize("a, b", [
    ([[0, 0, 2, 2]], [[2, 0, 4, 2]]),              # touching edges: no overlap
    ([[0, 0, 2, 2]], [[1, 1, 1, 3]]),              # a box without width
    ([[0, 0, 2, 2]], [[3, 3, 1, 1]]),              # an inverted box
    ([[0, 0, 2, 2]], [[-0.0, -0.0, 2, 2]]),        # signed zeros
    ([[0, 0, 1e200, 1e200]], [[0, 0, 1e200, 1e200]]),  # an area that overflows: the full matrix
    ([[0, 0, INF, 1]], [[5, 5, 6, 6]]),            # an infinite coordinate
    ([[0, 0, INF, 0]], [[5, 5, 6, 6]]),            # an area of inf * 0: NaN where nothing overlaps
    ([[NAN, 0, 1, 1]], [[0, 0, 1, 1]]),            # NaN is ignored by the clamp
], ids=["touching", "no-width", "inverted", "signed-zero", "overflowing-area", "infinite", "nan-area", "nan"])
def test_edge_cases(core, a, b):
    assert found_entries(core, a, b) == matrix_entries(a, b)
