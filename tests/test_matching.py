"""kelvane.match_boxes, kelvane.match_boxes_3d and the Matching result.

The optimal path is checked pair for pair against SciPy's
linear_sum_assignment on integer-grid boxes, whose IoU matrices are full of
ties, so any drift in the solver's tie-breaking shows up as different pairs.
The greedy path is checked against a reference written here from its rule.
"""

import gc
import math
import os
import subprocess
import sys
import weakref
from fractions import Fraction

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

import kelvane

NAN = math.nan
INF = math.inf
METHODS = ("hungarian", "greedy")
GETTERS = ("matches", "scores", "unmatched_a", "unmatched_b")

CUBE = [0.0, 0.0, 0.0, 2.0, 2.0, 2.0, 0.0]
CUBE_SHIFTED = [1.0, 0.0, 0.0, 2.0, 2.0, 2.0, 0.0]  # IoU 1/3 with CUBE


def strip(x1, x2):
    """A box of height 1 spanning x1..x2: its IoU with another strip is the
    overlap of the two intervals over their union, an exact small fraction."""
    return [float(x1), 0.0, float(x2), 1.0]


def unpack(m):
    return m.matches, m.scores, m.unmatched_a, m.unmatched_b


def as_form(boxes, form, width=4):
    if form == "list":
        return [list(map(float, b)) for b in boxes]
    if form == "tuples":
        return [tuple(b) for b in boxes]
    array = np.array(boxes, dtype=np.float64).reshape(len(boxes), width)
    if form == "array":
        return array
    if form == "array-fortran":
        return np.asfortranarray(array)
    if form == "array-reversed":
        return np.ascontiguousarray(array[::-1])[::-1]
    raise AssertionError(form)


def grid_boxes(rng, n, inf_share=0.0):
    """Boxes with corners on the 0..4 grid (zero-area ones included), so that
    IoU values repeat; with inf_share some boxes reach x = inf, and two such
    boxes that start at different x give a NaN IoU."""
    boxes = []
    for _ in range(n):
        x1, x2 = sorted(rng.integers(0, 5, size=2))
        y1, y2 = sorted(rng.integers(0, 5, size=2))
        box = [float(x1), float(y1), float(x2), float(y2)]
        if rng.random() < inf_share:
            box[2] = INF
        boxes.append(box)
    return boxes


def lsa_pairs(iou):
    iou = np.asarray(iou, dtype=np.float64)
    rows, cols = linear_sum_assignment(iou, maximize=True)
    return [(int(r), int(c)) for r, c in zip(rows, cols)]


def greedy_reference(iou, threshold):
    candidates = [
        (value, i, j)
        for i, row in enumerate(iou)
        for j, value in enumerate(row)
        if value >= threshold
    ]
    candidates.sort(key=lambda c: (-c[0], c[1], c[2]))
    used_a, used_b, picked = set(), set(), []
    for value, i, j in candidates:
        if i in used_a or j in used_b:
            continue
        used_a.add(i)
        used_b.add(j)
        picked.append((i, j, value))
    picked.sort()
    return [(i, j) for i, j, _ in picked], [v for _, _, v in picked]


def expected_result(iou, n_a, n_b, pairs):
    scores = [iou[i][j] for i, j in pairs]
    used_a = {i for i, _ in pairs}
    used_b = {j for _, j in pairs}
    return (
        pairs,
        scores,
        [i for i in range(n_a) if i not in used_a],
        [j for j in range(n_b) if j not in used_b],
    )


def check_types(m):
    for pair in m.matches:
        assert type(pair) is tuple and len(pair) == 2
        assert all(type(k) is int for k in pair)
    assert all(type(s) is float for s in m.scores)
    assert all(type(k) is int for k in m.unmatched_a + m.unmatched_b)


def same_floats(got, want):
    """Equal lists of floats, bit for bit (NaN never appears in a result)."""
    assert [float(x).hex() for x in got] == [float(x).hex() for x in want]


# ---------------------------------------------------------------------------
# Hungarian against SciPy


@pytest.mark.parametrize("form", ["list", "tuples", "array", "array-fortran", "array-reversed"])
@pytest.mark.parametrize("seed", range(8))
def test_hungarian_equals_scipy_pairs_at_threshold_zero(seed, form):
    rng = np.random.default_rng(1000 + seed)
    for case in range(25):
        n_a, n_b = (int(k) for k in rng.integers(0, 8, size=2))
        if case < 3:  # an empty side and rectangles both ways in every seed
            n_a, n_b = [(0, int(rng.integers(0, 5))), (2, 6), (6, 2)][case]
        a, b = grid_boxes(rng, n_a), grid_boxes(rng, n_b)
        iou = kelvane.iou_matrix(a, b)
        pairs = lsa_pairs(np.array(iou).reshape(n_a, n_b))
        assert len(pairs) == min(n_a, n_b)

        m = kelvane.match_boxes(as_form(a, form), as_form(b, form), 0.0)
        want = expected_result(iou, n_a, n_b, pairs)
        assert m.matches == want[0], (a, b)
        same_floats(m.scores, want[1])
        assert (m.unmatched_a, m.unmatched_b) == (want[2], want[3])
        check_types(m)


