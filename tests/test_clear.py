"""CLEAR MOT: compute_clear, compute_clear_from_similarity and ClearMetrics.

The per-frame assignment and every count and score are checked bit for bit
against `clear_reference`, written here from the rules of the metric, whose
assignment step is SciPy's linear_sum_assignment over the same biased score
matrix; the random sequences are full of tied similarities, duplicate ids,
NaN cells and frames with one side empty, so any drift in the bias, the
forbidden cells, the order of the counting or the tie-breaking shows up.
"""

import math
import struct
import weakref

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

import kelvane
from metrics_support import clear_reference

NAN = math.nan
INF = math.inf

FIELDS = (
    "mota", "motp", "num_frames", "num_gt", "num_matches", "num_false_positives", "num_misses",
    "num_switches", "mt", "pt", "ml", "frag", "moda", "smota", "motal", "clr_re", "clr_pr",
    "track_ratios", "frag_present_only",
)
FLOAT_FIELDS = {"mota", "motp", "moda", "smota", "motal", "clr_re", "clr_pr"}

GETTER_DOCS = {
    "mota": "Multiple Object Tracking Accuracy: `1 - (FN + FP + IDSW) / num_gt`.",
    "motp": "Multiple Object Tracking Precision: mean IoU over matched pairs.",
    "num_frames": "Number of frames processed.",
    "num_gt": "Total ground-truth detections across all frames.",
    "num_matches": "True positives: matched (gt, pred) pairs.",
    "num_false_positives": "False positives: tracker detections with no match.",
    "num_misses": "Misses: ground-truth detections with no match.",
    "num_switches": "Identity switches.",
    "mt": "Mostly tracked: gt trajectories matched in more than 80% of their frames.",
    "pt": "Partially tracked: gt trajectories matched in 20\u201380% of their frames.",
    "ml": "Mostly lost: gt trajectories matched in less than 20% of their frames.",
    "frag": "Fragmentations: times a gt trajectory resumes after an interruption.",
    "moda": "Multiple Object Detection Accuracy: `(TP - FP) / max(1, TP + FN)`.",
    "smota": "MOTA over overlap: `(MOTP_sum - FP - IDSW) / max(1, TP + FN)`.",
    "motal": "MOTA with a log-scaled ID-switch penalty.",
    "clr_re": "CLEAR recall: `TP / max(1, TP + FN)`.",
    "clr_pr": "CLEAR precision: `TP / max(1, TP + FP)`.",
    "track_ratios": "Per gt trajectory, the fraction of its frames that were matched (id\n"
                    "switches count as matched), sorted descending.",
    "frag_present_only": "Fragmentations under py-motmetrics' definition (a present-but-unmatched\n"
                         "frame followed by a match, within the trajectory's tracked span only).",
}

EMPTY_REPR = "ClearMetrics(mota=0.0000, motp=0.0000, tp=0, fp=0, fn=0, idsw=0, mt=0, pt=0, ml=0, frag=0)"


def bits(value):
    return struct.pack("<d", value)


def fields(metrics):
    return {name: getattr(metrics, name) for name in FIELDS}


def assert_same_fields(got, want):
    """Every field equal; the floats (and the ratios) bit for bit."""
    assert set(got) == set(want)
    for name in FIELDS:
        if name in FLOAT_FIELDS:
            assert type(got[name]) is float, name
            assert bits(got[name]) == bits(want[name]), (name, got[name], want[name])
        elif name == "track_ratios":
            assert [bits(r) for r in got[name]] == [bits(r) for r in want[name]], name
        else:
            assert type(got[name]) is int, name
            assert got[name] == want[name], (name, got[name], want[name])


def clear_from_frames(frames, threshold=0.5):
    """compute_clear_from_similarity over (gt_ids, pred_ids, similarity) frames."""
    return kelvane.compute_clear_from_similarity(
        [f[0] for f in frames], [f[1] for f in frames], [f[2] for f in frames], threshold)


