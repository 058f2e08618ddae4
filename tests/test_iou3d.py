"""kelvane.iou_3d and kelvane.iou_3d_matrix: values, input forms and errors."""

import inspect
import math
import random
import sys

import numpy as np
import pytest
from hypothesis import given, settings

import kelvane
from iou3d_cases import (
    ALIGNED_YAWS, BIG_CUBE, COLLINEAR_IDS, COLLINEAR_ROWS, CUBE, EDGE_CASE_IDS, EDGE_CASE_ROWS,
    FAR_BOX_IDS, FAR_BOX_ROWS, FAR_EDGE_CASE_IDS, FAR_EDGE_CASE_ROWS, FAR_OFFSET_IDS, FAR_OFFSET_ROWS, SLAB,
    aligned_grid_box, exactly_movable, far_box, far_offset, meets, mixed_box, moved, moves_exactly, near_box,
    ordinary_box, same, shapely_iou_3d, with_,
)

HAS_NOTES = sys.version_info >= (3, 11)


def _boxes(seed, count, make=mixed_box):
    rng = random.Random(seed)
    return [make(rng) for _ in range(count)]


# ---------------------------------------------------------------- iou_3d


def test_signatures_and_docstrings():
    assert str(inspect.signature(kelvane.iou_3d)) == "(box_a, box_b)"
    assert str(inspect.signature(kelvane.iou_3d_matrix)) == "(boxes_a, boxes_b)"
    assert kelvane.iou_3d.__doc__.startswith(
        "Volumetric intersection-over-union of two oriented 3D boxes.")
    assert kelvane.iou_3d_matrix.__doc__.startswith(
        "Pairwise 3D IoU matrix between two sets of oriented 3D boxes.")


@pytest.mark.parametrize("a, b, expected, how", EDGE_CASE_ROWS, ids=EDGE_CASE_IDS)
def test_edge_cases(a, b, expected, how):
    got = kelvane.iou_3d(a, b)
    assert type(got) is float
    assert meets(got, expected, how), (got, expected, how)


@pytest.mark.parametrize("a, b, expected, how", EDGE_CASE_ROWS, ids=EDGE_CASE_IDS)
def test_edge_cases_through_matrix(a, b, expected, how):
    assert same(kelvane.iou_3d_matrix([a], [b])[0][0], kelvane.iou_3d(a, b))


@pytest.mark.parametrize(
    "convert",
    [tuple, lambda box: np.array(box, dtype=np.float64), lambda box: [int(v) for v in box]],
    ids=["tuple", "1d-array", "ints"],
)
def test_single_box_takes_any_sequence_of_seven_numbers(convert):
    a, b = CUBE, with_(CUBE, x=1.0)
    assert kelvane.iou_3d(convert(a), convert(b)) == 1.0 / 3.0


def test_keywords_bind_by_name():
    a, b = with_(CUBE, l=-2.0), BIG_CUBE
    assert kelvane.iou_3d(box_b=b, box_a=a) == kelvane.iou_3d(a, b) == 1.0 / 6.0


@pytest.mark.parametrize("length", [0, 6, 8])
@pytest.mark.parametrize("parameter", ["box_a", "box_b"])
def test_wrong_box_length(parameter, length):
    args = {"box_a": CUBE, "box_b": CUBE, parameter: [0.0] * length}
    message = f"expected a sequence of length 7 (got {length})"
    with pytest.raises(ValueError) as info:
        kelvane.iou_3d(args["box_a"], args["box_b"])
    assert str(info.value) == message
    if HAS_NOTES:
        assert info.value.__notes__ == [f"while processing '{parameter}'"]


# --------------------------------------------------------- iou_3d_matrix


def _as_floats(boxes):
    return [[float(v) for v in box] for box in boxes]


def _c_array(boxes):
    return np.array(boxes, dtype=np.float64).reshape(len(boxes), 7)


