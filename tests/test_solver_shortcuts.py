"""Frames that skip the assignment solver give exactly what the solver gives.

CLEAR, HOTA and the switch events take a frame's pairs without the solver
when its qualifying (or positive-score) cells are alone in their rows and
columns, or split into small components with one clear optimum each. HOTA
also takes a frame whose rows' (or columns') best cells lead clearly and
fall in distinct columns (rows), and enumerates larger components with the
branches far below the best skipped. The references here solve every frame
with SciPy, so each sequence below, built to pass through those shortcuts
and around them (exact ties, components at and above the size limits,
enumerations over budget, leaders that collide, huge and tiny scores,
repeated ids), checks them bit for bit."""

import math
import random

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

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


@pytest.mark.parametrize(("objects", "area"), [(12, 200.0), (40, 160.0)])
def test_box_frames_equal_their_solved_reference(objects, area):
    """Crowded boxes: overlapping neighbours make components of every size."""
    rng = np.random.default_rng(8)
    gt_ids, gt_boxes, pred_ids, pred_boxes, similarity = [], [], [], [], []
    for t in range(40):
        centres = rng.uniform(0, area, size=(objects, 2))
        gt = np.hstack([centres, centres + 20.0])
        pred = gt + rng.normal(0, 4, size=gt.shape)
        keep = rng.random(objects) < 0.8
        gt_ids.append(list(range(objects)))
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


def tracking_sequence(rng, frames, objects, decimals=None):
    """Objects in a row, each usually found by its own prediction (now and
    then under another prediction id: a switch), overlapping its neighbours
    a little, so chains of them form components of every size; false alarms
    and misses come and go."""
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        present = [k for k in range(objects) if rng.random() < 0.9]
        found = [k for k in present if rng.random() < 0.9]
        alarms = rng.randrange(3)
        pred_objects = found + [None] * alarms
        rows = []
        for g in present:
            row = []
            for p in pred_objects:
                if p == g:
                    value = rng.uniform(0.45, 0.95)
                elif p is not None and abs(p - g) <= 2 and rng.random() < 0.6:
                    value = rng.uniform(0.01, 0.45)
                else:
                    value = 0.0
                row.append(round(value, decimals) if decimals is not None else value)
            rows.append(row)
        labels = [100 + (p if rng.random() < 0.95 else rng.randrange(objects)) for p in found]
        gt_ids.append(present)
        pred_ids.append(labels + [1000 + rng.randrange(50) for _ in range(alarms)])
        similarity.append(rows)
    return gt_ids, pred_ids, similarity


def assert_hota_and_clear_equal_the_references(gt_ids, pred_ids, similarity):
    """HOTA, and CLEAR at threshold 0.3, against every frame solved by SciPy."""
    got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, similarity))
    assert got == reference_hota(gt_ids, pred_ids, similarity)
    frames = list(zip(gt_ids, pred_ids, similarity))
    clear = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, 0.3)
    want = clear_reference(frames, 0.3)
    assert repr({k: getattr(clear, k) for k in want}) == repr(want)


@pytest.mark.parametrize("decimals", [None, 1, 2], ids=["continuous", "ties-1", "ties-2"])
@pytest.mark.parametrize("objects", [12, 30, 45])
@pytest.mark.parametrize("seed", range(3))
def test_tracking_like_sequences_equal_the_solved_references(seed, objects, decimals):
    rng = random.Random(1000 * objects + seed)
    gt_ids, pred_ids, similarity = tracking_sequence(rng, 12, objects, decimals)
    assert_hota_and_clear_equal_the_references(gt_ids, pred_ids, similarity)


def chain(rng, length, low, high, decimals=None):
    """A length x length frame whose nonzero cells are the diagonal and the
    one right of it: one component of `length` rows."""
    rows = [[0.0] * length for _ in range(length)]
    for i in range(length):
        for j in (i, i + 1):
            if j < length:
                value = rng.uniform(low, high)
                rows[i][j] = round(value, decimals) if decimals is not None else value
    return rows


@pytest.mark.parametrize("length", [6, 20, 31, 32, 33, 40])
@pytest.mark.parametrize(
    ("low", "high", "decimals"),
    [(0.3, 0.9, None), (0.5, 0.5001, None), (0.2, 0.8, 1)],
    ids=["spread", "near-ties", "ties"],
)
def test_long_components_equal_the_solved_reference(length, low, high, decimals):
    """Chains around the enumeration's row limit (32), with values whose
    rows' and columns' leaders collide, close enough for the enumeration to
    run over its budget, or exactly tied."""
    rng = random.Random(length)
    for _ in range(4):
        frames = [chain(rng, length, low, high, decimals) for _ in range(2)]
        gt_ids = [list(range(length))] * 2
        pred_ids = [[100 + k for k in range(length)]] * 2
        got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, frames))
        assert got == reference_hota(gt_ids, pred_ids, frames)


