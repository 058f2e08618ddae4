"""HOTA against TrackEval's HOTA metric (trackeval.metrics.HOTA().eval_sequence).

Where the two agree by construction the fields are compared bit for bit; the
places where they part are pinned down by tests of their own:

- Sums. Ours are taken in order throughout. TrackEval sums with NumPy, whose
  pairwise summation regroups sums of eight or more terms: a frame's row
  sums (frames with eight or more predictions), the association sums over
  the whole id-by-id matrix (eight or more cells), and the summaries, which
  TrackEval leaves to `np.mean` over the 19 values (we divide an in-order
  sum by 19.0). TrackEval also adds a frame's LocA similarities into one
  subtotal before adding it to the running sum, where we add each in turn.
  These regroupings move AssA, AssRe, AssPr, LocA and HOTA by a few units in
  the last place. The counts and DetA agree exactly while both make the same
  pairs, which they do whenever no frame has eight or more predictions (and
  the tolerances below do not come into play); with more, only a tie that
  the regrouped row sums break differently could part them.
- Tolerances. A pair counts here when its similarity reaches the threshold
  minus 1e-9, and a potential-match quotient is taken when its denominator
  exceeds 1e-10; TrackEval uses machine epsilon for both.
- An id listed twice in one frame counts twice here; TrackEval's indexed
  additions count it once (and its loaders refuse such data anyway).
"""

import math

import numpy as np
import pytest
from trackeval.metrics import HOTA

import kelvane
from metrics_support import ALPHAS, dense, in_order

CURVES = {
    "HOTA": "hota_alphas", "DetA": "deta_alphas", "AssA": "assa_alphas", "AssRe": "ass_re_alphas",
    "AssPr": "ass_pr_alphas", "LocA": "loca_alphas", "HOTA_TP": "hota_tp_alphas",
    "HOTA_FN": "hota_fn_alphas", "HOTA_FP": "hota_fp_alphas",
}
SAME_WHILE_MATCHING_AGREES = ["DetA", "HOTA_TP", "HOTA_FN", "HOTA_FP"]
SUMMARIES = {"hota": "HOTA", "deta": "DetA", "assa": "AssA", "loca": "LocA"}


def trackeval_hota(gt_ids, pred_ids, similarity):
    """TrackEval's result for one sequence, its ids made dense per side."""

    gmap, pmap = dense(gt_ids), dense(pred_ids)
    data = {
        "num_timesteps": len(gt_ids),
        "num_gt_ids": len(gmap),
        "num_tracker_ids": len(pmap),
        "gt_ids": [np.array([gmap[x] for x in frame], dtype=int) for frame in gt_ids],
        "tracker_ids": [np.array([pmap[x] for x in frame], dtype=int) for frame in pred_ids],
        "similarity_scores": [np.array(s, dtype=float).reshape(len(g), len(p))
                              for s, g, p in zip(similarity, gt_ids, pred_ids)],
        "num_gt_dets": sum(len(frame) for frame in gt_ids),
        "num_tracker_dets": sum(len(frame) for frame in pred_ids),
    }
    return HOTA().eval_sequence(data)


def curve(result, field):
    return [float(x) for x in result[field]]


def in_order_mean(values):
    return in_order(values) / 19.0


def assert_agrees(ours, theirs, exact):
    """`exact` curves bit for bit, the others to within regrouped sums."""
    for field, name in CURVES.items():
        if field in exact:
            assert getattr(ours, name) == curve(theirs, field), field
        else:
            assert getattr(ours, name) == pytest.approx(curve(theirs, field), rel=1e-12, abs=1e-15), field
    for name, field in SUMMARIES.items():
        expected = in_order_mean(curve(theirs, field))
        if field in exact:
            assert getattr(ours, name) == expected, name
        else:
            assert getattr(ours, name) == pytest.approx(expected, rel=1e-12, abs=1e-15), name
    assert ours.alphas == ALPHAS
    # Every entry is a true positive or a miss (a false alarm) at each threshold.
    assert ours.num_gt == theirs["HOTA_TP"][0] + theirs["HOTA_FN"][0]
    assert ours.num_pred == theirs["HOTA_TP"][0] + theirs["HOTA_FP"][0]


def random_sequence(rng, frames, gt_pool, pred_pool, max_gt, max_pred, decimals):
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        gt = rng.choice(gt_pool, size=int(rng.integers(0, max_gt + 1)), replace=False)
        pred = rng.choice(pred_pool, size=int(rng.integers(0, max_pred + 1)), replace=False)
        s = rng.random((len(gt), len(pred)))
        s[rng.random(s.shape) < 0.4] = 0.0
        if decimals is not None:
            s = np.round(s, decimals)  # ties between cells, and with the thresholds
        gt_ids.append([int(x) * 3 + 100 for x in gt])  # sparse ids, dense only inside TrackEval
        pred_ids.append([int(x) - 50 for x in pred])
        similarity.append(s.tolist())
    return gt_ids, pred_ids, similarity