# ---------------------------------------------------------------------------
# The reference (metrics_support.clear_reference)


def random_frames(rng, count, levels, gt_pool=5, pred_pool=5, duplicates=False):
    frames = []
    for _ in range(count):
        g, p = (int(k) for k in rng.integers(0, 5, size=2))
        if duplicates:
            gt_ids = [int(k) for k in rng.integers(0, gt_pool, size=g)]
            pred_ids = [100 + int(k) for k in rng.integers(0, pred_pool, size=p)]
        else:
            gt_ids = [int(k) for k in rng.choice(gt_pool, size=min(g, gt_pool), replace=False)]
            pred_ids = [100 + int(k) for k in rng.choice(pred_pool, size=min(p, pred_pool), replace=False)]
        similarity = [[float(rng.choice(levels)) for _ in pred_ids] for _ in gt_ids]
        frames.append((gt_ids, pred_ids, similarity))
    return frames


TIED_LEVELS = [0.0, 0.25, 0.5, 0.5, 0.75, 1.0, 1.0]


@pytest.mark.parametrize(
    ("levels", "threshold", "duplicates"),
    [
        (TIED_LEVELS, 0.5, False),
        (TIED_LEVELS, 0.5, True),
        (TIED_LEVELS, 0.3, False),
        (TIED_LEVELS, 0.0, False),  # every cell qualifies, zero similarities included
        (TIED_LEVELS, 1.0, False),
        ([0.1, 0.2, 0.6, 0.6, 0.9, NAN], 0.5, False),  # NaN cells never match
        ([-2.0, -0.5, -0.5, 0.0, 3.0, 7.5], -1.0, False),  # scores other than IoU; the bonus takes |s|
        ([-2.0, -0.5, 0.0, 3.0, 7.5], -INF, True),  # everything finite qualifies
        (TIED_LEVELS, NAN, False),  # nothing ever matches
    ],
)
def test_equals_the_reference_bit_for_bit(levels, threshold, duplicates):
    rng = np.random.default_rng(hash((tuple(levels), threshold, duplicates)) % 2**32)
    for _ in range(40):
        frames = random_frames(rng, int(rng.integers(0, 15)), levels, duplicates=duplicates)
        assert_same_fields(fields(clear_from_frames(frames, threshold)), clear_reference(frames, threshold))


def integer_grid_boxes(rng, count):
    boxes = []
    for _ in range(count):
        x1, x2 = sorted(int(k) for k in rng.integers(0, 5, size=2))
        y1, y2 = sorted(int(k) for k in rng.integers(0, 5, size=2))
        boxes.append([float(x1), float(y1), float(x2 + 1), float(y2 + 1)])
    return boxes


@pytest.mark.parametrize("threshold", [0.5, 0.25])
def test_box_path_is_the_similarity_path_over_iou_matrices(threshold):
    """Grid boxes give many equal IoU values; compute_clear must give the very
    record that its IoU matrices give, in either box format and layout."""
    rng = np.random.default_rng(7)
    for _ in range(30):
        count = int(rng.integers(0, 10))
        gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
        for _ in range(count):
            g, p = (int(k) for k in rng.integers(0, 5, size=2))
            gt_ids.append([int(k) for k in rng.choice(6, size=g, replace=False)])
            pred_ids.append([int(k) for k in rng.choice(6, size=p, replace=False)])
            gt_boxes.append(integer_grid_boxes(rng, g))
            pred_boxes.append(integer_grid_boxes(rng, p))
        similarity = [kelvane.iou_matrix(a, b) for a, b in zip(gt_boxes, pred_boxes)]
        want = fields(kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, threshold))
        frames = list(zip(gt_ids, pred_ids, similarity))
        assert_same_fields(want, clear_reference(frames, threshold))

        assert_same_fields(fields(kelvane.compute_clear(gt_ids, gt_boxes, pred_ids, pred_boxes, threshold)), want)
        arrays = [np.array(b, dtype=np.float64).reshape(len(b), 4) for b in pred_boxes]
        got = kelvane.compute_clear(gt_ids, gt_boxes, pred_ids, arrays, iou_threshold=threshold)
        assert_same_fields(fields(got), want)

        def xywh(boxes):
            return [[x1, y1, x2 - x1, y2 - y1] for x1, y1, x2, y2 in boxes]

        got = kelvane.compute_clear(gt_ids, [xywh(b) for b in gt_boxes], pred_ids, [xywh(b) for b in pred_boxes],
                                    threshold, "xywh")
        assert_same_fields(fields(got), want)