@pytest.mark.parametrize("size", [4, 7, 10])
@pytest.mark.parametrize("width", [0.0, 1e-12, 1e-9, 1e-6, 1e-3, 0.3])
def test_dense_components_with_close_matchings_equal_the_solved_reference(size, width):
    """A full block whose cells differ by at most `width`: from exact ties,
    through differences below and above the margin a clear optimum needs, to
    a spread the pruning can use."""
    rng = random.Random(size)
    for _ in range(3):
        frame = [[0.5 + rng.random() * width for _ in range(size)] for _ in range(size)]
        gt_ids, pred_ids = [list(range(size))], [[100 + k for k in range(size)]]
        got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, [frame]))
        assert got == reference_hota(gt_ids, pred_ids, [frame])


@pytest.mark.parametrize(
    "frame",
    [
        [[0.9, 0.8], [0.1, 0.0]],  # both columns' leaders in row 0
        [[0.9, 0.1], [0.8, 0.0]],  # both rows' leaders in column 0
        [[0.7, 0.7], [0.0, 0.6]],  # a row whose two best cells tie
        [[0.7, 0.0], [0.7, 0.6]],  # a column whose two best cells tie
        [[0.6, 0.0, 0.0], [0.0, 0.0, 0.5], [0.0, 0.4, 0.0]],  # leaders everywhere, rows not in order
        [[0.6, 0.3, 0.0], [0.3, 0.6, 0.3], [0.0, 0.3, 0.6]],
        [[1e-300, 0.0], [0.0, 0.9]],  # a leader whose lead is below the margin
    ],
)
def test_leaders_that_collide_or_tie_equal_the_solved_reference(frame):
    gt_ids, pred_ids = [list(range(len(frame)))], [[100 + k for k in range(len(frame[0]))]]
    got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, [frame]))
    assert got == reference_hota(gt_ids, pred_ids, [frame])


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity"),
    [
        # Frame 0: ground truth 1 ties between predictions 10 and 11. The
        # solver has put ground truth 0 (no overlap) on column 0 by then, so
        # it gives 1 the free column, 11, not the first of the tie. Frame 1
        # ties the same two without such a row; its first, 10, is taken.
        # The two pairs' alignments stay equal, and only the solver's own
        # choice gives each of them one match.
        ([[0, 1], [1]], [[10, 11, 12], [10, 11]], [[[0.0, 0.0, 0.0], [0.5, 0.5, 0.0]], [[0.5, 0.5]]]),
        # The same with rows and columns swapped (the solver transposes a
        # frame with fewer columns than rows).
        ([[0, 1, 2], [0, 1]], [[10, 11], [11]], [[[0.0, 0.5], [0.0, 0.5], [0.0, 0.0]], [[0.5], [0.5]]]),
    ],
    ids=["row", "column"],
)
def test_a_tied_leader_is_left_to_the_solver(gt_ids, pred_ids, similarity):
    got = hota_fields(kelvane.compute_hota_from_similarity(gt_ids, pred_ids, similarity))
    assert got == reference_hota(gt_ids, pred_ids, similarity)


# Cell values from a small set, so that exact ties between cells, between
# matchings and with the thresholds are common; zeros leave room for every
# component shape.
CELL_VALUES = st.sampled_from([0.0, 0.0, 0.0, 0.05, 0.3, 0.3, 0.5, 0.6, 0.6, 0.9, 0.6 + 1e-12, 0.9 - 1e-10])


@st.composite
def small_sequences(draw):
    frames = draw(st.integers(1, 3))
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        rows, cols = draw(st.integers(0, 7)), draw(st.integers(0, 7))
        gt_ids.append(draw(st.lists(st.integers(0, 5), min_size=rows, max_size=rows)))
        pred_ids.append(draw(st.lists(st.integers(10, 15), min_size=cols, max_size=cols)))
        similarity.append(draw(st.lists(st.lists(CELL_VALUES, min_size=cols, max_size=cols),
                                        min_size=rows, max_size=rows)))
    return gt_ids, pred_ids, similarity


@settings(max_examples=300, deadline=None, derandomize=True)
@given(small_sequences())
def test_small_sequences_equal_the_solved_reference(sequence):
    gt_ids, pred_ids, similarity = sequence
    assert_hota_and_clear_equal_the_references(gt_ids, pred_ids, similarity)