def _fortran_array(boxes):
    return np.asfortranarray(_c_array(boxes))


def _reversed_rows(boxes):
    return _c_array(boxes[::-1])[::-1]


def _every_other_row(boxes):
    wide = np.full((2 * len(boxes), 7), 99.0)
    wide[::2] = _c_array(boxes)
    return wide[::2]


def _columns_of_wider_array(boxes):
    wide = np.full((len(boxes), 10), 99.0)
    wide[:, 2:9] = _c_array(boxes)
    return wide[:, 2:9]


def _negative_column_stride(boxes):
    return np.ascontiguousarray(_c_array(boxes)[:, ::-1])[:, ::-1]


ARRAY_FORMS = [
    ("list", _as_floats),
    ("tuples", lambda boxes: tuple(tuple(box) for box in boxes)),
    ("c-contiguous", _c_array),
    ("fortran", _fortran_array),
    ("reversed-rows", _reversed_rows),
    ("every-other-row", _every_other_row),
    ("columns-of-wider", _columns_of_wider_array),
    ("negative-column-stride", _negative_column_stride),
]


@pytest.mark.parametrize("form", [f for _, f in ARRAY_FORMS], ids=[name for name, _ in ARRAY_FORMS])
@pytest.mark.parametrize("rows, cols", [(1, 1), (5, 3), (2, 9)])
def test_matrix_matches_iou_3d_bit_for_bit(form, rows, cols):
    a = _boxes(rows * 100 + cols, rows)
    b = _boxes(rows * 100 + cols + 1, cols)
    matrix = kelvane.iou_3d_matrix(form(a), form(b))
    assert type(matrix) is list and len(matrix) == rows
    for i, row in enumerate(matrix):
        assert type(row) is list and len(row) == cols
        for j, value in enumerate(row):
            assert type(value) is float
            assert same(value, kelvane.iou_3d(a[i], b[j])), (i, j)


def test_one_row_of_a_wider_array():
    wide = np.full((3, 14), 99.0)
    wide[1, :7] = CUBE
    one = wide[1:2, :7]  # shape (1, 7), row stride 14
    assert kelvane.iou_3d_matrix(one, [CUBE, with_(CUBE, y=1.0)]) == [[1.0, 1.0 / 3.0]]


def test_float32_array_is_read_as_numbers():
    boxes = _boxes(5, 4, make=ordinary_box)
    single = np.array(boxes, dtype=np.float32)
    widened = [[float(v) for v in row] for row in single]
    got = kelvane.iou_3d_matrix(single, single)
    want = kelvane.iou_3d_matrix(widened, widened)
    assert all(same(g, w) for grow, wrow in zip(got, want) for g, w in zip(grow, wrow))


def test_rows_are_first_set():
    a = [CUBE, with_(CUBE, l=-2.0)]
    assert kelvane.iou_3d_matrix(a, [BIG_CUBE]) == [[8.0 / 64.0], [1.0 / 6.0]]
    assert kelvane.iou_3d_matrix([BIG_CUBE], a) == [[8.0 / 64.0, 1.0 / 6.0]]


def test_rows_are_distinct_new_lists():
    first = kelvane.iou_3d_matrix([CUBE, CUBE], [CUBE])
    assert first[0] is not first[1]
    first[0].append(5.0)
    assert kelvane.iou_3d_matrix([CUBE, CUBE], [CUBE]) == [[1.0], [1.0]]


EMPTY_FORMS = [[], (), np.empty((0, 7), dtype=np.float64)]


@pytest.mark.parametrize("empty", EMPTY_FORMS, ids=["list", "tuple", "array-0x7"])
def test_empty_first_set_gives_no_rows(empty):
    assert kelvane.iou_3d_matrix(empty, [CUBE, BIG_CUBE]) == []
    assert kelvane.iou_3d_matrix(empty, empty) == []