# ---------------------------------------------------------------------------
# Worked cases


def frame(gt_ids, pred_ids, similarity):
    return (gt_ids, pred_ids, similarity)


@pytest.mark.parametrize(
    ("frames", "expected"),
    [
        pytest.param([], dict(num_frames=0, num_gt=0, num_matches=0, mota=0.0, motp=0.0, moda=0.0, smota=0.0,
                              motal=0.0, clr_re=0.0, clr_pr=0.0, track_ratios=[]), id="no frames"),
        pytest.param([frame([], [10, 11], []), frame([], [12], [])],
                     dict(num_frames=2, num_gt=0, num_false_positives=3, mota=0.0, moda=-3.0, smota=-3.0,
                          motal=-3.0, clr_re=0.0, clr_pr=0.0, track_ratios=[]), id="predictions only"),
        pytest.param([frame([1], [10], [[0.9]]), frame([1], [11], [[0.8]])],
                     dict(num_matches=2, num_switches=1, mota=0.5, motp=(0.9 + 0.8) / 2, frag=0,
                          track_ratios=[1.0], mt=1), id="one switch"),
        pytest.param([frame([1, 2], [10, 20], [[0.9, 0.1], [0.1, 0.9]]),
                      frame([1, 2], [10, 20], [[0.55, 0.9], [0.9, 0.55]])],
                     dict(num_switches=0, num_matches=4, motp=(((0.9 + 0.9) + 0.55) + 0.55) / 4),
                     id="continuity beats a higher total"),
        pytest.param([frame([1], [10], [[0.5]])], dict(num_matches=1, motp=0.5), id="at the threshold"),
        pytest.param([frame([1], [10], [[0.9]]), frame([1], [10], [[0.2]]), frame([1], [10], [[0.9]])],
                     dict(num_matches=2, num_false_positives=1, num_misses=1, mota=1 - 2 / 3, frag=1,
                          frag_present_only=1, track_ratios=[2 / 3], pt=1), id="forced pair dropped"),
        pytest.param([frame([1], [10], [[0.9]]), frame([2], [20], [[0.9]]), frame([1], [10], [[0.9]])],
                     dict(frag=1, frag_present_only=0), id="absent in a frame with both sides"),
        pytest.param([frame([1], [10], [[0.9]]), frame([1], [], [[]]), frame([1], [10], [[0.9]])],
                     dict(num_misses=1, frag=0, frag_present_only=1, track_ratios=[2 / 3]),
                     id="frame without predictions"),
        pytest.param([frame([1], [10], [[0.9]]), frame([], [10], []), frame([1], [10], [[0.9]])],
                     dict(num_false_positives=1, frag=0, frag_present_only=0), id="frame without ground truth"),
        pytest.param([frame([1], [10], [[0.9]])] * 4 + [frame([1], [10], [[0.1]])],
                     dict(track_ratios=[0.8], mt=0, pt=1, ml=0), id="ratio 4/5 is partially tracked"),
        pytest.param([frame([1], [10], [[0.9]])] + [frame([1], [10], [[0.1]])] * 4,
                     dict(track_ratios=[0.2], mt=0, pt=1, ml=0), id="ratio 1/5 is partially tracked"),
        pytest.param([frame([1], [10], [[0.1]])] * 5, dict(track_ratios=[0.0], pt=0, ml=1), id="never matched"),
        pytest.param([frame([1, 1], [10, 11], [[0.9, 0.1], [0.1, 0.9]])],
                     dict(num_matches=2, num_switches=1, frag=1, track_ratios=[1.0]), id="an id twice in a frame"),
        pytest.param([frame([1], [10], [[NAN]])],
                     dict(num_matches=0, num_false_positives=1, num_misses=1, track_ratios=[0.0], ml=1),
                     id="NaN similarity"),
        pytest.param([frame([1], [10 + (k % 2)], [[0.9]]) for k in range(11)],
                     dict(num_switches=10, motal=(11.0 - 1.0) / 11, moda=1.0), id="ten switches"),
        pytest.param([frame([1], [10], [[0.9]]), frame([1], [11], [[0.9]])],
                     dict(num_switches=1, motal=1.0, moda=1.0), id="one switch costs motal nothing"),
    ],
)
def test_worked_cases(frames, expected):
    got = fields(clear_from_frames(frames))
    for name, value in expected.items():
        if name in FLOAT_FIELDS:
            assert bits(got[name]) == bits(value), (name, got[name], value)
        else:
            assert got[name] == value, (name, got[name], value)