@pytest.mark.parametrize("seed", range(8))
def test_hungarian_keeps_scipy_pairs_at_or_above_the_threshold(seed):
    rng = np.random.default_rng(2000 + seed)
    for _ in range(40):
        n_a, n_b = (int(k) for k in rng.integers(1, 8, size=2))
        a, b = grid_boxes(rng, n_a), grid_boxes(rng, n_b)
        iou = kelvane.iou_matrix(a, b)
        values = [v for row in iou for v in row if v > 0.0]
        # A threshold equal to a value of the matrix keeps the pairs at it.
        if values and rng.random() < 0.6:
            threshold = values[int(rng.integers(len(values)))]
        else:
            threshold = float(rng.uniform(0.01, 1.0))
        pairs = [(i, j) for i, j in lsa_pairs(iou) if iou[i][j] >= threshold]

        m = kelvane.match_boxes(np.array(a), b, threshold, "hungarian")
        assert unpack(m) == expected_result(iou, n_a, n_b, pairs), (a, b, threshold)


def test_options_accept_str_subclasses():
    class Text(str):
        pass

    m = kelvane.match_boxes([HALF_A], [HALF_B], 0.5, Text("greedy"), Text("xywh"))
    assert unpack(m) == unpack(kelvane.match_boxes([HALF_A], [HALF_B], 0.5, "greedy", "xywh"))


def test_hungarian_is_the_default_method():
    rng = np.random.default_rng(7)
    a, b = grid_boxes(rng, 6), grid_boxes(rng, 5)
    assert unpack(kelvane.match_boxes(a, b)) == unpack(kelvane.match_boxes(a, b, 0.5, "hungarian"))
    assert unpack(kelvane.match_boxes(a, b, 0.0)) == unpack(
        kelvane.match_boxes(boxes_b=b, boxes_a=a, box_format="xyxy", method="hungarian", iou_threshold=0.0)
    )


# ---------------------------------------------------------------------------
# Greedy against the rule


@pytest.mark.parametrize("seed", range(10))
def test_greedy_equals_the_reference(seed):
    rng = np.random.default_rng(3000 + seed)
    for case in range(30):
        n_a, n_b = (int(k) for k in rng.integers(0, 9, size=2))
        # Some boxes reach x = inf so that NaN cells appear among the ties.
        share = 0.3 if case % 3 == 0 else 0.0
        a, b = grid_boxes(rng, n_a, share), grid_boxes(rng, n_b, share)
        iou = kelvane.iou_matrix(a, b)
        values = [v for row in iou for v in row if not math.isnan(v)]
        pick = case % 5
        if pick == 0:
            threshold = 0.0
        elif pick == 1 and values:
            threshold = values[int(rng.integers(len(values)))]
        elif pick == 2:
            threshold = -INF
        else:
            threshold = float(rng.uniform(0.0, 1.0))
        pairs, scores = greedy_reference(iou, threshold)

        m = kelvane.match_boxes(as_form(a, "array" if case % 2 else "list"), b, threshold, "greedy")
        want = expected_result(iou, n_a, n_b, pairs)
        assert m.matches == pairs, (a, b, threshold)
        same_floats(m.scores, scores)
        assert (m.unmatched_a, m.unmatched_b) == (want[2], want[3])
        check_types(m)


# ---------------------------------------------------------------------------
# The worked examples, with boxes built to give exactly the stated IoUs

# IoU matrix [[0.6, 0.5], [0.5, 0.0]].
TRAP_A = [strip(0, 10), strip(0, 3)]
TRAP_B = [strip(0, 6), strip(5, 10)]
# IoU matrix [[0.3, 0.9], [0.8, 0.1]].
CROSS_A = [strip(0, 30), strip(22, 50)]
CROSS_B = [strip(15, 50), strip(0, 27)]


def test_the_example_boxes_give_the_stated_matrices():
    assert kelvane.iou_matrix(TRAP_A, TRAP_B) == [[0.6, 0.5], [0.5, 0.0]]
    assert kelvane.iou_matrix(CROSS_A, CROSS_B) == [[0.3, 0.9], [0.8, 0.1]]


def test_hungarian_maximises_the_total_before_the_threshold():
    # (0, 1) + (1, 0) totals 1.0 and beats (0, 0) alone at 0.6; both of its
    # pairs then fall below 0.55 and nothing survives.
    m = kelvane.match_boxes(TRAP_A, TRAP_B, 0.55, "hungarian")
    assert unpack(m) == ([], [], [0, 1], [0, 1])
    m = kelvane.match_boxes(TRAP_A, TRAP_B, 0.5, "hungarian")
    assert unpack(m) == ([(0, 1), (1, 0)], [0.5, 0.5], [], [])


def test_greedy_takes_the_highest_iou_first():
    m = kelvane.match_boxes(TRAP_A, TRAP_B, 0.55, "greedy")
    assert unpack(m) == ([(0, 0)], [0.6], [1], [1])
    m = kelvane.match_boxes(TRAP_A, TRAP_B, 0.0, "greedy")
    assert unpack(m) == ([(0, 0), (1, 1)], [0.6, 0.0], [], [])


