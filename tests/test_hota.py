"""HOTA: compute_hota, compute_hota_from_similarity and HotaMetrics.

A plain-Python reference, written from the definition with every sum taken
in order and SciPy's linear_sum_assignment as the solver, is compared bit for
bit on random sequences with ties, duplicate ids, negative similarities and
frames with empty sides. TrackEval is compared in tests/oracles.
"""

import math
import weakref

import numpy as np
import pytest

import kelvane
from kelvane import HotaMetrics, compute_hota, compute_hota_from_similarity

from metrics_support import ALPHAS, CURVES, HOTA_FIELDS as FIELDS, reference_hota
from metrics_support import hota_fields as fields, random_hota_sequence as random_sequence

# ---------------------------------------------------------------- values


def test_alphas_are_the_products_k_times_0_05():
    metrics = compute_hota_from_similarity([], [], [])
    assert metrics.alphas == ALPHAS
    assert [a.hex() for a in metrics.alphas][2] == "0x1.3333333333334p-3"  # 0.15000000000000002
    differing = [k for k in range(1, 20) if metrics.alphas[k - 1] != k / 20]
    assert differing == [3, 6, 7, 12, 14, 17, 19]


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity", "expected"),
    [
        ([[1]], [[7]], [[[0.6]]],
         {"hota": 0.631578947368421, "deta": 0.631578947368421, "assa": 0.631578947368421,
          "loca": 0.7473684210526316, "hota_tp_alphas": [1.0] * 12 + [0.0] * 7,
          "hota_fn_alphas": [0.0] * 12 + [1.0] * 7, "hota_fp_alphas": [0.0] * 12 + [1.0] * 7,
          "loca_alphas": [0.6] * 12 + [1.0] * 7}),
        ([[1], [1]], [[7], [8]], [[[0.5]], [[0.5]]],
         {"deta": 0.5263157894736842, "assa": 0.2631578947368421, "hota": 0.37216146378239356,
          "loca": 0.7368421052631579, "assa_alphas": [0.5] * 10 + [0.0] * 9,
          "ass_re_alphas": [0.5] * 10 + [0.0] * 9, "ass_pr_alphas": [1.0] * 10 + [0.0] * 9}),
        # The alignment gives prediction 7 to id 1 in the second frame, not
        # to id 2 with the higher similarity.
        ([[1], [1, 2]], [[7], [7]], [[[0.9]], [[0.6], [0.7]]],
         {"hota_tp_alphas": [2.0] * 12 + [1.0] * 6 + [0.0], "deta": 0.5, "assa": 0.7368421052631581,
          "hota": 0.6068426199316628, "loca": 0.8105263157894738, "num_gt": 3, "num_pred": 2}),
    ],
)
def test_worked_examples(gt_ids, pred_ids, similarity, expected):
    metrics = compute_hota_from_similarity(gt_ids, pred_ids, similarity)
    assert {name: getattr(metrics, name) for name in expected} == expected


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity", "num_gt", "num_pred"),
    [
        ([], [], [], 0, 0),
        ([[], [], []], [[], [], []], [[], [], []], 0, 0),
        ([[1, 2], [], [1]], [[], [], []], [[[], []], [], [[]]], 3, 0),
        ([[], [], []], [[5], [5, 6], []], [[], [], []], 0, 3),
    ],
)
def test_sequences_without_a_possible_match(gt_ids, pred_ids, similarity, num_gt, num_pred):
    metrics = compute_hota_from_similarity(gt_ids, pred_ids, similarity)
    zeros = [0.0] * 19
    assert fields(metrics) == {
        "hota": 0.0, "deta": 0.0, "assa": 0.0, "loca": 1.0, "alphas": ALPHAS, "hota_alphas": zeros,
        "deta_alphas": zeros, "assa_alphas": zeros, "loca_alphas": [1.0] * 19, "hota_tp_alphas": zeros,
        "hota_fn_alphas": [float(num_gt)] * 19, "hota_fp_alphas": [float(num_pred)] * 19,
        "ass_re_alphas": zeros, "ass_pr_alphas": zeros, "num_frames": len(gt_ids), "num_gt": num_gt,
        "num_pred": num_pred,
    }