def test_nan_threshold_matches_nothing():
    frames = [frame([1, 2], [10, 20], [[1.0, 0.5], [0.5, 1.0]])] * 3
    got = clear_from_frames(frames, NAN)
    assert (got.num_matches, got.num_misses, got.num_false_positives) == (0, 6, 6)
    assert got.track_ratios == [0.0, 0.0]


def test_frames_with_an_empty_side_neither_end_nor_start_a_run():
    # Id 1 is matched on both sides of a frame without predictions and of one
    # without ground truth: one run, no fragmentation of either kind.
    frames = [frame([1], [10], [[0.9]]), frame([], [10], []), frame([1], [10], [[0.9]]),
              frame([2], [20], [[0.9]]), frame([1], [10], [[0.9]])]
    got = clear_from_frames(frames)
    assert (got.frag, got.frag_present_only) == (1, 0)


def partner_in_a_cycle(pairs, low):
    """Id 0 matched to 100, then a frame of `pairs` ids 0, 1, ... and as many
    predictions 100, 101, ...: id i scores `low` with prediction 100 + i and
    1.0 with the next one (the last id with 100). Its only pairings with
    every pair are the diagonal, which keeps 0 with 100, and the shifted one,
    which totals pairs * (1 - low) more."""
    cycle = np.zeros((pairs, pairs))
    cycle[np.arange(pairs), np.arange(pairs)] = low
    cycle[np.arange(pairs), (np.arange(pairs) + 1) % pairs] = 1.0
    return [[0], list(range(pairs))], [[100], list(range(100, 100 + pairs))], [np.array([[1.0]]), cycle]


@pytest.mark.parametrize(("pairs", "switches"), [(2000, 0), (2001, 1)])
def test_a_kept_partner_gives_way_to_a_pairing_that_totals_more_than_its_bonus(pairs, switches):
    # The bonus is (1 + 1) * 1000: the shifted pairing gains
    # 2000 * (1 - 1e-9) < 2000, then 2001 * (1 - 1e-9) > 2000. Both pairings
    # have every pair, which come first.
    gt_ids, pred_ids, similarity = partner_in_a_cycle(pairs, 1e-9)
    got = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, 1e-9)
    assert (got.num_matches, got.num_switches) == (1 + pairs, switches)
    kept_total = 1.0 + (pairs * 1e-9 if switches == 0 else pairs)
    assert got.motp == pytest.approx(kept_total / (1 + pairs), rel=1e-12)


# ---------------------------------------------------------------------------
# The box functions


BOX = [0.0, 0.0, 10.0, 10.0]