# Fewer than eight cells in the id-by-id matrix and at most one pair per
# frame: every sum TrackEval forms is then an in-order sum, and every field
# agrees bit for bit.
IN_ORDER_SHAPES = [
    dict(gt_pool=2, pred_pool=3, max_gt=1, max_pred=3),
    dict(gt_pool=3, pred_pool=2, max_gt=2, max_pred=1),
    dict(gt_pool=7, pred_pool=1, max_gt=7, max_pred=1),
]


@pytest.mark.parametrize("decimals", [None, 1, 2])
@pytest.mark.parametrize("shape", range(len(IN_ORDER_SHAPES)))
@pytest.mark.parametrize("seed", range(8))
def test_every_field_agrees_bit_for_bit_when_all_sums_run_in_order(seed, shape, decimals):
    rng = np.random.default_rng(1000 * seed + 10 * shape + (decimals or 0))
    sequence = random_sequence(rng, int(rng.integers(1, 40)), decimals=decimals, **IN_ORDER_SHAPES[shape])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    assert_agrees(ours, trackeval_hota(*sequence), exact=set(CURVES))


# Up to seven predictions per frame keep TrackEval's row sums in order, so
# both sides build the same score matrices and make the same pairs, ties
# included; the association and LocA sums regroup.
@pytest.mark.parametrize("decimals", [None, 1, 2])
@pytest.mark.parametrize("seed", range(12))
def test_random_sequences_with_ties(seed, decimals):
    rng = np.random.default_rng(seed)
    max_objects = int(rng.integers(1, 8))
    sequence = random_sequence(rng, int(rng.integers(1, 40)), gt_pool=max_objects + 3, pred_pool=max_objects + 4,
                               max_gt=max_objects, max_pred=max_objects, decimals=decimals)
    ours = kelvane.compute_hota_from_similarity(*sequence)
    assert_agrees(ours, trackeval_hota(*sequence), exact=SAME_WHILE_MATCHING_AGREES)