@pytest.mark.parametrize(
    ("value", "counted_at"),
    [
        (0.6, 12),  # reaches 0.6000000000000001 - 1e-9
        (0.15, 3),  # counts at the third threshold 0.15000000000000002
        (0.499999998, 9),  # not at 0.5
        (0.5 - 5e-10, 10),  # within the tolerance of 0.5
        (0.5, 10),
        (1.0, 19),
        (2.5, 19),  # a similarity frame's own scale: above every threshold
        (0.04, 0),
        (-0.5, 0),
    ],
)
def test_a_pair_counts_where_its_similarity_reaches_the_threshold(value, counted_at):
    metrics = compute_hota_from_similarity([[1]], [[7]], [[[value]]])
    assert metrics.hota_tp_alphas == [1.0] * counted_at + [0.0] * (19 - counted_at)
    assert metrics.hota_fn_alphas == metrics.hota_fp_alphas == [0.0] * counted_at + [1.0] * (19 - counted_at)


def test_frames_with_an_empty_side_only_count_misses_and_false_alarms():
    base = ([[1], [1]], [[7], [7]], [[[0.8]], [[0.7]]])
    extra = ([[1], [], [3, 4], [], [1]], [[7], [9], [], [], [7]], [[[0.8]], [], [[], []], [], [[0.7]]])
    plain, padded = compute_hota_from_similarity(*base), compute_hota_from_similarity(*extra)
    assert padded.hota_tp_alphas == plain.hota_tp_alphas
    assert padded.hota_fn_alphas == [x + 2.0 for x in plain.hota_fn_alphas]
    assert padded.hota_fp_alphas == [x + 1.0 for x in plain.hota_fp_alphas]
    assert (padded.num_frames, padded.num_gt, padded.num_pred) == (5, 4, 3)
    assert padded.loca_alphas == plain.loca_alphas


def test_an_id_twice_in_a_frame_counts_as_two_entries():
    metrics = compute_hota_from_similarity([[4, 4]], [[7]], [[[0.9], [0.8]]])
    assert (metrics.num_gt, metrics.num_pred) == (2, 1)
    assert metrics.hota_tp_alphas[0] == 1.0 and metrics.hota_fn_alphas[0] == 1.0
    assert fields(metrics) == reference_hota([[4, 4]], [[7]], [[[0.9], [0.8]]])


@pytest.mark.parametrize(
    ("seed", "shape"),
    [(seed, shape) for seed in range(6) for shape in [
        dict(frames=25, gt_pool=6, pred_pool=8, max_objects=4),
        dict(frames=15, gt_pool=12, pred_pool=14, max_objects=10, decimals=1),
        dict(frames=30, gt_pool=5, pred_pool=5, max_objects=4, decimals=2),
        dict(frames=20, gt_pool=4, pred_pool=6, max_objects=5, decimals=1, duplicates=True, negatives=True),
    ]],
)
def test_random_sequences_match_the_reference_bit_for_bit(seed, shape):
    rng = np.random.default_rng(seed)
    gt_ids, pred_ids, similarity = random_sequence(rng, **shape)
    expected = reference_hota(gt_ids, pred_ids, similarity)
    assert fields(compute_hota_from_similarity(gt_ids, pred_ids, similarity)) == expected


def test_ids_are_any_64_bit_integers():
    gt, pred = [[-(2**63), 2**63 - 1], [2**63 - 1]], [[0, -1], [-1]]
    similarity = [[[0.3, 0.9], [0.7, 0.2]], [[0.8]]]
    relabelled = compute_hota_from_similarity([[10, 11], [11]], [[20, 21], [21]], similarity)
    assert fields(compute_hota_from_similarity(gt, pred, similarity)) == fields(relabelled)


# ---------------------------------------------------------------- box path


def random_boxes(rng, n):
    corner = rng.uniform(0, 50, size=(n, 2))
    return np.hstack([corner, corner + rng.uniform(1, 20, size=(n, 2))])


