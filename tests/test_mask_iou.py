"""mask_area, mask_iou, mask_iou_matrix and match_masks, checked against a
pixel-by-pixel reference and the run-by-run walk of the rules (exact
fractions), both in masks_helpers."""

import inspect
import random
from fractions import Fraction

import numpy as np
import pytest

import kelvane
from kelvane import Mask
from masks_helpers import (
    frame_objects,
    interrupted_after,
    mask_forms,
    random_masks,
    reference_iou,
    run_isolated,
    walk_iou,
    with_zero_runs,
)

M23 = Mask((2, 3), [6])
M32 = Mask((3, 2), [6])
M1 = Mask((2, 3), [1, 2, 3])
M2 = Mask((2, 3), [2, 4])


def test_area():
    assert kelvane.mask_area(M1) == 2
    assert kelvane.mask_area({"size": [2, 3], "counts": "123"}) == 2
    assert kelvane.mask_area(Mask((1, 5), [1, 1, 0, 0, 2, 1])) == 2
    assert kelvane.mask_area(Mask((0, 0), [])) == 0
    big = Mask((2**20, 2**20), [0] + [2**32 - 1, 0] * 256 + [256])
    assert kelvane.mask_area(big) == 2**40
    assert type(kelvane.mask_area(big)) is int


@pytest.mark.parametrize(
    ("a", "b", "crowd", "expected"),
    [
        (M1, M2, False, 0.2),
        (M1, M2, True, 0.5),
        (M2, M1, True, 0.25),
        (M1, M1, False, 1.0),
        (Mask((2, 3), [6]), Mask((2, 3), [6]), False, 0.0),  # no foreground: never 0/0
        (Mask((2, 3), [6]), Mask((2, 3), [6]), True, 0.0),
        (Mask((2, 3), [0, 3, 3]), Mask((2, 3), [3, 3]), False, 0.0),  # disjoint
        (Mask((1, 5), [1, 1, 0, 0, 2, 1]), Mask((1, 5), [1, 1, 0, 0, 3]), False, 0.5),
        (Mask((0, 0), []), Mask((0, 0), []), False, 0.0),
        (Mask((0, 3), [0]), Mask((0, 3), []), True, 0.0),
        (Mask((2, 3), [0, 6, 0, 0]), Mask((2, 3), [0, 6]), False, 1.0),
    ],
)
def test_iou(a, b, crowd, expected):
    assert kelvane.mask_iou(a, b, crowd) == expected
    assert kelvane.mask_iou(a, b, is_crowd=np.bool_(crowd)) == expected


def test_iou_on_random_masks_with_zero_runs():
    rng = random.Random(11)
    for _ in range(400):
        h, w = rng.randint(1, 6), rng.randint(1, 6)
        a, b = random_masks(rng, 2, h, w)
        for crowd in (False, True):
            assert kelvane.mask_iou(a, b, crowd) == reference_iou(a, b, crowd)


def test_iou_of_masks_larger_than_a_run_length():
    # 2**33 pixels: the sums are 64-bit, the runs 32-bit, so long stretches are
    # written as full runs joined by zero-length ones
    a = Mask((2, 2**32), [2**32 - 1, 0, 1, 2**32 - 1, 0, 1])  # the second half foreground
    b = Mask((2, 2**32), [2**32 - 2, 4, 2**32 - 2])  # four pixels across the middle
    assert kelvane.mask_iou(a, b) == 2 / (2**32 + 2)
    assert kelvane.mask_iou(b, a, True) == 2 / 4
    assert kelvane.mask_iou(a, b, True) == 2 / 2**32
    assert kelvane.mask_iou(a, a) == 1.0


@pytest.mark.parametrize(
    ("a", "b", "message"),
    [
        (M23, M32, "mask size mismatch: (2, 3) vs (3, 2)"),
        (M32, M23, "mask size mismatch: (3, 2) vs (2, 3)"),
        (Mask((0, 3), []), Mask((0, 4), []), "mask size mismatch: (0, 3) vs (0, 4)"),
    ],
)
def test_iou_size_mismatch(a, b, message, assert_no_note):
    with pytest.raises(ValueError) as raised:
        kelvane.mask_iou(a, b)
    assert str(raised.value) == message
    assert_no_note(raised.value)