@pytest.mark.parametrize("method", METHODS)
def test_crossed_pairs_come_out_ordered_by_a_index(method):
    # Greedy picks (0, 1) at 0.9 first, then (1, 0) at 0.8, and reports them
    # by ascending a index with the scores moving along.
    m = kelvane.match_boxes(CROSS_A, CROSS_B, 0.2, method)
    assert unpack(m) == ([(0, 1), (1, 0)], [0.9, 0.8], [], [])


HALF_A = [0.0, 0.0, 2.0, 1.0]  # IoU exactly 0.5 with HALF_B
HALF_B = [0.0, 0.0, 1.0, 1.0]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    ("n_a", "n_b", "expected"),
    [
        (2, 3, ([(0, 0), (1, 1)], [0.5, 0.5], [], [2])),
        (3, 2, ([(0, 0), (1, 1)], [0.5, 0.5], [2], [])),
        (3, 3, ([(0, 0), (1, 1), (2, 2)], [0.5] * 3, [], [])),
    ],
)
def test_all_equal_values_pair_along_the_diagonal(method, n_a, n_b, expected):
    m = kelvane.match_boxes([HALF_A] * n_a, [HALF_B] * n_b, 0.5, method)
    assert unpack(m) == expected


@pytest.mark.parametrize("method", METHODS)
def test_threshold_zero_matches_disjoint_boxes(method):
    a = [strip(0, 1), strip(10, 11), strip(20, 21)]
    b = [strip(100, 101), strip(200, 201)]
    m = kelvane.match_boxes(a, b, 0.0, method)
    assert unpack(m) == ([(0, 0), (1, 1)], [0.0, 0.0], [2], [])
    assert math.copysign(1.0, m.scores[0]) == 1.0
    m = kelvane.match_boxes(b, a, 0.0, method)
    assert unpack(m) == ([(0, 0), (1, 1)], [0.0, 0.0], [], [2])


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    ("a", "b", "value"),
    [
        ([HALF_A], [HALF_B], 0.5),
        ([strip(0, 2)], [strip(1, 3)], 1.0 / 3.0),
        ([[0.0, 0.0, 1.0, 1.0]], [[0.0, 0.0, 1.0, 1.0]], 1.0),
        (TRAP_A[:1], TRAP_B[:1], 0.6),
    ],
)
def test_iou_equal_to_the_threshold_is_matched(method, a, b, value):
    assert kelvane.iou_matrix(a, b) == [[value]]
    assert unpack(kelvane.match_boxes(a, b, value, method)) == ([(0, 0)], [value], [], [])
    above = math.nextafter(value, INF)
    assert unpack(kelvane.match_boxes(a, b, above, method)) == ([], [], [0], [0])


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("threshold", [0.0, 0.5, 2.0, NAN, INF, -INF])
@pytest.mark.parametrize("flip", [False, True])
def test_an_empty_side_matches_nothing(method, threshold, flip):
    # The infinite box would give NaN cells, but with an empty side there is
    # no matrix to solve, so even the optimal path cannot refuse it.
    three = [strip(0, 1), [0.0, 0.0, INF, 1.0], strip(0, 1)]
    for empty in ([], np.empty((0, 4))):
        a, b = (three, empty) if flip else (empty, three)
        m = kelvane.match_boxes(a, b, threshold, method)
        want = ([], [], [0, 1, 2], []) if flip else ([], [], [], [0, 1, 2])
        assert unpack(m) == want
    assert unpack(kelvane.match_boxes([], [], threshold, method)) == ([], [], [], [])


@pytest.mark.parametrize("method", METHODS)
def test_nan_threshold_matches_nothing(method):
    a = [strip(0, 1), strip(0, 2), strip(5, 6)]
    b = [strip(0, 1), strip(5, 6)]
    m = kelvane.match_boxes(a, b, NAN, method)
    assert unpack(m) == ([], [], [0, 1, 2], [0, 1])


@pytest.mark.parametrize("method", METHODS)
def test_infinite_thresholds(method):
    a = [strip(0, 1), strip(0, 2)]
    b = [strip(0, 1)]
    assert unpack(kelvane.match_boxes(a, b, INF, method)) == ([], [], [0, 1], [0])
    assert unpack(kelvane.match_boxes(a, b, -INF, method)) == ([(0, 0)], [1.0], [1], [])
    # Below every value, even the pair of disjoint boxes is kept.
    assert unpack(kelvane.match_boxes([strip(0, 1)], [strip(3, 4)], -INF, method)) == (
        [(0, 0)], [0.0], [], []
    )


# ---------------------------------------------------------------------------
# Non-finite IoU cells

INF_BOX = [0.0, 0.0, INF, 1.0]  # NaN IoU against itself, 0.0 against a finite box
INF_BOX_2 = [1.0, 0.0, INF, 1.0]