def box_sequence(rng, frames=20):
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    for _ in range(frames):
        n_gt, n_pred = int(rng.integers(0, 6)), int(rng.integers(0, 6))
        gt_ids.append([int(x) for x in rng.choice(8, size=n_gt, replace=False)])
        pred_ids.append([int(x) for x in rng.choice(9, size=n_pred, replace=False)])
        gt_boxes.append(random_boxes(rng, n_gt))
        pred_boxes.append(random_boxes(rng, n_pred))
    return gt_ids, gt_boxes, pred_ids, pred_boxes


@pytest.mark.parametrize("seed", range(4))
def test_boxes_give_the_record_of_their_iou_matrices(seed):
    gt_ids, gt_boxes, pred_ids, pred_boxes = box_sequence(np.random.default_rng(seed))
    similarity = [kelvane.iou_matrix(g, p) for g, p in zip(gt_boxes, pred_boxes)]
    expected = fields(compute_hota_from_similarity(gt_ids, pred_ids, similarity))
    assert fields(compute_hota(gt_ids, gt_boxes, pred_ids, pred_boxes)) == expected
    as_lists = [b.tolist() for b in gt_boxes], [b.tolist() for b in pred_boxes]
    assert fields(compute_hota(gt_ids, as_lists[0], pred_ids, as_lists[1], "xyxy")) == expected
    xywh = [[[x1, y1, x2 - x1, y2 - y1] for x1, y1, x2, y2 in frame] for frame in as_lists[0]]
    xywh_pred = [[[x1, y1, x2 - x1, y2 - y1] for x1, y1, x2, y2 in frame] for frame in as_lists[1]]
    converted = [[[x, y, x + w, y + h] for x, y, w, h in frame] for frame in xywh]
    converted_pred = [[[x, y, x + w, y + h] for x, y, w, h in frame] for frame in xywh_pred]
    assert fields(compute_hota(gt_ids, xywh, pred_ids, xywh_pred, box_format="xywh")) == fields(
        compute_hota(gt_ids, converted, pred_ids, converted_pred))


def test_keywords_bind_every_parameter():
    box = [[0.0, 0.0, 2.0, 2.0]]
    by_position = compute_hota([[1]], [box], [[2]], [box], "xyxy")
    by_keyword = compute_hota(pred_boxes=[box], pred_ids=[[2]], gt_boxes=[box], gt_ids=[[1]], box_format="xyxy")
    assert fields(by_position) == fields(by_keyword)
    assert fields(compute_hota_from_similarity(similarity=[[[0.6]]], pred_ids=[[7]], gt_ids=[[1]])) == fields(
        compute_hota_from_similarity([[1]], [[7]], [[[0.6]]]))


# ---------------------------------------------------------------- errors


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: compute_hota([], [], []), TypeError,
         "compute_hota() missing 1 required positional argument: 'pred_boxes'"),
        (lambda: compute_hota([], [], [], [], "xyxy", 0.5), TypeError,
         "compute_hota() takes from 4 to 5 positional arguments but 6 were given"),
        (lambda: compute_hota([], [], [], [], iou_threshold=0.5), TypeError,
         "compute_hota() got an unexpected keyword argument 'iou_threshold'"),
        (lambda: compute_hota_from_similarity([], []), TypeError,
         "compute_hota_from_similarity() missing 1 required positional argument: 'similarity'"),
        (lambda: compute_hota_from_similarity([], [], [], 0.5), TypeError,
         "compute_hota_from_similarity() takes 3 positional arguments but 4 were given"),
        (lambda: compute_hota_from_similarity([], [], [], threshold=0.5), TypeError,
         "compute_hota_from_similarity() got an unexpected keyword argument 'threshold'"),
        (lambda: compute_hota_from_similarity([], [], gt_ids=[]), TypeError,
         "compute_hota_from_similarity() got multiple values for argument 'gt_ids'"),
        # The format is parsed after every argument is converted, even with no frames.
        (lambda: compute_hota([], [], [], [], "XYXY"), ValueError,
         'unknown box_format "XYXY", expected "xyxy" or "xywh"'),
        (lambda: compute_hota([[1]], [np.zeros((1, 5))], [[1], [2]], [[], []]), ValueError,
         "boxes array must have shape (N, 4), got [1, 5]"),
        (lambda: compute_hota_from_similarity([[1]], [[7]], [[[0.5]], []]), ValueError,
         "gt_ids, pred_ids, and similarity must have the same number of frames, got 1, 1, 2"),
        (lambda: compute_hota_from_similarity([[1, 2]], [[7]], [[[0.5], [0.5, 0.1]]]), ValueError,
         "frame 0: similarity row 1 has 2 columns, expected 1 (len(pred_ids[0]))"),
    ],
)
def test_errors_without_a_note(call, error, message, assert_no_note):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
    assert_no_note(raised.value)


