"""Identity metrics against py-motmetrics (its metrics host over MOTAccumulator
events) and TrackEval's Identity class, on random sequences full of ties and
on real-shaped synthetic tracks. Counts agree exactly and the scores bit for
bit; the one difference by definition is that py-motmetrics reports a score
whose denominator is zero as NaN where we report 0.0."""

import math
import random
import warnings

import numpy as np
import pytest

if not hasattr(np, "asfarray"):
    np.asfarray = lambda a, dtype=np.float64: np.asarray(a, dtype=dtype)

import motmetrics as mm  # noqa: E402
from trackeval.metrics import Identity  # noqa: E402

import kelvane  # noqa: E402

MOTMETRICS_NAMES = ["idf1", "idp", "idr", "idtp", "idfp", "idfn", "num_frames", "num_objects", "num_predictions"]


def ours(gt_ids, pred_ids, similarity, threshold):
    m = kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity, threshold)
    return dict(idf1=m.idf1, idp=m.idp, idr=m.idr, idtp=m.idtp, idfp=m.idfp, idfn=m.idfn,
                num_frames=m.num_frames, num_gt=m.num_gt, num_pred=m.num_pred)


def assert_same_float(got, expected):
    assert float(got).hex() == float(expected).hex()


def motmetrics_summary(frames):
    """frames: (gt ids, pred ids, distance matrix) per frame."""
    accumulator = mm.MOTAccumulator(auto_id=True)
    for gt, pred, distances in frames:
        accumulator.update(gt, pred, np.asarray(distances, dtype=np.float64).reshape(len(gt), len(pred)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        summary = mm.metrics.create().compute(accumulator, metrics=MOTMETRICS_NAMES, name="sequence")
    return summary.iloc[0].to_dict()


def motmetrics_distances(similarity, threshold):
    """py-motmetrics counts every finite distance; a cell below the threshold
    is left out as NaN, the way its own distance helpers leave out pairs."""
    return [[1.0 - s if s >= threshold else math.nan for s in row] for row in similarity]


def assert_matches_motmetrics(got, summary):
    for name in ("idtp", "idfp", "idfn", "num_frames"):
        assert got[name] == summary[name]
    assert got["num_gt"] == summary["num_objects"]
    assert got["num_pred"] == summary["num_predictions"]
    for name in ("idf1", "idp", "idr"):
        # py-motmetrics divides 0 by 0 into NaN; we report 0.0.
        expected = 0.0 if math.isnan(summary[name]) else summary[name]
        assert_same_float(got[name], expected)


def trackeval_result(gt_ids, pred_ids, similarity, threshold):
    """TrackEval wants ids numbered 0 .. n-1 on each side."""
    gt_dense = {i: k for k, i in enumerate(sorted({i for f in gt_ids for i in f}))}
    pred_dense = {i: k for k, i in enumerate(sorted({i for f in pred_ids for i in f}))}
    data = dict(
        num_timesteps=len(gt_ids),
        num_gt_ids=len(gt_dense),
        num_tracker_ids=len(pred_dense),
        num_gt_dets=sum(len(f) for f in gt_ids),
        num_tracker_dets=sum(len(f) for f in pred_ids),
        gt_ids=[np.array([gt_dense[i] for i in f], dtype=int) for f in gt_ids],
        tracker_ids=[np.array([pred_dense[i] for i in f], dtype=int) for f in pred_ids],
        similarity_scores=[np.array(s, dtype=np.float64).reshape(len(g), len(p))
                           for g, p, s in zip(gt_ids, pred_ids, similarity)],
    )
    return Identity({"THRESHOLD": threshold, "PRINT_CONFIG": False}).eval_sequence(data)


def assert_matches_trackeval(got, result):
    assert (got["idtp"], got["idfp"], got["idfn"]) == (result["IDTP"], result["IDFP"], result["IDFN"])
    for ours_name, their_name in (("idf1", "IDF1"), ("idp", "IDP"), ("idr", "IDR")):
        assert_same_float(got[ours_name], result[their_name])


def assert_matches_both(sequence, threshold):
    gt_ids, pred_ids, similarity = sequence
    got = ours(gt_ids, pred_ids, similarity, threshold)
    frames = [(g, p, motmetrics_distances(s, threshold)) for g, p, s in zip(gt_ids, pred_ids, similarity)]
    assert_matches_motmetrics(got, motmetrics_summary(frames))
    assert_matches_trackeval(got, trackeval_result(gt_ids, pred_ids, similarity, threshold))


def random_sequence(rng, frames, gt_pool, pred_pool, values):
    """Random presence (no id twice in a frame); similarities drawn by
    `values`, which may be a coarse grid so that pairings tie."""
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        gts = rng.sample(range(1, gt_pool + 1), rng.randint(0, gt_pool))
        preds = rng.sample(range(-pred_pool, 0), rng.randint(0, pred_pool))
        gt_ids.append(gts)
        pred_ids.append(preds)
        similarity.append([[values(rng) for _ in preds] for _ in gts])
    return gt_ids, pred_ids, similarity


VALUE_KINDS = {
    # Every pairing of equal size ties; the threshold itself occurs.
    "grid": lambda rng: rng.choice([0.0, 0.25, 0.5, 0.75, 1.0]),
    "binary": lambda rng: rng.choice([0.0, 0.5]),
    "uniform": lambda rng: rng.random(),
}


@pytest.mark.parametrize("kind", VALUE_KINDS)
@pytest.mark.parametrize("seed", range(12))
def test_random_sequences(seed, kind):
    rng = random.Random(seed)
    sequence = random_sequence(rng, rng.randint(0, 30), rng.randint(1, 7), rng.randint(1, 7), VALUE_KINDS[kind])
    threshold = rng.choice([0.5, 0.5, 0.25, 0.75, 0.0])
    assert_matches_both(sequence, threshold)


@pytest.mark.parametrize(
    "sequence",
    [
        ([], [], []),
        ([[], []], [[], []], [[], []]),
        ([[], [1]], [[3, 4], []], [[], [[]]]),
        ([[1, 2]], [[]], [[[], []]]),
        ([[]], [[3, 4]], [[]]),
        ([[1]], [[7]], [[[0.3]]]),
    ],
    ids=["no-frames", "empty-frames", "one-side-each", "gt-only", "pred-only", "nothing-overlaps"],
)
def test_degenerate_sequences(sequence):
    assert_matches_both(sequence, 0.5)


def synthetic_tracks(rng, *, frames, objects):
    """Objects moving in straight lines with their own entry and exit, and a
    tracker that jitters, misses, fragments (a new id after a gap), switches
    ids between objects and reports clutter. Boxes are x, y, width, height."""
    truth = []
    for _ in range(objects):
        start = rng.randint(0, frames - 1)
        end = rng.randint(start + 1, frames)
        x, y = rng.uniform(0, 1500), rng.uniform(0, 900)
        vx, vy = rng.uniform(-15, 15), rng.uniform(-8, 8)
        w, h = rng.uniform(20, 120), rng.uniform(40, 250)
        truth.append((start, end, x, y, vx, vy, w, h))
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    track_of = {k: 1000 + k for k in range(objects)}
    next_track = 2000
    for t in range(frames):
        gts, gboxes, preds, pboxes = [], [], [], []
        if rng.random() < 0.05 and objects > 1:
            a, b = rng.sample(range(objects), 2)
            track_of[a], track_of[b] = track_of[b], track_of[a]
        for k, (start, end, x, y, vx, vy, w, h) in enumerate(truth):
            if not start <= t < end:
                continue
            box = [x + vx * (t - start), y + vy * (t - start), w, h]
            gts.append(k + 1)
            gboxes.append(box)
            if rng.random() < 0.1:
                continue
            if rng.random() < 0.03:
                track_of[k] = next_track
                next_track += 1
            jitter = [rng.gauss(0, 0.08 * w), rng.gauss(0, 0.08 * h), w * rng.uniform(0.8, 1.25),
                      h * rng.uniform(0.8, 1.25)]
            preds.append(track_of[k])
            pboxes.append([box[0] + jitter[0], box[1] + jitter[1], jitter[2], jitter[3]])
        for _ in range(rng.choice([0, 0, 0, 1, 2])):
            preds.append(next_track)
            next_track += 1
            pboxes.append([rng.uniform(0, 1500), rng.uniform(0, 900), rng.uniform(20, 120), rng.uniform(40, 250)])
        gt_ids.append(gts)
        gt_boxes.append(gboxes)
        pred_ids.append(preds)
        pred_boxes.append(pboxes)
    return gt_ids, gt_boxes, pred_ids, pred_boxes


@pytest.mark.parametrize("threshold", [0.5, 0.3, 0.7])
@pytest.mark.parametrize("seed", range(4))
def test_synthetic_tracks(seed, threshold):
    rng = random.Random(100 + seed)
    gt_ids, gt_boxes, pred_ids, pred_boxes = synthetic_tracks(rng, frames=60, objects=rng.randint(3, 12))
    similarity = [kelvane.iou_matrix(g, p, "xywh") for g, p in zip(gt_boxes, pred_boxes)]
    assert_matches_both((gt_ids, pred_ids, similarity), threshold)
    boxes = kelvane.compute_identity(gt_ids, gt_boxes, pred_ids, pred_boxes, threshold, "xywh")
    assert ours(gt_ids, pred_ids, similarity, threshold) == {
        name: getattr(boxes, name)
        for name in ("idf1", "idp", "idr", "idtp", "idfp", "idfn", "num_frames", "num_gt", "num_pred")
    }


@pytest.mark.parametrize("seed", range(3))
def test_synthetic_tracks_with_motmetrics_own_distances(seed):
    """As a py-motmetrics user would run it: its IoU distances with
    max_iou = 0.5 leave out the pairs with IoU below 0.5. Its IoU may differ
    from ours in the last bit, which no cell of these tracks comes near."""
    rng = random.Random(200 + seed)
    gt_ids, gt_boxes, pred_ids, pred_boxes = synthetic_tracks(rng, frames=50, objects=8)
    frames = [(g, p, mm.distances.iou_matrix(np.array(gb).reshape(-1, 4), np.array(pb).reshape(-1, 4), max_iou=0.5))
              for g, p, gb, pb in zip(gt_ids, pred_ids, gt_boxes, pred_boxes)]
    got = kelvane.compute_identity(gt_ids, gt_boxes, pred_ids, pred_boxes, 0.5, "xywh")
    assert_matches_motmetrics(
        {name: getattr(got, name)
         for name in ("idf1", "idp", "idr", "idtp", "idfp", "idfn", "num_frames", "num_gt", "num_pred")},
        motmetrics_summary(frames))