def synthetic_tracks(rng, frames=120, objects=12):
    """Objects crossing a 1920x1080 scene at constant speed; a tracker that
    drops, jitters, swaps identities, fragments tracks and adds clutter."""
    start = rng.uniform([0, 0], [1700, 900], size=(objects, 2))
    velocity = rng.normal(0, 6, size=(objects, 2))
    size = rng.uniform([30, 60], [120, 240], size=(objects, 2))
    birth = rng.integers(0, frames // 2, size=objects)
    death = birth + rng.integers(frames // 4, frames, size=objects)
    track_of = {o: 1000 + o for o in range(objects)}
    next_track = 2000
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    for t in range(frames):
        alive = [o for o in range(objects) if birth[o] <= t < death[o]]
        g_ids, g_boxes, p_ids, p_boxes = [], [], [], []
        for o in alive:
            x, y = start[o] + velocity[o] * (t - birth[o])
            w, h = size[o]
            g_ids.append(o + 1)
            g_boxes.append([x, y, x + w, y + h])
            if rng.random() < 0.01:  # the tracker loses the object and restarts it
                track_of[o] = next_track
                next_track += 1
            if rng.random() < 0.12:  # missed detection
                continue
            jitter = rng.normal(0, [0.08 * w, 0.08 * h, 0.08 * w, 0.08 * h])
            p_ids.append(track_of[o])
            p_boxes.append(list(np.array([x, y, x + w, y + h]) + jitter))
        if len(alive) >= 2 and rng.random() < 0.03:  # two objects trade identities
            a, b = rng.choice(alive, size=2, replace=False)
            track_of[a], track_of[b] = track_of[b], track_of[a]
        for _ in range(int(rng.poisson(0.7))):  # clutter
            x, y = rng.uniform([0, 0], [1800, 950])
            p_ids.append(int(rng.integers(9000, 9040)))
            if p_ids.count(p_ids[-1]) > 1:
                p_ids.pop()
                continue
            p_boxes.append([x, y, x + rng.uniform(20, 120), y + rng.uniform(40, 200)])
        gt_ids.append(g_ids)
        gt_boxes.append(np.array(g_boxes, dtype=float).reshape(-1, 4))
        pred_ids.append(p_ids)
        pred_boxes.append(np.array(p_boxes, dtype=float).reshape(-1, 4))
    return gt_ids, gt_boxes, pred_ids, pred_boxes


@pytest.mark.parametrize("seed", range(4))
def test_synthetic_tracks(seed):
    gt_ids, gt_boxes, pred_ids, pred_boxes = synthetic_tracks(np.random.default_rng(seed))
    similarity = [kelvane.iou_matrix(g, p) for g, p in zip(gt_boxes, pred_boxes)]
    ours = kelvane.compute_hota(gt_ids, gt_boxes, pred_ids, pred_boxes)
    assert 0.2 < ours.hota < 0.95 and ours.num_gt > 500
    # Continuous IoU values leave no ties for regrouped row sums to break
    # differently, so the pairs, and with them the counts, are the same.
    assert_agrees(ours, trackeval_hota(gt_ids, pred_ids, similarity), exact=SAME_WHILE_MATCHING_AGREES)


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity"),
    [
        ([], [], []),
        ([[], []], [[], []], [[], []]),
        ([[1, 2], [1]], [[], []], [[[], []], [[]]]),
        ([[], []], [[5], [5, 6]], [[], []]),
        ([[1], [], [2]], [[], [3], []], [[[]], [], [[]]]),
    ],
)
def test_sequences_without_a_possible_match(gt_ids, pred_ids, similarity):
    ours = kelvane.compute_hota_from_similarity(gt_ids, pred_ids, similarity)
    assert_agrees(ours, trackeval_hota(gt_ids, pred_ids, similarity), exact=set(CURVES))


# ---------------------------------------------------------------- where they part


def test_summaries_are_an_in_order_sum_over_19_not_numpys_mean():
    sequence = ([[1], [1]], [[7], [8]], [[[0.5]], [[0.5]]])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    theirs = trackeval_hota(*sequence)
    assert ours.hota_alphas == curve(theirs, "HOTA")
    assert ours.hota == in_order_mean(curve(theirs, "HOTA")) == 0.37216146378239356
    assert float(np.mean(theirs["HOTA"])) == 0.37216146378239345


def test_a_frames_loca_similarities_are_added_one_by_one():
    sequence = ([[1], [2, 3]], [[7], [8, 9]], [[[0.1]], [[0.2, 0.0], [0.0, 0.3]]])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    theirs = trackeval_hota(*sequence)
    assert ours.hota_tp_alphas[0] == theirs["HOTA_TP"][0] == 3.0
    assert ours.loca_alphas[0] == ((0.1 + 0.2) + 0.3) / 3.0 == 0.20000000000000004
    assert theirs["LocA"][0] == (0.1 + (0.2 + 0.3)) / 3.0 == 0.19999999999999998


def test_the_threshold_tolerance_is_1e_9():
    sequence = ([[1]], [[7]], [[[0.5 - 5e-10]]])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    theirs = trackeval_hota(*sequence)
    assert ours.hota_tp_alphas[9] == 1.0 and theirs["HOTA_TP"][9] == 0.0
    # Within machine epsilon both count it.
    close = ([[1]], [[7]], [[[0.5 - 2e-16]]])
    assert kelvane.compute_hota_from_similarity(*close).hota_tp_alphas[9] == trackeval_hota(*close)["HOTA_TP"][9]


def test_the_potential_match_guard_is_1e_10():
    # The first frame's lone similarity 1e-11 is its own denominator: below
    # our guard, above TrackEval's. Its potential then gives prediction 7 to
    # id 1 in TrackEval, while here the alignment prefers id 2.
    sequence = ([[1], [1, 2]], [[7], [7]], [[[1e-11]], [[0.5], [0.5]]])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    theirs = trackeval_hota(*sequence)
    assert ours.hota_tp_alphas == curve(theirs, "HOTA_TP")
    assert ours.assa_alphas[0] == 0.5 and theirs["AssA"][0] == 1.0 / 3.0
    tiny = ([[1], [1, 2]], [[7], [7]], [[[1e-17]], [[0.5], [0.5]]])
    assert kelvane.compute_hota_from_similarity(*tiny).assa_alphas == curve(trackeval_hota(*tiny), "AssA")


def test_an_id_twice_in_a_frame_counts_twice():
    sequence = ([[4, 4]], [[7]], [[[0.9], [0.8]]])
    ours = kelvane.compute_hota_from_similarity(*sequence)
    theirs = trackeval_hota(*sequence)
    assert ours.hota_fn_alphas[0] == theirs["HOTA_FN"][0] == 1.0
    assert ours.ass_re_alphas[0] == 0.5 and theirs["AssRe"][0] == 1.0
    assert math.isclose(ours.deta, in_order_mean(curve(theirs, "DetA")))