def test_compute_clear_one_exact_match():
    got = kelvane.compute_clear([[1]], [[BOX]], [[7]], [[BOX]])
    assert (got.mota, got.motp, got.num_matches, got.mt, got.track_ratios) == (1.0, 1.0, 1, 1, [1.0])
    assert repr(got) == "ClearMetrics(mota=1.0000, motp=1.0000, tp=1, fp=0, fn=0, idsw=0, mt=1, pt=0, ml=0, frag=0)"
    # The same boxes read as x, y, width, height; and an IoU of exactly the
    # threshold still matches.
    assert repr(kelvane.compute_clear([[1]], [[BOX]], [[7]], [[BOX]], box_format="xywh")) == repr(got)
    assert kelvane.compute_clear([[1]], [[BOX]], [[7]], [[BOX]], iou_threshold=1.0).num_matches == 1


def test_empty_sequences():
    for got in (kelvane.compute_clear([], [], [], []), kelvane.compute_clear_from_similarity([], [], [])):
        assert repr(got) == EMPTY_REPR
        for name, value in fields(got).items():
            assert value == ([] if name == "track_ratios" else 0)


def test_only_predictions():
    got = kelvane.compute_clear([[], []], [[], []], [[1, 2], [3]], [[BOX, BOX], [BOX]])
    assert (got.num_gt, got.mota, got.moda, got.num_false_positives) == (0, 0.0, -3.0, 3)


def test_repr_of_the_similarity_example():
    got = kelvane.compute_clear_from_similarity([[1], [1]], [[10], [11]], [[[0.9]], [[0.8]]])
    assert repr(got) == "ClearMetrics(mota=0.5000, motp=0.8500, tp=2, fp=0, fn=0, idsw=1, mt=1, pt=0, ml=0, frag=0)"


def test_repr_shows_negative_scores_and_every_count():
    frames = [frame([1, 2, 3], [10, 20], [[0.9, 0.0], [0.0, 0.1], [0.0, 0.0]]),
              frame([1], [11, 12, 13], [[0.9, 0.1, 0.1]])] + [frame([], [5], [])] * 3
    assert repr(clear_from_frames(frames)) == (
        "ClearMetrics(mota=-1.2500, motp=0.9000, tp=2, fp=6, fn=2, idsw=1, mt=1, pt=0, ml=2, frag=0)")


def test_threshold_conversions():
    frames = ([[1]], [[7]], [[[1.0]]])
    assert kelvane.compute_clear_from_similarity(*frames, threshold=True).num_matches == 1
    assert kelvane.compute_clear_from_similarity(*frames, np.float32(1.5)).num_matches == 0
    assert kelvane.compute_clear([[1]], [[BOX]], [[7]], [[BOX]], float("nan")).num_matches == 0