def test_greedy_never_matches_a_nan_cell():
    a = [INF_BOX, [0.0, 0.0, 1.0, 1.0]]
    b = [INF_BOX, [0.0, 0.0, 1.0, 1.0]]
    iou = kelvane.iou_matrix(a, b)
    assert math.isnan(iou[0][0]) and iou[0][1] == 0.0 and iou[1] == [0.0, 1.0]
    assert unpack(kelvane.match_boxes(a, b, 0.0, "greedy")) == ([(1, 1)], [1.0], [0], [0])
    # -inf admits every finite cell but still not the NaN one.
    assert unpack(kelvane.match_boxes([INF_BOX], [INF_BOX], -INF, "greedy")) == ([], [], [0], [0])
    # Column 0 is NaN throughout; the tie at 0.0 in column 1 goes to row 0.
    a, b = [INF_BOX, INF_BOX_2], [INF_BOX_2, strip(0, 1)]
    iou = kelvane.iou_matrix(a, b)
    assert all(math.isnan(row[0]) for row in iou) and [row[1] for row in iou] == [0.0, 0.0]
    assert unpack(kelvane.match_boxes(a, b, -INF, "greedy")) == ([(0, 1)], [0.0], [1], [0])


def nan_message(row, column):
    return (
        f"the IoU matrix holds nan at row {row}, column {column}; the optimal assignment "
        'needs finite IoU values (use method="greedy" to skip them)'
    )


@pytest.mark.parametrize(
    ("a", "b", "row", "column"),
    [
        ([INF_BOX], [INF_BOX], 0, 0),
        ([strip(0, 1), INF_BOX], [strip(0, 1), strip(0, 2), INF_BOX], 1, 2),
        # Several NaN cells: the first in row-major order is named.
        ([strip(0, 1), INF_BOX, INF_BOX_2], [strip(0, 1), INF_BOX_2, INF_BOX], 1, 1),
        ([INF_BOX, INF_BOX_2], [strip(0, 1), INF_BOX, INF_BOX_2], 0, 1),
    ],
)
@pytest.mark.parametrize("threshold", [0.5, 0.0, NAN, INF])
def test_hungarian_refuses_a_nan_cell(a, b, row, column, threshold, assert_no_note):
    iou = kelvane.iou_matrix(a, b)
    first = next((i, j) for i, r in enumerate(iou) for j, v in enumerate(r) if math.isnan(v))
    assert first == (row, column)
    with pytest.raises(ValueError) as error:
        kelvane.match_boxes(a, b, threshold)
    assert str(error.value) == nan_message(row, column)
    assert type(error.value) is ValueError
    assert_no_note(error.value)
    # The same boxes go through the greedy path without complaint.
    assert unpack(kelvane.match_boxes(a, b, threshold, "greedy")) == expected_result(
        iou, len(a), len(b), greedy_reference(iou, threshold)[0]
    )


# ---------------------------------------------------------------------------
# Options and their order


@pytest.mark.parametrize(
    ("text", "shown"),
    [
        ("Hungarian", '"Hungarian"'),
        ("GREEDY", '"GREEDY"'),
        ("Greedy", '"Greedy"'),
        ("greedy ", '"greedy "'),
        (" hungarian", '" hungarian"'),
        ("", '""'),
        ("gree\tdy", '"gree\\tdy"'),
        ('say "hi"\\', '"say \\"hi\\"\\\\"'),
        ("a\x00b\r\n", '"a\\0b\\r\\n"'),
        ("gre\u0301edy", '"gre\\u{301}edy"'),  # a combining mark is spelled out
        ("gr\x7feedy", '"gr\\u{7f}eedy"'),
        ("grééd", '"grééd"'),  # printable letters beyond ASCII stand as they are
    ],
)
@pytest.mark.parametrize("function", ["2d", "3d"])
def test_unknown_method_is_refused(text, shown, function, assert_no_note):
    with pytest.raises(ValueError) as error:
        if function == "2d":
            kelvane.match_boxes([HALF_A], [HALF_B], 0.5, text)
        else:
            kelvane.match_boxes_3d([CUBE], [CUBE], 0.5, text)
    assert str(error.value) == f'unknown method {shown}, expected "hungarian" or "greedy"'
    assert_no_note(error.value)


def test_unknown_method_is_refused_with_empty_sets():
    with pytest.raises(ValueError, match='^unknown method "Hungarian", expected "hungarian" or "greedy"$'):
        kelvane.match_boxes([], [], method="Hungarian")