@pytest.mark.parametrize(
    ("call", "error", "parameter"),
    [
        (lambda: compute_hota("ab", [], [], [], "nope"), TypeError, "gt_ids"),
        (lambda: compute_hota([], [[[0, 0, 1]]], [], [], "nope"), TypeError, "gt_boxes"),
        (lambda: compute_hota([], [], [[2**63]], [], "nope"), OverflowError, "pred_ids"),
        (lambda: compute_hota([], [], [], [[[0, 0, 1, 1]]], 7), TypeError, "box_format"),
        (lambda: compute_hota_from_similarity([], [], (x for x in [])), TypeError, "similarity"),
        (lambda: compute_hota_from_similarity([], [[1.5]], []), TypeError, "pred_ids"),
        (lambda: compute_hota_from_similarity([[1]], [[1]], [[["x"]]]), TypeError, "similarity"),
    ],
)
def test_conversion_errors_name_their_parameter(call, error, parameter, assert_note):
    with pytest.raises(error) as raised:
        call()
    assert_note(raised.value, parameter)


@pytest.mark.parametrize(("value", "text"), [(float("nan"), "nan"), (float("inf"), "inf"), (-float("inf"), "-inf")])
def test_similarities_the_assignment_cannot_take_are_a_value_error(value, text, assert_no_note):
    similarity = [[[0.5, 0.5], [0.5, 0.5]], [[0.4, value], [0.3, 0.2]]]
    with pytest.raises(ValueError) as raised:
        compute_hota_from_similarity([[1, 2], [1, 2]], [[7, 8], [7, 8]], similarity)
    assert str(raised.value) == f"frame 1, row 0, column 1: the HOTA assignment cannot take the similarity {text}"
    assert_no_note(raised.value)


def test_a_similarity_with_an_empty_side_is_never_read():
    # A frame without predictions has no rows to refuse.
    assert compute_hota_from_similarity([[1], [1]], [[], [7]], [[[]], [[0.9]]]).num_gt == 2


def test_box_frames_name_the_iou_that_is_not_a_number(assert_no_note):
    boxes = [[0.0, 0.0, 1.0, 1.0], [0.0, 0.0, float("inf"), 1.0]]
    with pytest.raises(ValueError) as raised:
        compute_hota([[1], [1, 2]], [[boxes[0]], boxes], [[7], [7]], [[boxes[0]], [boxes[1]]])
    assert str(raised.value) == (
        "frame 1, row 1, column 0: the HOTA assignment cannot take the similarity nan (an IoU that is not a "
        "number: infinite box coordinates, or coordinates whose differences overflow)")
    assert_no_note(raised.value)


def test_an_alignment_score_that_overflows_is_a_value_error(assert_no_note):
    # A negative similarity makes the potential of 1-7 close to its ids'
    # totals, so its alignment is huge, and its product with 1e300 overflows.
    similarity = [[[1.0, -(2 / 3 - 1e-9)]], [[1e300]]]
    with pytest.raises(ValueError) as raised:
        compute_hota_from_similarity([[1], [1]], [[7, 8], [7]], similarity)
    assert str(raised.value) == (
        "frame 1, row 0, column 0: the HOTA score inf (global alignment 444444450.53160906 times similarity "
        "1e+300) is not finite")
    assert_no_note(raised.value)