# ---------------------------------------------------------------------------
# Binding errors


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: kelvane.compute_clear(), "compute_clear() missing 4 required positional arguments: "
                                          "'gt_ids', 'gt_boxes', 'pred_ids', and 'pred_boxes'"),
        (lambda: kelvane.compute_clear([], [], [], [], 0.5, "xyxy", 1),
         "compute_clear() takes from 4 to 6 positional arguments but 7 were given"),
        (lambda: kelvane.compute_clear([], [], [], [], threshold=0.5),
         "compute_clear() got an unexpected keyword argument 'threshold'"),
        (lambda: kelvane.compute_clear_from_similarity([], []),
         "compute_clear_from_similarity() missing 1 required positional argument: 'similarity'"),
        (lambda: kelvane.compute_clear_from_similarity([], [], [], 0.5, gt_ids=[]),
         "compute_clear_from_similarity() got multiple values for argument 'gt_ids'"),
        (lambda: kelvane.compute_clear_from_similarity([], [], [], iou_threshold=0.5),
         "compute_clear_from_similarity() got an unexpected keyword argument 'iou_threshold'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize(
    ("arguments", "parameter", "error_type"),
    [
        (dict(gt_ids="ab", gt_boxes=[], pred_ids=[], pred_boxes=[]), "gt_ids", TypeError),
        (dict(gt_ids=[[1.5]], gt_boxes=[], pred_ids=[], pred_boxes=[]), "gt_ids", TypeError),
        (dict(gt_ids=[[2**63]], gt_boxes=[], pred_ids=[], pred_boxes=[]), "gt_ids", OverflowError),
        (dict(gt_ids=[], gt_boxes=[[[0, 0, 1]]], pred_ids=[], pred_boxes=[]), "gt_boxes", TypeError),
        (dict(gt_ids=[], gt_boxes=[], pred_ids=None, pred_boxes=[]), "pred_ids", TypeError),
        (dict(gt_ids=[], gt_boxes=[], pred_ids=[], pred_boxes={}), "pred_boxes", TypeError),
        (dict(gt_ids=[], gt_boxes=[], pred_ids=[], pred_boxes=[], iou_threshold="0.5"), "iou_threshold", TypeError),
        (dict(gt_ids=[], gt_boxes=[], pred_ids=[], pred_boxes=[], box_format=1), "box_format", TypeError),
    ],
)
def test_compute_clear_conversion_errors_name_the_parameter(arguments, parameter, error_type, assert_note):
    with pytest.raises(error_type) as error:
        kelvane.compute_clear(**arguments)
    assert_note(error.value, parameter)


@pytest.mark.parametrize(
    ("arguments", "parameter", "error_type"),
    [
        (([[1]], (i for i in [[1]]), [[[0.5]]]), "pred_ids", TypeError),
        (([[1]], [[1]], [[["0.5"]]]), "similarity", TypeError),
        (([[1]], [[1]], ["x"]), "similarity", TypeError),
        (([[1]], [[1]], [[[0.5]]], None), "threshold", TypeError),
    ],
)
def test_similarity_conversion_errors_name_the_parameter(arguments, parameter, error_type, assert_note):
    with pytest.raises(error_type) as error:
        kelvane.compute_clear_from_similarity(*arguments)
    assert_note(error.value, parameter)