def test_method_error_wins_over_a_wrong_box_format(assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.match_boxes([HALF_A], [HALF_B], 0.5, "Hungarian", "XYXY")
    assert str(error.value) == 'unknown method "Hungarian", expected "hungarian" or "greedy"'
    assert_no_note(error.value)


def test_method_error_wins_over_a_wrong_array_width():
    wide = np.zeros((2, 5))
    with pytest.raises(ValueError, match="^unknown method"):
        kelvane.match_boxes(wide, wide, 0.5, "GREEDY")
    with pytest.raises(ValueError, match="^unknown method"):
        kelvane.match_boxes_3d(np.zeros((2, 6)), [CUBE], 0.5, "GREEDY")


def test_box_format_error_wins_over_a_wrong_array_width(assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.match_boxes(np.zeros((2, 5)), np.zeros((1, 4)), 0.5, "greedy", "XYXY")
    assert str(error.value) == 'unknown box_format "XYXY", expected "xyxy" or "xywh"'
    assert_no_note(error.value)


@pytest.mark.parametrize(
    ("a", "b", "shown"),
    [
        (np.zeros((2, 5)), np.zeros((1, 4)), "[2, 5]"),
        (np.zeros((1, 4)), np.zeros((3, 5)), "[3, 5]"),
        (np.zeros((2, 5)), np.zeros((3, 3)), "[2, 5]"),  # boxes_a is read first
        (np.zeros((0, 5)), [], "[0, 5]"),  # even with nothing to match
        ([], np.zeros((0, 3)), "[0, 3]"),
    ],
)
@pytest.mark.parametrize("box_format", ["xyxy", "xywh"])
def test_wrong_array_width_is_reported_after_the_options(a, b, shown, box_format, assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.match_boxes(a, b, 0.5, "greedy", box_format)
    assert str(error.value) == f"boxes array must have shape (N, 4), got {shown}"
    assert_no_note(error.value)


def test_xywh_boxes_are_converted_before_matching():
    # In xywh, [1, 1, 2, 2] is the box (1, 1, 3, 3): IoU 1/7 with (0, 0, 2, 2);
    # read as xyxy it would give 0.25.
    m = kelvane.match_boxes([[0, 0, 2, 2]], [[1, 1, 2, 2]], 0.0, box_format="xywh")
    assert unpack(m) == ([(0, 0)], [0.14285714285714285], [], [])
    m = kelvane.match_boxes([[0, 0, 2, 2]], [[1, 1, 2, 2]], 0.0, box_format="xyxy")
    assert unpack(m) == ([(0, 0)], [0.25], [], [])
    m = kelvane.match_boxes([[0, 0, 2, 2]], [[1, 1, 2, 2]], 0.2, box_format="xywh")
    assert unpack(m) == ([], [], [0], [0])


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("form", ["list", "array", "array-fortran"])
def test_xywh_matches_like_the_converted_xyxy_boxes(method, form):
    rng = np.random.default_rng(4000)
    for _ in range(30):
        n_a, n_b = (int(k) for k in rng.integers(0, 7, size=2))
        a = [[float(v) for v in rng.integers(0, 4, size=4)] for _ in range(n_a)]
        b = [[float(v) for v in rng.integers(0, 4, size=4)] for _ in range(n_b)]
        xyxy = lambda boxes: [[x, y, x + w, y + h] for x, y, w, h in boxes]  # noqa: E731
        threshold = float(rng.choice([0.0, 0.25, 0.5]))
        got = kelvane.match_boxes(as_form(a, form), as_form(b, form), threshold, method, "xywh")
        want = kelvane.match_boxes(xyxy(a), xyxy(b), threshold, method)
        assert unpack(got) == unpack(want)


# ---------------------------------------------------------------------------
# Binding and conversion


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: kelvane.match_boxes([], [], 0.5, "greedy", "xyxy", 1),
         "match_boxes() takes from 2 to 5 positional arguments but 6 were given"),
        (lambda: kelvane.match_boxes([]),
         "match_boxes() missing 1 required positional argument: 'boxes_b'"),
        (lambda: kelvane.match_boxes(),
         "match_boxes() missing 2 required positional arguments: 'boxes_a' and 'boxes_b'"),
        (lambda: kelvane.match_boxes(boxes_b=[]),
         "match_boxes() missing 1 required positional argument: 'boxes_a'"),
        (lambda: kelvane.match_boxes([], [], threshold=0.5),
         "match_boxes() got an unexpected keyword argument 'threshold'"),
        (lambda: kelvane.match_boxes([], [], 0.5, Method="greedy"),
         "match_boxes() got an unexpected keyword argument 'Method'"),
        (lambda: kelvane.match_boxes([], [], boxes_a=[]),
         "match_boxes() got multiple values for argument 'boxes_a'"),
        (lambda: kelvane.match_boxes([], [], 0.5, iou_threshold=0.5),
         "match_boxes() got multiple values for argument 'iou_threshold'"),
        # The first offending keyword ends the call.
        (lambda: kelvane.match_boxes([], [], fmt="xyxy", boxes_a=[]),
         "match_boxes() got an unexpected keyword argument 'fmt'"),
        # Surplus positionals are refused before any keyword is looked at.
        (lambda: kelvane.match_boxes([], [], 0.5, "greedy", "xyxy", 1, fmt=1),
         "match_boxes() takes from 2 to 5 positional arguments but 6 were given"),
        (lambda: kelvane.match_boxes_3d([], [], 0.5, "greedy", "xyxy"),
         "match_boxes_3d() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda: kelvane.match_boxes_3d([]),
         "match_boxes_3d() missing 1 required positional argument: 'boxes_b'"),
        (lambda: kelvane.match_boxes_3d([], [], box_format="xyxy"),
         "match_boxes_3d() got an unexpected keyword argument 'box_format'"),
        (lambda: kelvane.match_boxes_3d([], [], 0.5, iou_threshold=0.5),
         "match_boxes_3d() got multiple values for argument 'iou_threshold'"),
    ],
)
def test_binding_errors(call, message, assert_no_note):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message
    assert_no_note(error.value)


class Exploding:
    def __float__(self):
        raise ZeroDivisionError("no float here")


