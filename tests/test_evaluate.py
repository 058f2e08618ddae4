"""evaluate(): CLEAR, Identity and HOTA over one set of IoU matrices, equal
field by field to the three separate functions."""

import math
import random

import numpy as np
import pytest

import kelvane


def fields(result):
    """Every public attribute of a metric object, NaN made comparable."""
    values = {}
    for name in dir(result):
        if name.startswith("_"):
            continue
        value = getattr(result, name)
        values[name] = repr(value) if isinstance(value, float) and math.isnan(value) else value
    return values


def random_sequence(seed, frames=25, ids=6):
    rng = random.Random(seed)
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    for _ in range(frames):
        gt = rng.sample(range(ids), rng.randint(0, ids))
        pred = rng.sample(range(100, 100 + ids), rng.randint(0, ids))
        gt_ids.append(gt)
        pred_ids.append(pred)
        gt_boxes.append([[x := rng.randint(0, 8), y := rng.randint(0, 8), x + rng.randint(1, 4), y + rng.randint(1, 4)]
                         for _ in gt])
        pred_boxes.append([[x := rng.randint(0, 8), y := rng.randint(0, 8), x + rng.randint(1, 4),
                            y + rng.randint(1, 4)] for _ in pred])
    return gt_ids, gt_boxes, pred_ids, pred_boxes


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("threshold", [0.0, 0.3, 0.5])
def test_evaluate_equals_the_separate_functions(seed, threshold):
    sequence = random_sequence(seed)
    result = kelvane.evaluate(*sequence, iou_threshold=threshold)
    assert fields(result.clear) == fields(kelvane.compute_clear(*sequence, iou_threshold=threshold))
    assert fields(result.identity) == fields(kelvane.compute_identity(*sequence, iou_threshold=threshold))
    assert fields(result.hota) == fields(kelvane.compute_hota(*sequence))


@pytest.mark.parametrize("seed", range(4))
def test_evaluate_equals_the_similarity_functions(seed):
    gt_ids, gt_boxes, pred_ids, pred_boxes = random_sequence(seed)
    similarity = [kelvane.iou_matrix(g, p) for g, p in zip(gt_boxes, pred_boxes)]
    result = kelvane.evaluate(gt_ids, gt_boxes, pred_ids, pred_boxes, 0.4)
    assert fields(result.clear) == fields(kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, 0.4))
    assert fields(result.identity) == fields(
        kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity, 0.4))
    assert fields(result.hota) == fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, similarity))


def test_xywh_and_arrays():
    gt_ids, gt_boxes, pred_ids, pred_boxes = random_sequence(3)
    as_xywh = [np.array([[b[0], b[1], b[2] - b[0], b[3] - b[1]] for b in frame], dtype=float).reshape(-1, 4)
               for frame in gt_boxes]
    result = kelvane.evaluate(gt_ids, as_xywh, pred_ids,
                              [np.array(f, dtype=float).reshape(-1, 4) for f in pred_boxes], box_format="xywh")
    # The predictions are read as xywh too: convert them the same way.
    pred_xyxy = [[[b[0], b[1], b[0] + b[2], b[1] + b[3]] for b in frame] for frame in pred_boxes]
    expected = kelvane.evaluate(gt_ids, gt_boxes, pred_ids, pred_xyxy)
    assert fields(result.clear) == fields(expected.clear)
    assert fields(result.hota) == fields(expected.hota)


def test_empty_sequence():
    result = kelvane.evaluate([], [], [], [])
    assert fields(result.clear) == fields(kelvane.compute_clear([], [], [], []))
    assert fields(result.identity) == fields(kelvane.compute_identity([], [], [], []))
    assert fields(result.hota) == fields(kelvane.compute_hota([], [], [], []))


def test_the_threshold_never_changes_hota():
    sequence = random_sequence(5)
    assert fields(kelvane.evaluate(*sequence, 0.1).hota) == fields(kelvane.evaluate(*sequence, 0.9).hota)


def test_the_result_object():
    result = kelvane.evaluate(*random_sequence(1))
    assert result.clear is result.clear
    assert result.identity is result.identity
    assert result.hota is result.hota
    assert type(result).__name__ == "EvaluationResult"
    assert type(result).__module__ == "builtins"
    assert type(result).__doc__ == ("The result of [`evaluate`]: CLEAR, Identity, and HOTA computed together\n"
                                    "from one shared similarity matrix.")
    assert repr(result) == (f"EvaluationResult(clear={result.clear!r}, identity={result.identity!r}, "
                            f"hota={result.hota!r})")
    for name in ("clear", "identity", "hota"):
        with pytest.raises(AttributeError):
            setattr(result, name, None)
        with pytest.raises(AttributeError):
            delattr(result, name)
    with pytest.raises(TypeError, match="cannot create 'builtins.EvaluationResult' instances"):
        type(result)()
    assert type(result).clear.__doc__ == "CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches)."
    assert type(result).identity.__doc__ == "Identity metrics (IDF1, IDP, IDR)."
    assert type(result).hota.__doc__ == "HOTA metrics (DetA, AssA, LocA, plus per-alpha curves)."


def test_the_members_outlive_the_result():
    result = kelvane.evaluate(*random_sequence(2))
    clear = result.clear
    expected = repr(clear)
    del result
    assert repr(clear) == expected


def test_errors_come_in_the_order_of_the_separate_functions(assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.evaluate()
    assert str(error.value) == ("evaluate() missing 4 required positional arguments: "
                                "'gt_ids', 'gt_boxes', 'pred_ids', and 'pred_boxes'")
    with pytest.raises(TypeError) as error:
        kelvane.evaluate([], [], [], [], iou_threshold="x")
    assert_note(error.value, "iou_threshold")
    with pytest.raises(ValueError, match="unknown box_format"):
        kelvane.evaluate([], [], [], [], box_format="xy")