@pytest.mark.parametrize("flag", [None, 1, 0, "yes"])
def test_iou_crowd_must_be_a_bool(flag, assert_note):
    with pytest.raises(TypeError) as raised:
        kelvane.mask_iou(M1, M2, is_crowd=flag)
    assert_note(raised.value, "is_crowd")


def test_iou_reads_the_crowd_flag_before_the_masks(assert_note):
    with pytest.raises(TypeError) as raised:
        kelvane.mask_iou("not a mask", None, 2)
    assert_note(raised.value, "is_crowd")
    with pytest.raises(KeyError, match="size"):
        kelvane.mask_iou({}, None)  # mask_a before mask_b


def test_iou_matrix_on_random_masks():
    rng = random.Random(5)
    for _ in range(60):
        h, w = rng.randint(1, 5), rng.randint(1, 5)
        a = random_masks(rng, rng.randint(0, 4), h, w)
        b = random_masks(rng, rng.randint(0, 4), h, w)
        flags = [rng.random() < 0.5 for _ in b]
        assert kelvane.mask_iou_matrix(a, b) == [[reference_iou(x, y) for y in b] for x in a]
        assert kelvane.mask_iou_matrix(tuple(a), b, is_crowd=flags) == [
            [reference_iou(x, y, f) for y, f in zip(b, flags)] for x in a
        ]


@pytest.mark.parametrize("seed", range(4))
def test_iou_matrix_equals_the_pairwise_walk(seed):
    # Objects of small frames, most far apart, some touching or sharing a
    # pixel, some empty, given as Mask objects and as dicts and written with
    # and without zero-length runs: the matrix, which skips pairs whose
    # boxes are apart, equals the walk over every pair bit for bit.
    rng = random.Random(seed)
    for _ in range(150):
        h, w = rng.randint(1, 12), rng.randint(1, 16)
        counts_a = frame_objects(rng, h, w, rng.randint(0, 7))
        counts_b = frame_objects(rng, h, w, rng.randint(0, 7))
        counts_a = [with_zero_runs(rng, c) if rng.random() < 0.3 else c for c in counts_a]
        counts_b = [with_zero_runs(rng, c) if rng.random() < 0.3 else c for c in counts_b]
        a = [mask_forms(rng, (h, w), c) for c in counts_a]
        b = [mask_forms(rng, (h, w), c) for c in counts_b]
        flags = [rng.random() < 0.3 for _ in b]
        assert kelvane.mask_iou_matrix(a, b) == [[walk_iou(x, y, False) for y in counts_b] for x in counts_a]
        assert kelvane.mask_iou_matrix(a, b, flags) == [
            [walk_iou(x, y, f) for y, f in zip(counts_b, flags)] for x in counts_a
        ]
        for i, j in rng.sample([(i, j) for i in range(len(a)) for j in range(len(b))], min(5, len(a) * len(b))):
            assert kelvane.mask_iou(a[i], b[j], flags[j]) == walk_iou(counts_a[i], counts_b[j], flags[j])
        if a and b:
            m = kelvane.match_masks(a, b, 0.1)
            assert m.scores == [walk_iou(counts_a[i], counts_b[j], False) for i, j in m.matches]


def rectangle(h, w, rows, columns):
    grid = np.zeros((h, w), dtype=np.uint8)
    grid[rows[0]:rows[1], columns[0]:columns[1]] = 1
    return kelvane.mask_encode(grid)