# ---------------------------------------------------------------- the class


def test_repr():
    assert repr(compute_hota([], [], [], [])) == "HotaMetrics(hota=0.0000, deta=0.0000, assa=0.0000, loca=1.0000)"
    assert repr(compute_hota_from_similarity([[1]], [[7]], [[[0.6]]])) == (
        "HotaMetrics(hota=0.6316, deta=0.6316, assa=0.6316, loca=0.7474)")


GETTER_DOCS = {
    "hota": "HOTA score: mean over alpha of `sqrt(DetA * AssA)`.",
    "deta": "Detection accuracy: mean over alpha.",
    "assa": "Association accuracy: mean over alpha.",
    "loca": "Localization accuracy: mean over alpha.",
    "alphas": "The alpha (localization) thresholds swept.",
    "hota_alphas": "Per-alpha HOTA scores, parallel to `alphas`.",
    "deta_alphas": "Per-alpha DetA scores, parallel to `alphas`.",
    "assa_alphas": "Per-alpha AssA scores, parallel to `alphas`.",
    "loca_alphas": "Per-alpha LocA scores, parallel to `alphas`.",
    "hota_tp_alphas": "Per-alpha true positive counts, parallel to `alphas`.",
    "hota_fn_alphas": "Per-alpha false negative counts, parallel to `alphas`.",
    "hota_fp_alphas": "Per-alpha false positive counts, parallel to `alphas`.",
    "ass_re_alphas": "Per-alpha association recall, parallel to `alphas`.",
    "ass_pr_alphas": "Per-alpha association precision, parallel to `alphas`.",
    "num_frames": "Number of frames processed.",
    "num_gt": "Total ground-truth detections across all frames.",
    "num_pred": "Total predicted detections across all frames.",
}


def test_class_frame_getters_and_docs():
    assert HotaMetrics.__module__ == "builtins" and HotaMetrics.__name__ == "HotaMetrics"
    assert HotaMetrics.__doc__ == "HOTA metrics over a sequence (summarised, with per-alpha curves retained)."
    getters = [name for name, value in vars(HotaMetrics).items() if type(value).__name__ == "getset_descriptor"]
    assert getters == FIELDS
    assert {name: getattr(HotaMetrics, name).__doc__ for name in FIELDS} == GETTER_DOCS
    with pytest.raises(TypeError, match="cannot create 'builtins.HotaMetrics' instances"):
        HotaMetrics()
    with pytest.raises(TypeError):
        type("Sub", (HotaMetrics,), {})


def test_instances_are_immutable_values():
    metrics = compute_hota_from_similarity([[1]], [[7]], [[[0.6]]])
    for name in FIELDS:
        value = getattr(metrics, name)
        if name in CURVES:
            assert type(value) is list and len(value) == 19 and all(type(x) is float for x in value)
        else:
            assert type(value) is (int if name.startswith("num_") else float)
    first = metrics.hota_alphas
    assert first is not metrics.hota_alphas and first == metrics.hota_alphas
    first.clear()
    assert len(metrics.hota_alphas) == 19
    with pytest.raises(AttributeError):
        metrics.hota = 1.0
    with pytest.raises(AttributeError):
        del metrics.alphas
    with pytest.raises(AttributeError):
        metrics.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(metrics)
    twin = compute_hota_from_similarity([[1]], [[7]], [[[0.6]]])
    assert metrics != twin and hash(metrics) != hash(twin)


@pytest.mark.parametrize(
    ("function", "first_sentence"),
    [
        (compute_hota, "Compute HOTA metrics (DetA, AssA, LocA, plus per-alpha curves) for a sequence."),
        (compute_hota_from_similarity,
         "Compute HOTA metrics from precomputed per-frame similarity matrices instead\nof boxes."),
    ],
)
def test_docstrings_begin_with_their_first_sentence(function, first_sentence):
    assert function.__doc__.startswith(first_sentence)