@pytest.mark.parametrize(
    ("kwargs", "error_type", "message", "parameter"),
    [
        ({"iou_threshold": "0.5"}, TypeError, "must be real number, not str", "iou_threshold"),
        ({"iou_threshold": None}, TypeError, "must be real number, not NoneType", "iou_threshold"),
        ({"iou_threshold": [0.5]}, TypeError, "must be real number, not list", "iou_threshold"),
        ({"iou_threshold": 10**400}, OverflowError, "int too large to convert to float", "iou_threshold"),
        ({"iou_threshold": Exploding()}, ZeroDivisionError, "no float here", "iou_threshold"),
        ({"method": 1}, TypeError, "'int' object is not an instance of 'str'", "method"),
        ({"method": None}, TypeError, "'None' is not an instance of 'str'", "method"),
        ({"method": b"greedy"}, TypeError, "'bytes' object is not an instance of 'str'", "method"),
        ({"box_format": None}, TypeError, "'None' is not an instance of 'str'", "box_format"),
        ({"method": "\ud800"}, UnicodeEncodeError,
         "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed", "method"),
        # Conversion runs in declaration order and ends at the first failure.
        ({"iou_threshold": "x", "method": 1, "box_format": 1}, TypeError,
         "must be real number, not str", "iou_threshold"),
        ({"method": 1, "box_format": 1}, TypeError,
         "'int' object is not an instance of 'str'", "method"),
        # Every option is converted before any is parsed.
        ({"method": "Hungarian", "box_format": 2.0}, TypeError,
         "'float' object is not an instance of 'str'", "box_format"),
    ],
)
def test_option_conversion_errors_carry_the_note(kwargs, error_type, message, parameter, assert_note):
    with pytest.raises(error_type) as error:
        kelvane.match_boxes([HALF_A], [HALF_B], **kwargs)
    assert type(error.value) is error_type
    assert str(error.value) == message
    assert_note(error.value, parameter)