@pytest.mark.parametrize(
    ("a", "b", "expected"),
    [
        # corners touching in one pixel: 1 of 4 + 4 - 1 pixels
        (((0, 2), (0, 2)), ((1, 3), (1, 3)), 1 / 7),
        # sides touching in one pixel
        (((0, 1), (0, 3)), ((0, 3), (2, 3)), 1 / 5),
        # next to each other, boxes touching along an edge: no pixel shared
        (((0, 2), (0, 2)), ((0, 2), (2, 4)), 0.0),
        (((0, 2), (0, 2)), ((2, 4), (0, 2)), 0.0),
        (((0, 2), (0, 2)), ((2, 4), (2, 4)), 0.0),
    ],
)
def test_masks_touching_at_one_pixel(a, b, expected):
    first, second = rectangle(4, 5, *a), rectangle(4, 5, *b)
    assert kelvane.mask_iou(first, second) == expected
    assert kelvane.mask_iou_matrix([first], [second]) == [[expected]]
    assert kelvane.mask_iou_matrix([second], [first]) == [[expected]]


def test_a_run_across_columns_spans_every_row_of_its_box():
    # A run from the bottom of column 0 into the top of column 1 has a box of
    # all rows; a mask in the middle rows of column 1 shares none of its
    # pixels, and one at the top of column 1 shares one.
    across = Mask((4, 3), [3, 2, 7])  # pixels (3, 0) and (0, 1)
    middle = Mask((4, 3), [5, 2, 5])  # pixels (1, 1) and (2, 1)
    top = Mask((4, 3), [4, 1, 7])  # pixel (0, 1)
    assert kelvane.mask_iou_matrix([across], [middle, top]) == [[0.0, 0.5]]
    assert kelvane.mask_iou(across, top, is_crowd=True) == 0.5


def test_masks_are_read_in_place():
    # One mask of 2**21 runs (8 MB) named 1000 times: read where it lies, no
    # copy of its runs for a matrix, a match or a merge (8 GB if copied).
    code = """
import kelvane
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
n = 2**21
m = kelvane.Mask((1, n), [1] * n)
empty = kelvane.Mask((1, n), [n])
before = peak_kib()
assert kelvane.mask_iou_matrix([m] * 1000, []) == [[]] * 1000
assert kelvane.match_masks([], [m] * 1000).unmatched_b == list(range(1000))
assert kelvane.mask_merge([m] * 1000 + [empty], True).counts == [n]
print(peak_kib() - before)
"""
    assert int(run_isolated(code)) < 100 * 1024


@pytest.mark.parametrize("call", ["matrix", "match"])
def test_a_long_matrix_can_be_interrupted(call):
    # 10,000 pairs of masks of 2**21 runs, all overlapping: minutes of work
    # unless the call stops at the signal.
    n = 2**21
    m = Mask((1, n), [1] * n)
    function = kelvane.mask_iou_matrix if call == "matrix" else kelvane.match_masks
    with interrupted_after(0.2) as elapsed:
        function([m] * 100, [m] * 100)
    assert elapsed() < 30


def test_iou_matrix_shapes_and_flags():
    assert kelvane.mask_iou_matrix([M1], []) == [[]]
    assert kelvane.mask_iou_matrix([], [M1]) == []
    assert kelvane.mask_iou_matrix([M1, M2], [M2], is_crowd=None) == [[0.2], [1.0]]
    assert kelvane.mask_iou_matrix([M1, M2], [M2], is_crowd=(np.bool_(True),)) == [[0.5], [1.0]]
    # masks of different sizes inside one list pass when the other is empty
    assert kelvane.mask_iou_matrix([M23, M32], []) == [[], []]


