"""Frames that skip the assignment solver give exactly what the solver gives.

CLEAR, HOTA and the switch events take a frame's pairs without the solver
when its qualifying (or positive-score) cells are alone in their rows and
columns, or split into small components with one clear optimum each. The
references here solve every frame with SciPy, so each sequence below, built
to pass through those shortcuts and around them (exact ties, components at
and above the size limit, huge and tiny scores, repeated ids), checks them
bit for bit."""

import math
import random

import numpy as np
import pytest

import kelvane
from metrics_support import clear_reference, hota_fields, reference_hota


def block_frame(rng, blocks, block_rows, block_cols, values, fill=0.0):
    """A frame whose nonzero cells form `blocks` diagonal blocks (the
    components), each block_rows x block_cols with cells drawn from
    `values` (a cell may come out zero), the rest `fill`."""
    rows, cols = blocks * block_rows, blocks * block_cols
    similarity = [[fill] * cols for _ in range(rows)]
    for b in range(blocks):
        for i in range(block_rows):
            for j in range(block_cols):
                similarity[b * block_rows + i][b * block_cols + j] = rng.choice(values)
    return similarity


SHAPES = [
    # (blocks, block rows, block cols)
    (4, 1, 1),  # isolated cells
    (3, 2, 2),
    (2, 3, 2),
    (2, 5, 2),  # at the component limit
    (1, 6, 3),  # above it
    (2, 2, 6),
]
VALUE_SETS = {
    "continuous": None,
    "ties": [0.0, 0.3, 0.6, 0.6, 0.9, 0.9],
    "huge": [0.0, 1e6, 1e12, 3e12, 0.7],
    "tiny": [0.0, 1e-12, 2e-12, 0.6, 1e-300],
}


def random_sequence(rng, values, frames=12, duplicates=False):
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        blocks, block_rows, block_cols = rng.choice(SHAPES)
        pool = values or [round(rng.random(), 6) for _ in range(6)]
        rows = block_frame(rng, blocks, block_rows, block_cols, pool)
        if rng.random() < 0.3:  # the blocks in shuffled positions
            order = list(range(len(rows)))
            rng.shuffle(order)
            rows = [rows[k] for k in order]
        g = [rng.randrange(6) if duplicates else k for k in range(len(rows))]
        p = [100 + (rng.randrange(6) if duplicates else k) for k in range(len(rows[0]))]
        if rng.random() < 0.5:
            g = [x + rng.randrange(3) * 10 for x in g]  # ids come and go
        gt_ids.append(g)
        pred_ids.append(p)
        similarity.append(rows)
    return gt_ids, pred_ids, similarity


@pytest.mark.parametrize("duplicates", [False, True], ids=["distinct", "repeated-ids"])
@pytest.mark.parametrize("values", VALUE_SETS, ids=list(VALUE_SETS))
@pytest.mark.parametrize("seed", range(3))
def test_clear_equals_the_solved_reference(seed, values, duplicates):
    rng = random.Random(seed)
    for _ in range(15):
        gt_ids, pred_ids, similarity = random_sequence(rng, VALUE_SETS[values], duplicates=duplicates)
        threshold = rng.choice([0.5, 1e-12, 0.0])
        got = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, threshold)
        want = clear_reference(list(zip(gt_ids, pred_ids, similarity)), threshold)
        assert repr({k: getattr(got, k) for k in want}) == repr(want)


@pytest.mark.parametrize("duplicates", [False, True], ids=["distinct", "repeated-ids"])
@pytest.mark.parametrize("values", VALUE_SETS, ids=list(VALUE_SETS))
@pytest.mark.parametrize("seed", range(3))
def test_hota_equals_the_solved_reference(seed, values, duplicates):
    rng = random.Random(100 + seed)
    for _ in range(10):
        gt_ids, pred_ids, similarity = random_sequence(rng, VALUE_SETS[values], duplicates=duplicates)
        got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, similarity))
        assert got == reference_hota(gt_ids, pred_ids, similarity)


def test_box_frames_equal_their_solved_reference():
    """Crowded boxes: overlapping neighbours make components of every size."""
    rng = np.random.default_rng(8)
    gt_ids, gt_boxes, pred_ids, pred_boxes, similarity = [], [], [], [], []
    for t in range(40):
        centres = rng.uniform(0, 200, size=(12, 2))
        gt = np.hstack([centres, centres + 20.0])
        pred = gt + rng.normal(0, 4, size=gt.shape)
        keep = rng.random(12) < 0.8
        gt_ids.append(list(range(12)))
        pred_ids.append([100 + k for k in np.flatnonzero(keep)])
        gt_boxes.append(gt)
        pred_boxes.append(pred[keep])
        similarity.append(kelvane.iou_matrix(gt, pred[keep]))
    frames = list(zip(gt_ids, pred_ids, similarity))
    clear = kelvane.compute_clear(gt_ids, gt_boxes, pred_ids, pred_boxes)
    want = clear_reference(frames, 0.5)
    assert repr({k: getattr(clear, k) for k in want}) == repr(want)
    hota = hota_fields(kelvane.compute_hota(gt_ids, gt_boxes, pred_ids, pred_boxes))
    assert hota == reference_hota(gt_ids, pred_ids, similarity)
    evaluated = kelvane.evaluate(gt_ids, gt_boxes, pred_ids, pred_boxes)
    assert repr(evaluated.clear) == repr(clear) and hota_fields(evaluated.hota) == hota