@pytest.mark.parametrize(
    ("kwargs", "message", "parameter"),
    [
        ({"iou_threshold": "0.5"}, "must be real number, not str", "iou_threshold"),
        ({"method": 1}, "'int' object is not an instance of 'str'", "method"),
    ],
)
def test_option_conversion_errors_of_match_boxes_3d(kwargs, message, parameter, assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.match_boxes_3d([CUBE], [CUBE], **kwargs)
    assert str(error.value) == message
    assert_note(error.value, parameter)


@pytest.mark.parametrize(
    ("boxes_a", "boxes_b", "parameter"),
    [
        ([[0, 0, 1]], [[0, 0, 1, 1]], "boxes_a"),
        ([[0, 0, 1, 1]], [[0, 0, 1]], "boxes_b"),
        ([[0, 0, 1]], [[0, 0, 1]], "boxes_a"),
        (None, [[0, 0, 1, 1]], "boxes_a"),
    ],
)
def test_box_sets_convert_before_the_threshold(boxes_a, boxes_b, parameter, assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.match_boxes(boxes_a, boxes_b, "not a number", "bad method")
    assert str(error.value).startswith("failed to extract enum PyBoxes ('Array | List')")
    assert_note(error.value, parameter)


@pytest.mark.parametrize(
    ("threshold", "equivalent"),
    [
        (True, 1.0),
        (False, 0.0),
        (1, 1.0),
        (np.float32(0.5), 0.5),
        (np.int64(1), 1.0),
        (Fraction(1, 2), 0.5),
    ],
)
@pytest.mark.parametrize("method", METHODS)
def test_threshold_accepts_what_float_conversion_takes(threshold, equivalent, method):
    # IoU matrix [[0.5, 1.0], [1.0, 0.5]].
    a = [[0.0, 0.0, 1.0, 1.0], [0.0, 0.0, 2.0, 1.0]]
    b = [[0.0, 0.0, 2.0, 1.0], [0.0, 0.0, 1.0, 1.0]]
    got = kelvane.match_boxes(a, b, threshold, method)
    assert unpack(got) == unpack(kelvane.match_boxes(a, b, equivalent, method))
    if equivalent == 1.0:
        assert unpack(got) == ([(0, 1), (1, 0)], [1.0, 1.0], [], [])


# ---------------------------------------------------------------------------
# 3D matching


def grid_boxes_3d(rng, n, nan_share=0.0):
    boxes = []
    for _ in range(n):
        x, y, z = (float(v) for v in rng.integers(0, 3, size=3))
        l, w, h = (float(v) for v in rng.integers(1, 3, size=3))
        yaw = float(rng.choice([0.0, math.pi / 2]))
        if rng.random() < nan_share:
            l = NAN
        boxes.append([x, y, z, l, w, h, yaw])
    return boxes


@pytest.mark.parametrize("form", ["list", "array", "array-fortran"])
def test_match_boxes_3d_hungarian_equals_scipy(form):
    rng = np.random.default_rng(5000)
    for _ in range(60):
        n_a, n_b = (int(k) for k in rng.integers(0, 7, size=2))
        a, b = grid_boxes_3d(rng, n_a), grid_boxes_3d(rng, n_b)
        iou = kelvane.iou_3d_matrix(a, b)
        threshold = float(rng.choice([0.0, 0.2, 0.5]))
        pairs = lsa_pairs(np.array(iou).reshape(n_a, n_b))
        pairs = [(i, j) for i, j in pairs if iou[i][j] >= threshold]
        m = kelvane.match_boxes_3d(as_form(a, form, 7), as_form(b, form, 7), threshold)
        assert unpack(m) == expected_result(iou, n_a, n_b, pairs)


def test_match_boxes_3d_greedy_equals_the_reference():
    rng = np.random.default_rng(6000)
    for case in range(60):
        n_a, n_b = (int(k) for k in rng.integers(0, 7, size=2))
        share = 0.3 if case % 2 else 0.0
        a, b = grid_boxes_3d(rng, n_a, share), grid_boxes_3d(rng, n_b, share)
        iou = kelvane.iou_3d_matrix(a, b)
        threshold = float(rng.choice([0.0, 0.2, 0.5, -INF]))
        pairs, scores = greedy_reference(iou, threshold)
        m = kelvane.match_boxes_3d(a, np.array(b).reshape(n_b, 7), threshold, "greedy")
        assert unpack(m) == expected_result(iou, n_a, n_b, pairs)
        same_floats(m.scores, scores)


@pytest.mark.parametrize("method", METHODS)
def test_match_boxes_3d_pairs_identical_boxes(method):
    cubes = [[4.0 * k, 0.0, 0.0, 2.0, 2.0, 2.0, 0.0] for k in range(4)]
    order = [2, 0, 3, 1]
    m = kelvane.match_boxes_3d(cubes, [cubes[k] for k in order], method=method)
    assert unpack(m) == ([(0, 1), (1, 3), (2, 0), (3, 2)], [1.0] * 4, [], [])
    m = kelvane.match_boxes_3d([CUBE], [CUBE_SHIFTED], method=method)
    assert unpack(m) == ([], [], [0], [0])  # 1/3 is below the default 0.5
    m = kelvane.match_boxes_3d([CUBE], [CUBE_SHIFTED], 1.0 / 3.0, method)
    assert unpack(m) == ([(0, 0)], [1.0 / 3.0], [], [])


@pytest.mark.parametrize("method", METHODS)
def test_match_boxes_3d_empty_sides(method):
    nan_box = [0.0, 0.0, 0.0, NAN, 2.0, 2.0, 0.0]
    assert unpack(kelvane.match_boxes_3d([], [nan_box, CUBE], 0.5, method)) == ([], [], [], [0, 1])
    assert unpack(kelvane.match_boxes_3d(np.empty((0, 7)), [], 0.5, method)) == ([], [], [], [])
    assert unpack(kelvane.match_boxes_3d([CUBE], np.empty((0, 7)), 0.0, method)) == ([], [], [0], [])


@pytest.mark.parametrize("nan", [NAN, -NAN])
@pytest.mark.parametrize("extent", [3, 4, 5])
def test_match_boxes_3d_nan_extent(nan, extent, assert_no_note):
    broken = list(CUBE)
    broken[extent] = nan
    a = [CUBE, CUBE_SHIFTED]
    b = [CUBE, broken]
    iou = kelvane.iou_3d_matrix(a, b)
    assert iou[0][0] == 1.0 and math.isnan(iou[0][1]) and math.isnan(iou[1][1])

    m = kelvane.match_boxes_3d(a, b, 0.0, "greedy")
    assert unpack(m) == ([(0, 0)], [1.0], [1], [1])

    with pytest.raises(ValueError) as error:
        kelvane.match_boxes_3d(a, b, 0.0)
    assert str(error.value) == nan_message(0, 1)
    assert_no_note(error.value)
    with pytest.raises(ValueError) as error:
        kelvane.match_boxes_3d([broken], np.array([CUBE]), 0.5, "hungarian")
    assert str(error.value) == nan_message(0, 0)


def test_match_boxes_3d_wrong_array_width(assert_no_note):
    for a, b, shown in [
        (np.zeros((2, 6)), [CUBE], "[2, 6]"),
        ([CUBE], np.zeros((3, 4)), "[3, 4]"),
        (np.zeros((0, 8)), [], "[0, 8]"),
    ]:
        with pytest.raises(ValueError) as error:
            kelvane.match_boxes_3d(a, b, 0.5, "greedy")
        assert str(error.value) == f"3D boxes array must have shape (N, 7), got {shown}"
        assert_no_note(error.value)


# ---------------------------------------------------------------------------
# The Matching class


def some_matching():
    return kelvane.match_boxes([strip(0, 1), strip(0, 2), strip(10, 11)], [strip(0, 1)], 0.5)


def test_matching_class_identity():
    cls = kelvane.Matching
    assert type(some_matching()) is cls
    assert cls.__name__ == "Matching"
    assert cls.__qualname__ == "Matching"
    assert cls.__module__ == "builtins"
    assert cls.__doc__ == "The result of matching two sets of boxes."
    assert cls.__bases__ == (object,)
    assert cls.__eq__ is object.__eq__
    assert cls.__hash__ is object.__hash__
    own = [name for name in vars(cls) if not name.startswith("__")]
    assert own == list(GETTERS)
    assert "__repr__" in vars(cls)


@pytest.mark.parametrize(
    ("name", "doc"),
    [
        ("matches", "Matched `(a_index, b_index)` pairs, ordered by `a_index`."),
        ("scores", "IoU score for each matched pair, parallel to `matches`."),
        ("unmatched_a", "Indices of `boxes_a` that were not matched."),
        ("unmatched_b", "Indices of `boxes_b` that were not matched."),
    ],
)
def test_getter_docstrings(name, doc):
    descriptor = vars(kelvane.Matching)[name]
    assert descriptor.__doc__ == doc
    assert type(some_matching()).__dict__[name].__doc__ == doc


def test_matching_cannot_be_created_from_python():
    with pytest.raises(TypeError) as error:
        kelvane.Matching()
    assert str(error.value) == "cannot create 'builtins.Matching' instances"
    with pytest.raises(TypeError):
        kelvane.Matching([], [], [], [])
    with pytest.raises(TypeError):
        object.__new__(kelvane.Matching)


def test_matching_cannot_be_subclassed():
    with pytest.raises(TypeError):
        class Sub(kelvane.Matching):  # noqa: F841
            pass


@pytest.mark.parametrize("name", GETTERS)
def test_getters_cannot_be_set_or_deleted(name):
    m = some_matching()
    before = getattr(m, name)
    with pytest.raises(AttributeError):
        setattr(m, name, [])
    with pytest.raises(AttributeError):
        delattr(m, name)
    assert getattr(m, name) == before


def test_instances_take_no_new_attributes_nor_weak_references():
    m = some_matching()
    with pytest.raises(AttributeError):
        m.extra = 1
    with pytest.raises(AttributeError):
        m.__dict__  # noqa: B018
    with pytest.raises(TypeError):
        weakref.ref(m)
    assert not gc.is_tracked(m)


def test_equality_and_hash_are_by_identity():
    m1, m2 = some_matching(), some_matching()
    assert unpack(m1) == unpack(m2)
    assert m1 != m2 and not (m1 == m2)
    assert m1 == m1
    assert hash(m1) == object.__hash__(m1)
    assert len({m1, m2}) == 2


@pytest.mark.parametrize("name", GETTERS)
def test_every_read_builds_a_new_list(name):
    m = some_matching()
    first, second = getattr(m, name), getattr(m, name)
    assert type(first) is list
    assert first is not second and first == second
    first.append("junk")
    first.clear()
    assert getattr(m, name) == second


def test_getter_values():
    m = some_matching()
    assert unpack(m) == ([(0, 0)], [1.0], [1, 2], [])
    check_types(m)


@pytest.mark.parametrize(
    ("a", "b", "threshold", "text"),
    [
        ([], [], 0.5, "Matching(matches=0 pairs, unmatched_a=0, unmatched_b=0)"),
        ([HALF_A], [HALF_B], 0.5, "Matching(matches=1 pairs, unmatched_a=0, unmatched_b=0)"),
        ([HALF_A], [HALF_B], 0.6, "Matching(matches=0 pairs, unmatched_a=1, unmatched_b=1)"),
        ([HALF_A] * 2, [HALF_B] * 5, 0.0, "Matching(matches=2 pairs, unmatched_a=0, unmatched_b=3)"),
        ([HALF_A] * 12, [], 0.0, "Matching(matches=0 pairs, unmatched_a=12, unmatched_b=0)"),
    ],
)
def test_repr(a, b, threshold, text):
    m = kelvane.match_boxes(a, b, threshold)
    assert repr(m) == text
    assert str(m) == text


def test_class_attributes_can_be_assigned():
    cls = kelvane.Matching
    cls.kelvane_test_marker = 1
    try:
        assert some_matching().kelvane_test_marker == 1
    finally:
        del cls.kelvane_test_marker
    assert not hasattr(cls, "kelvane_test_marker")


# Giving the class a __new__ of its own cannot be undone inside one process:
# deleting it again leaves the type with object's allocator, and Matching()
# would then keep making empty instances. So it runs in a child interpreter.
UNINITIALISED_SCRIPT = """
import kelvane
M = kelvane.Matching
M.__new__ = lambda cls: object.__new__(cls)
m = M()
assert type(m) is M
for name in ("matches", "scores", "unmatched_a", "unmatched_b"):
    try:
        getattr(m, name)
    except TypeError:
        pass
    else:
        raise SystemExit(name + " did not raise")
for show in (repr, str):
    try:
        show(m)
    except TypeError:
        pass
    else:
        raise SystemExit(show.__name__ + " did not raise")
del m
real = kelvane.match_boxes([[0, 0, 1, 1]], [[0, 0, 1, 1]])
assert real.matches == [(0, 0)], real.matches
print("ok")
"""


def test_an_instance_the_module_never_filled_refuses_every_read():
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(kelvane.__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    result = subprocess.run(
        [sys.executable, "-c", UNINITIALISED_SCRIPT], capture_output=True, text=True, env=env, timeout=120
    )
    assert result.returncode == 0, result.stderr + result.stdout
    assert result.stdout.strip() == "ok"