@pytest.mark.parametrize(
    ("call", "error", "message", "note"),
    [
        (lambda: kelvane.mask_iou_matrix([], [M1, M2], is_crowd=[True]), ValueError,
         "is_crowd must have one entry per mask in the second set, got 1 for 2", None),
        (lambda: kelvane.mask_iou_matrix([M1], [M2], is_crowd=[]), ValueError,
         "is_crowd must have one entry per mask in the second set, got 0 for 1", None),
        # the masks are read before the flags are counted
        (lambda: kelvane.mask_iou_matrix([M1], [{"size": (2, 3)}], is_crowd=[True, True]), KeyError, "'counts'", None),
        (lambda: kelvane.mask_iou_matrix([M23, M32], [M32, M23]), ValueError,
         "mask size mismatch: (2, 3) vs (3, 2)", None),
        (lambda: kelvane.mask_iou_matrix([M23], [M23, M32], is_crowd=[False, True]), ValueError,
         "mask size mismatch: (2, 3) vs (3, 2)", None),
        (lambda: kelvane.mask_iou_matrix("ab", [M1]), TypeError, None, "masks_a"),
        (lambda: kelvane.mask_iou_matrix([M1], M1), TypeError,
         "'Mask' object is not an instance of 'Sequence'", "masks_b"),
        (lambda: kelvane.mask_iou_matrix([{}], 5), TypeError, None, "masks_b"),
        (lambda: kelvane.mask_iou_matrix([{}], [], is_crowd=[1]), TypeError,
         "'int' object is not an instance of 'bool'", "is_crowd"),
        (lambda: kelvane.mask_iou_matrix([{}], [], is_crowd="tf"), TypeError, None, "is_crowd"),
        (lambda: kelvane.mask_iou_matrix([{}], [], is_crowd=True), TypeError,
         "'bool' object is not an instance of 'Sequence'", "is_crowd"),
        (lambda: kelvane.mask_iou_matrix([{}], [M1]), KeyError, "'size'", None),
    ],
)
def test_iou_matrix_errors(call, error, message, note, assert_note, assert_no_note):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message
    if note is None:
        assert_no_note(raised.value)
    else:
        assert_note(raised.value, note)


# --- match_masks ---------------------------------------------------------------

def test_match_masks_edges():
    m = kelvane.match_masks([], [M1, M2])
    assert (m.matches, m.scores, m.unmatched_a, m.unmatched_b) == ([], [], [], [0, 1])
    m = kelvane.match_masks([M1], [])
    assert (m.matches, m.unmatched_a, m.unmatched_b) == ([], [0], [])
    m = kelvane.match_masks([M1], [M2])
    assert (m.matches, m.unmatched_a, m.unmatched_b) == ([], [0], [0])
    for method in ("hungarian", "greedy"):
        m = kelvane.match_masks([M1], [M2], iou_threshold=0.2, method=method)
        assert (m.matches, m.scores) == ([(0, 0)], [0.2])
    m = kelvane.match_masks([M1], [{"size": [2, 3], "counts": M1.to_coco()}])
    assert (m.matches, m.scores) == ([(0, 0)], [1.0])
    assert type(m).__name__ == "Matching"
    assert repr(m) == "Matching(matches=1 pairs, unmatched_a=0, unmatched_b=0)"


def test_match_masks_agrees_with_match_boxes_on_the_same_matrix():
    # match_boxes over boxes whose IoU matrix equals the mask IoU matrix:
    # one-row strips, as masks of size (1, w) and as boxes
    rng = random.Random(2)
    for _ in range(150):
        w = 12
        spans = [sorted(rng.sample(range(w + 1), 2)) for _ in range(rng.randint(0, 6))]
        others = [sorted(rng.sample(range(w + 1), 2)) for _ in range(rng.randint(0, 6))]
        def as_mask(span):
            return Mask((1, w), [span[0], span[1] - span[0], w - span[1]])
        def as_box(span):
            return [float(span[0]), 0.0, float(span[1]), 1.0]
        threshold = rng.choice([0.0, 0.1, 0.3, 0.5, 1.0])
        for method in ("hungarian", "greedy"):
            got = kelvane.match_masks([as_mask(s) for s in spans], [as_mask(s) for s in others], threshold, method)
            want = kelvane.match_boxes([as_box(s) for s in spans], [as_box(s) for s in others], threshold, method)
            assert (got.matches, got.unmatched_a, got.unmatched_b) == (want.matches, want.unmatched_a,
                                                                       want.unmatched_b)
            for score, (i, j) in zip(got.scores, got.matches):
                a, b = spans[i], others[j]
                inter = max(0, min(a[1], b[1]) - max(a[0], b[0]))
                union = (a[1] - a[0]) + (b[1] - b[0]) - inter
                assert score == inter / union