def test_a_wrong_box_format_is_reported_after_every_conversion(assert_note, assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.compute_clear([[1]], [[BOX]], [[1], [2]], [[BOX]], 0.5, "XYXY")
    assert str(error.value) == 'unknown box_format "XYXY", expected "xyxy" or "xywh"'
    assert_no_note(error.value)
    with pytest.raises(TypeError) as error:
        kelvane.compute_clear([[1]], [[BOX]], [[1]], [[BOX]], "0.5", "XYXY")
    assert_note(error.value, "iou_threshold")


def test_sequence_checks_come_after_conversion():
    with pytest.raises(ValueError) as error:
        kelvane.compute_clear_from_similarity([[1, 2]], [[1]], [[[0.5], [0.5, 0.5]]])
    assert str(error.value) == "frame 0: similarity row 1 has 2 columns, expected 1 (len(pred_ids[0]))"
    with pytest.raises(ValueError) as error:
        kelvane.compute_clear([[1]], [[BOX]], [[1]], [[BOX, BOX]])
    assert str(error.value) == "frame 0: pred_ids and pred_boxes length mismatch (1 vs 2)"


@pytest.mark.parametrize(
    ("frames", "threshold", "message"),
    [
        ([frame([1], [10, 11], [[INF, 0.2]])], 0.5,
         "frame 0, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity inf)"),
        ([frame([1], [10, 11], [[0.2, -INF]])], -INF,
         "frame 0, row 0, column 1: the CLEAR assignment cannot take the score -inf (similarity -inf)"),
        # The second frame's continuity bonus overflows the kept pair's score.
        ([frame([1], [10, 11], [[0.9, 0.0]]), frame([1], [10, 11], [[1e306, 0.0]])], 0.5,
         "frame 1, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity 1e+306)"),
        # The frame must avoid cells below the threshold, and no finite score
        # lies far enough below its scores.
        ([frame([3], [30], [[0.9]]), frame([1, 2], [10, 20], [[1e308, 0.0], [0.0, 1e308]])], 0.5,
         "frame 1, row 0, column 0: the CLEAR scores are too large for the assignment: no finite score lies "
         "far enough below the score 1e+308 (similarity 1e+308)"),
        # An infinite cell anywhere is refused before any frame is folded in.
        ([frame([1, 2], [10, 20], [[1e308, 0.0], [0.0, 1e308]]), frame([1], [10], [[INF]])], 0.5,
         "frame 1, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity inf)"),
    ],
)
def test_scores_the_assignment_cannot_take_are_a_value_error(frames, threshold, message, assert_no_note):
    with pytest.raises(ValueError) as error:
        clear_from_frames(frames, threshold)
    assert str(error.value) == message
    assert_no_note(error.value)


def test_nan_and_unneeded_forbidden_scores_are_harmless():
    # NaN never qualifies; without a cell below the threshold the frame needs
    # no forbidden score, however large its scores.
    got = clear_from_frames([frame([1, 2], [10], [[NAN], [1e300]]), frame([1, 2], [11], [[1e308], [1e308]])], 0.5)
    assert (got.num_matches, got.num_misses, got.num_false_positives) == (2, 2, 0)


def test_large_finite_similarities_are_fine():
    got = clear_from_frames([frame([1, 2], [10, 20], [[1e300, 1.0], [1.0, 1e300]])] * 2, 0.5)
    assert (got.num_matches, got.num_switches, got.motp) == (4, 0, 1e300)


# ---------------------------------------------------------------------------
# The class


@pytest.fixture
def metrics():
    return kelvane.compute_clear_from_similarity([[1, 2], [1]], [[10], [10]], [[[0.9], [0.1]], [[0.7]]])


def test_class_frame(metrics):
    cls = kelvane.ClearMetrics
    assert type(metrics) is cls
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("ClearMetrics", "ClearMetrics", "builtins")
    assert cls.__doc__ == "Accumulated CLEAR MOT metrics over a sequence."
    with pytest.raises(TypeError, match="cannot create 'builtins.ClearMetrics' instances"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        metrics.mota = 1.0
    with pytest.raises(AttributeError):
        del metrics.num_gt
    with pytest.raises(AttributeError):
        metrics.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(metrics)
    other = kelvane.compute_clear_from_similarity([[1, 2], [1]], [[10], [10]], [[[0.9], [0.1]], [[0.7]]])
    assert metrics != other and repr(metrics) == repr(other)
    assert hash(metrics) == object.__hash__(metrics)


def test_getters_in_order_with_their_docs(metrics):
    getters = [name for name, value in vars(kelvane.ClearMetrics).items()
               if type(value).__name__ == "getset_descriptor"]
    assert getters == list(FIELDS)
    for name in FIELDS:
        assert getattr(kelvane.ClearMetrics, name).__doc__ == GETTER_DOCS[name]
    assert not [name for name in dir(metrics) if not name.startswith("__") and name not in FIELDS]


def test_track_ratios_is_a_new_list_on_every_read(metrics):
    first = metrics.track_ratios
    assert first == [1.0, 0.0]
    assert first is not metrics.track_ratios
    first.append(9.0)
    assert metrics.track_ratios == [1.0, 0.0]


def test_function_docs_and_signatures():
    assert kelvane.compute_clear.__doc__.startswith(
        "Compute CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches) for a sequence.")
    assert kelvane.compute_clear_from_similarity.__doc__.startswith(
        "Compute CLEAR MOT metrics from precomputed per-frame similarity matrices\ninstead of boxes.")
    assert kelvane.compute_clear.__text_signature__ == (
        "(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format=\"xyxy\")")
    assert kelvane.compute_clear_from_similarity.__text_signature__ == (
        "(gt_ids, pred_ids, similarity, threshold=0.5)")