@pytest.mark.parametrize("empty", EMPTY_FORMS, ids=["list", "tuple", "array-0x7"])
def test_empty_second_set_gives_empty_rows(empty):
    a = [CUBE, BIG_CUBE, SLAB]
    assert kelvane.iou_3d_matrix(a, empty) == [[]] * len(a)
    assert kelvane.iou_3d_matrix(_c_array(a), empty) == [[], [], []]


@pytest.mark.parametrize("shape", [(2, 6), (0, 6), (3, 8), (1, 4)])
@pytest.mark.parametrize("parameter", ["boxes_a", "boxes_b"])
def test_array_of_wrong_width(parameter, shape):
    args = {"boxes_a": [CUBE], "boxes_b": [CUBE], parameter: np.zeros(shape, dtype=np.float64)}
    message = f"3D boxes array must have shape (N, 7), got [{shape[0]}, {shape[1]}]"
    with pytest.raises(ValueError) as info:
        kelvane.iou_3d_matrix(args["boxes_a"], args["boxes_b"])
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", [])


def test_list_with_a_short_row():
    with pytest.raises(TypeError) as info:
        kelvane.iou_3d_matrix([CUBE, [0.0] * 6], [CUBE])
    assert str(info.value) == (
        "failed to extract enum PyBoxes3d ('Array | List')\n"
        "- variant Array (Array): TypeError: failed to extract field PyBoxes3d::Array.0, "
        "caused by TypeError: 'list' object is not an instance of 'ndarray'\n"
        "- variant List (List): TypeError: failed to extract field PyBoxes3d::List.0, "
        "caused by ValueError: expected a sequence of length 7 (got 6)"
    )
    if HAS_NOTES:
        assert info.value.__notes__ == ["while processing 'boxes_a'"]


def test_matches_shapely():
    a = _boxes(11, 60, make=ordinary_box)
    b = _boxes(12, 60, make=ordinary_box)
    matrix = kelvane.iou_3d_matrix(_c_array(a), _c_array(b))
    overlapping = 0
    for i, box_a in enumerate(a):
        for j, box_b in enumerate(b):
            want = shapely_iou_3d(box_a, box_b)
            assert math.isclose(matrix[i][j], want, rel_tol=1e-9, abs_tol=1e-12), (box_a, box_b)
            overlapping += want > 0.0
    assert overlapping > len(a) * len(b) // 2


# ------------------------------------------------- edges on each other's lines


@pytest.mark.parametrize("a, b, expected", COLLINEAR_ROWS, ids=COLLINEAR_IDS)
def test_boxes_on_each_others_edge_lines(a, b, expected):
    got = kelvane.iou_3d(a, b)
    assert got == pytest.approx(expected, rel=1e-12, abs=1e-12)
    assert got == pytest.approx(shapely_iou_3d(a, b), rel=1e-12, abs=1e-12)
    assert same(kelvane.iou_3d_matrix([a], [b])[0][0], got)


@pytest.mark.parametrize("yaw", ALIGNED_YAWS)
def test_aligned_grid_boxes_match_shapely(yaw):
    rng = random.Random(round(yaw * 1000))
    for _ in range(400):
        a, b = aligned_grid_box(rng, yaw), aligned_grid_box(rng, yaw)
        got = kelvane.iou_3d(a, b)
        assert math.isclose(got, shapely_iou_3d(a, b), rel_tol=1e-9, abs_tol=1e-12), (a, b, got)


@pytest.mark.parametrize("method", ["hungarian", "greedy"])
def test_aligned_boxes_that_nest_are_matched(method):
    outer, inner = [0, 2, 1, 1, 2, 2, 1.0], [0, 2, 1, 1, 1, 2, 1.0]
    matching = kelvane.match_boxes_3d([outer, [9, 9, 9, 1, 1, 1, 1.0]], [inner], 0.4, method)
    assert matching.matches == [(0, 0)]
    assert matching.scores == [pytest.approx(0.5, rel=1e-12)]