@pytest.mark.parametrize(
    ("call", "error", "message", "note"),
    [
        (lambda: kelvane.match_masks([M23], [M23, M32]), ValueError, "mask size mismatch: (2, 3) vs (3, 2)", None),
        # a wrong method is reported before any mask is read
        (lambda: kelvane.match_masks([{}], [M1], method="Greedy"), ValueError,
         "unknown method \"Greedy\", expected \"hungarian\" or \"greedy\"", None),
        (lambda: kelvane.match_masks([M1], [M1], is_crowd=[True]), TypeError,
         "match_masks() got an unexpected keyword argument 'is_crowd'", None),
        (lambda: kelvane.match_masks([M1], [M1], 0.5, "greedy", 1), TypeError,
         "match_masks() takes from 2 to 4 positional arguments but 5 were given", None),
        (lambda: kelvane.match_masks([M1], [M1], "0.5"), TypeError, None, "iou_threshold"),
        (lambda: kelvane.match_masks([M1], [M1], 0.5, None), TypeError,
         "'None' is not an instance of 'str'", "method"),
        (lambda: kelvane.match_masks(None, [M1], "x", None), TypeError, None, "masks_a"),
        (lambda: kelvane.match_masks([M1], "x", "x", None), TypeError, None, "masks_b"),
        (lambda: kelvane.match_masks([M1, {}], [{"size": 1}]), KeyError, "'size'", None),
    ],
)
def test_match_masks_errors(call, error, message, note, assert_note, assert_no_note):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message
    if note is None:
        assert_no_note(raised.value)
    else:
        assert_note(raised.value, note)


def test_match_masks_threshold_accepts_any_float():
    m = kelvane.match_masks([M1], [M2], iou_threshold=float("nan"))
    assert m.matches == []
    m = kelvane.match_masks([M1], [M2], iou_threshold=-1, method="greedy")
    assert m.matches == [(0, 0)]
    m = kelvane.match_masks([Mask((2, 3), [6])], [Mask((2, 3), [6])], iou_threshold=0.0)
    assert (m.matches, m.scores) == ([(0, 0)], [0.0])


@pytest.mark.parametrize(
    ("function", "parameters", "first_sentence"),
    [
        ("match_masks", "(masks_a, masks_b, iou_threshold=0.5, method='hungarian')",
         "Match two sets of masks, mirroring [`match_boxes`] for segmentation masks."),
        ("mask_area", "(mask)", "Foreground pixel count of a mask (a [`Mask`] or a pycocotools-style dict)."),
        ("mask_iou", "(mask_a, mask_b, is_crowd=False)",
         "Intersection-over-union of two masks (each a [`Mask`] or a\npycocotools-style dict), of the same `(h, w)`."),
        ("mask_iou_matrix", "(masks_a, masks_b, is_crowd=None)", "Pairwise IoU matrix between two sets of masks."),
    ],
)
def test_signatures_and_docstrings(function, parameters, first_sentence):
    assert str(inspect.signature(getattr(kelvane, function))) == parameters
    assert getattr(kelvane, function).__doc__.startswith(first_sentence)


def test_exact_fractions_of_the_quotient():
    # the result is the correctly rounded quotient of the two pixel counts
    rng = random.Random(8)
    for _ in range(200):
        w = rng.randint(2, 400)
        a0, a1 = sorted(rng.sample(range(w + 1), 2))
        b0, b1 = sorted(rng.sample(range(w + 1), 2))
        a = Mask((1, w), [a0, a1 - a0, w - a1])
        b = Mask((1, w), [b0, b1 - b0, w - b1])
        inter = max(0, min(a1, b1) - max(a0, b0))
        union = (a1 - a0) + (b1 - b0) - inter
        expected = float(Fraction(inter, union)) if inter else 0.0
        assert kelvane.mask_iou(a, b) == expected