# ------------------------------------------------------ far from the origin
#
# IoU does not depend on where a pair lies. Map coordinates put boxes a
# million units and more from the origin on both horizontal axes, where
# absolute coordinates would leave little precision to the boxes' own size.


@pytest.mark.parametrize("box", FAR_BOX_ROWS, ids=FAR_BOX_IDS)
def test_self_iou_far_from_the_origin(box):
    assert abs(kelvane.iou_3d(box, box) - 1.0) <= 1e-12


@settings(max_examples=300, deadline=None)
@given(box=far_box)
def test_self_iou_anywhere_within_2_pow_23(box):
    assert abs(kelvane.iou_3d(box, box) - 1.0) <= 1e-12


@pytest.mark.parametrize("offset", FAR_OFFSET_ROWS, ids=FAR_OFFSET_IDS)
@pytest.mark.parametrize("a, b, expected, how", FAR_EDGE_CASE_ROWS, ids=FAR_EDGE_CASE_IDS)
def test_edge_cases_moved_far_away(a, b, expected, how, offset):
    got = kelvane.iou_3d(moved(a, *offset), moved(b, *offset))
    assert meets(got, expected, how), (got, expected, how)


@settings(max_examples=300, deadline=None)
@given(a=near_box, b=near_box, offset=far_offset)
def test_pair_moved_far_away_keeps_its_iou(a, b, offset):
    assert moves_exactly(a, *offset) and moves_exactly(b, *offset)
    near = kelvane.iou_3d(a, b)
    far = kelvane.iou_3d(moved(a, *offset), moved(b, *offset))
    assert abs(far - near) <= 1e-12, (near, far)


@pytest.mark.parametrize("offset", FAR_OFFSET_ROWS, ids=FAR_OFFSET_IDS)
def test_far_pairs_match_shapely_at_the_origin(offset):
    rng = random.Random(31)
    overlapping = 0
    for _ in range(300):
        a, b = exactly_movable(ordinary_box(rng)), exactly_movable(ordinary_box(rng))
        want = shapely_iou_3d(a, b)
        got = kelvane.iou_3d(moved(a, *offset), moved(b, *offset))
        assert math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-12), (a, b, got, want)
        overlapping += want > 0.0
    assert overlapping > 150


def _far_sets(offset, seed):
    """Ordinary boxes moved far away, and a second set that starts with the
    same boxes (so that the diagonal is each box's self-IoU)."""
    rng = random.Random(seed)
    a = [moved(ordinary_box(rng), *offset) for _ in range(12)]
    b = a[:6] + [moved(ordinary_box(rng), *offset) for _ in range(7)]
    return a, b


@pytest.mark.parametrize("form", [_as_floats, _c_array], ids=["list", "c-contiguous"])
@pytest.mark.parametrize("offset", FAR_OFFSET_ROWS, ids=FAR_OFFSET_IDS)
def test_far_matrix_matches_iou_3d_bit_for_bit(offset, form):
    a, b = _far_sets(offset, 41)
    matrix = kelvane.iou_3d_matrix(form(a), form(b))
    for i, row in enumerate(matrix):
        for j, value in enumerate(row):
            assert same(value, kelvane.iou_3d(a[i], b[j])), (i, j)
    for k in range(6):
        assert abs(matrix[k][k] - 1.0) <= 1e-12, k


@pytest.mark.parametrize("method", ["hungarian", "greedy"])
@pytest.mark.parametrize("offset", FAR_OFFSET_ROWS, ids=FAR_OFFSET_IDS)
def test_far_matching_scores_are_iou_3d_bit_for_bit(offset, method):
    a, b = _far_sets(offset, 43)
    matching = kelvane.match_boxes_3d(_c_array(a), b, 0.2, method)
    assert len(matching.matches) >= 6
    for (i, j), score in zip(matching.matches, matching.scores, strict=True):
        assert same(score, kelvane.iou_3d(a[i], b[j])), (i, j)
