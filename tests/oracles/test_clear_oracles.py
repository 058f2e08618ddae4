"""CLEAR MOT against TrackEval's CLEAR metric and py-motmetrics.

Both peers are called as black boxes: TrackEval's `CLEAR.eval_sequence` on
the data dict it expects (dense ids, one similarity matrix per frame), and
py-motmetrics' `MOTAccumulator` with distance matrices (1 - similarity, NaN
for a pair below the threshold) or with its own IoU distances.

Where the peers define a field as we do, it is compared bit for bit:

| ours                     | TrackEval            | py-motmetrics                         |
|--------------------------|----------------------|---------------------------------------|
| num_frames               | CLR_Frames           | num_frames                            |
| num_matches              | CLR_TP               | num_detections (= matches + switches) |
| num_false_positives      | CLR_FP               | num_false_positives                   |
| num_misses               | CLR_FN               | num_misses                            |
| num_switches             | IDSW                 | num_switches                          |
| num_gt                   | CLR_TP + CLR_FN      | num_objects                           |
| mt, pt, ml               | MT, PT, ML           | (its MT takes ratios >= 0.8, see below)|
| frag                     | Frag                 | -                                     |
| frag_present_only        | -                    | num_fragmentations                    |
| track_ratios             | -                    | track_ratios, sorted descending       |
| moda, clr_re, clr_pr     | MODA, CLR_Re, CLR_Pr | recall, precision (when defined)      |
| motal                    | MOTAL                | -                                     |
| mota                     | (rounds differently) | mota (when num_gt > 0)                |

Differences by definition, each pinned by a test below:
- MOTA: TrackEval computes (TP - FP - IDSW) / max(1, TP + FN), which rounds
  differently from 1 - (FN + FP + IDSW) / num_gt (equal to ~1e-15).
- A sequence without any ground-truth box, or without any predicted box:
  TrackEval gives CLR_Frames 0 where ours counts every frame, MLR 1.0 and 0
  for every other score; its counts (CLR_FP, CLR_FN, ML, ...) are ours.
  Without ground truth ours gives MOTA 0.0 and MODA, sMOTA, MOTAL -FP, and
  py-motmetrics a MOTA of -inf; without predictions every score of ours is
  0.0 too.
- MOTP and sMOTA: TrackEval sums the matched similarities frame by frame, a
  different grouping of the same sum (equal to ~1e-15). py-motmetrics' MOTP
  is the mean distance, 1 - ours up to rounding.
- Mostly tracked: py-motmetrics counts a ratio of exactly 0.8 as mostly
  tracked; ours (as TrackEval) needs more than 0.8.
- The assignment: both peers keep a ground-truth object's previous partner
  even when that leaves another object unmatched, while ours first maximises
  the number of accepted pairs (cells below the threshold are forbidden,
  scored below any total of allowed cells, not scored 0), then the total
  similarity with a bonus of (m + 1) * 1000 on each continuing pair, m the
  frame's largest qualifying similarity, where TrackEval's bonus is 1000.
  And TrackEval only favours the partner of the previous frame, where ours
  (as py-motmetrics) favours the latest partner ever. The comparisons run on
  frames whose qualifying pairs leave no choice (each ground truth and each
  prediction has at most one similarity at or above the threshold), where
  all three definitions must agree; ties, misses, false positives, id
  switches, swaps, gaps and empty frames are all there.
"""

import math
import struct

import numpy as np
import pytest

if not hasattr(np, "asfarray"):
    np.asfarray = lambda a, dtype=np.float64: np.asarray(a, dtype=dtype)

import motmetrics as mm  # noqa: E402
from trackeval.metrics import CLEAR  # noqa: E402

import kelvane  # noqa: E402
from metrics_support import sealed_scores  # noqa: E402
from scipy.optimize import linear_sum_assignment  # noqa: E402

MOTMETRICS_FIELDS = [
    "num_frames", "num_detections", "num_switches", "num_false_positives", "num_misses", "num_objects",
    "mostly_tracked", "partially_tracked", "mostly_lost", "num_fragmentations", "track_ratios", "mota", "motp",
    "precision", "recall",
]


def bits(value):
    return struct.pack("<d", float(value))


def assert_bits(got, want):
    assert bits(got) == bits(want), (got, want)


def trackeval_clear(gt_ids, pred_ids, similarity, threshold):
    dense_gt, dense_pred = {}, {}
    for frame in gt_ids:
        for gt in frame:
            dense_gt.setdefault(gt, len(dense_gt))
    for frame in pred_ids:
        for pred in frame:
            dense_pred.setdefault(pred, len(dense_pred))
    data = {
        "num_timesteps": len(gt_ids),
        "num_gt_ids": len(dense_gt),
        "num_tracker_ids": len(dense_pred),
        "num_gt_dets": sum(map(len, gt_ids)),
        "num_tracker_dets": sum(map(len, pred_ids)),
        "gt_ids": [np.array([dense_gt[g] for g in frame], dtype=int) for frame in gt_ids],
        "tracker_ids": [np.array([dense_pred[p] for p in frame], dtype=int) for frame in pred_ids],
        "similarity_scores": [np.array(s, dtype=np.float64).reshape(len(g), len(p))
                              for g, p, s in zip(gt_ids, pred_ids, similarity)],
    }
    return CLEAR({"THRESHOLD": threshold, "PRINT_CONFIG": False}).eval_sequence(data)


def motmetrics_compute(accumulator):
    return mm.metrics.create().compute(accumulator, metrics=MOTMETRICS_FIELDS, return_dataframe=False)


def motmetrics_clear(gt_ids, pred_ids, similarity, threshold):
    accumulator = mm.MOTAccumulator(auto_id=True)
    for gt, pred, rows in zip(gt_ids, pred_ids, similarity):
        distances = np.full((len(gt), len(pred)), np.nan)
        for i, row in enumerate(rows):
            for j, value in enumerate(row):
                if value >= threshold:
                    distances[i, j] = 1.0 - value
        accumulator.update(gt, pred, distances)
    return motmetrics_compute(accumulator)


def leaves_no_choice(similarity, threshold):
    qualifying = np.array(similarity, dtype=np.float64).reshape(len(similarity), -1) >= threshold
    return bool((qualifying.sum(axis=0) <= 1).all() and (qualifying.sum(axis=1) <= 1).all())


# ---------------------------------------------------------------------------
# Comparisons


def compare_with_trackeval(ours, peer):
    for field, key in [("num_frames", "CLR_Frames"), ("num_matches", "CLR_TP"),
                       ("num_false_positives", "CLR_FP"), ("num_misses", "CLR_FN"), ("num_switches", "IDSW"),
                       ("mt", "MT"), ("pt", "PT"), ("ml", "ML"), ("frag", "Frag")]:
        assert getattr(ours, field) == peer[key], field
    assert ours.num_gt == peer["CLR_TP"] + peer["CLR_FN"]
    for field, key in [("moda", "MODA"), ("clr_re", "CLR_Re"), ("clr_pr", "CLR_Pr"), ("motal", "MOTAL")]:
        assert_bits(getattr(ours, field), peer[key])
    for field, key in [("motp", "MOTP"), ("smota", "sMOTA")]:
        assert getattr(ours, field) == pytest.approx(peer[key], rel=1e-12, abs=1e-12), field
    assert ours.mota == pytest.approx(peer["MOTA"], rel=1e-12, abs=1e-12)


def compare_with_motmetrics(ours, peer, motp_is_distance=True):
    for field, key in [("num_frames", "num_frames"), ("num_matches", "num_detections"),
                       ("num_switches", "num_switches"), ("num_false_positives", "num_false_positives"),
                       ("num_misses", "num_misses"), ("num_gt", "num_objects"),
                       ("frag_present_only", "num_fragmentations")]:
        assert getattr(ours, field) == peer[key], field
    ratios = sorted(peer["track_ratios"].tolist(), reverse=True)
    assert [bits(r) for r in ours.track_ratios] == [bits(r) for r in ratios]
    assert peer["mostly_tracked"] == sum(r >= 0.8 for r in ours.track_ratios)
    assert peer["mostly_lost"] == ours.ml
    assert peer["partially_tracked"] == len(ratios) - peer["mostly_tracked"] - ours.ml
    if ours.num_gt > 0:
        assert_bits(ours.mota, peer["mota"])
        assert_bits(ours.clr_re, peer["recall"])
    if ours.num_matches + ours.num_false_positives > 0:
        assert_bits(ours.clr_pr, peer["precision"])
    if ours.num_matches > 0 and motp_is_distance:
        assert 1.0 - ours.motp == pytest.approx(peer["motp"], rel=1e-12, abs=1e-12)


def tied_sequence(rng, threshold):
    """Random frames over small id pools (switches, gaps and reappearances
    are frequent) with tied similarity values, the threshold itself among
    them; per frame the qualifying cells form a partial one-to-one pairing."""
    above = [threshold, threshold, (threshold + 1.0) / 2, 1.0, 1.0]
    below = [0.0, threshold / 2, threshold / 2]
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(int(rng.integers(0, 30))):
        g, p = (int(k) for k in rng.integers(0, 6, size=2))
        gt = [int(k) for k in rng.choice(6, size=g, replace=False)]
        pred = [50 + int(k) for k in rng.choice(8, size=p, replace=False)]
        rows = [[float(rng.choice(below)) for _ in pred] for _ in gt]
        pairs = int(rng.integers(0, min(g, p) + 1))
        for i, j in zip(rng.permutation(g)[:pairs], rng.permutation(p)[:pairs]):
            rows[i][j] = float(rng.choice(above))
        gt_ids.append(gt)
        pred_ids.append(pred)
        similarity.append(rows)
    return gt_ids, pred_ids, similarity


@pytest.mark.parametrize("threshold", [0.5, 0.3, 0.8])
@pytest.mark.parametrize("seed", range(12))
def test_tied_random_sequences(seed, threshold):
    rng = np.random.default_rng([seed, int(threshold * 10)])
    for _ in range(3):
        gt_ids, pred_ids, similarity = tied_sequence(rng, threshold)
        assert all(leaves_no_choice(s, threshold) for s in similarity if s and s[0])
        ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, threshold)
        if ours.num_gt > 0 and ours.num_matches + ours.num_false_positives > 0:  # else see above
            compare_with_trackeval(ours, trackeval_clear(gt_ids, pred_ids, similarity, threshold))
        compare_with_motmetrics(ours, motmetrics_clear(gt_ids, pred_ids, similarity, threshold))


def tracking_scene(rng, frames=50, objects=6):
    """Objects moving along separate lanes with noisy detections; the tracker
    misses detections, re-identifies after a miss, switches and swaps ids,
    duplicates detections (IoU about 0.25) and adds clutter; objects leave
    and come back, and some frames have no ground truth or no detections.
    Boxes are x, y, width, height."""
    size = rng.uniform(25, 40, size=(objects, 2))
    start = rng.uniform(0, 300, size=objects)
    speed = rng.normal(0, 4, size=objects)
    alive = np.zeros((objects, frames), dtype=bool)
    for k in range(objects):
        for _ in range(int(rng.integers(1, 3))):  # one or two stays in the scene
            begin = int(rng.integers(0, frames))
            alive[k, begin:begin + int(rng.integers(5, frames))] = True
    gt_id = [int(rng.integers(-2**62, 2**62)) for _ in range(objects)]
    track = list(range(1000, 1000 + objects))
    next_track = 2000
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    for t in range(frames):
        ids, boxes, tracks, detections = [], [], [], []
        blackout = rng.random() < 0.05
        for k in np.flatnonzero(alive[:, t]):
            box = [start[k] + speed[k] * t, 100.0 * k + rng.normal(0, 1), size[k, 0], size[k, 1]]
            ids.append(gt_id[k])
            boxes.append(box)
            if blackout:
                continue
            if rng.random() < 0.1:  # missed; half the time a new track follows
                if rng.random() < 0.5:
                    track[k], next_track = next_track, next_track + 1
                continue
            if rng.random() < 0.03:
                track[k], next_track = next_track, next_track + 1
            spread = 8.0 if rng.random() < 0.1 else 1.5  # a poor detection may fall below the threshold
            tracks.append(track[k])
            detections.append([box[0] + rng.normal(0, spread), box[1] + rng.normal(0, spread),
                               box[2] + rng.normal(0, 1), box[3] + rng.normal(0, 1)])
            if rng.random() < 0.05:
                tracks.append(next_track)
                next_track += 1
                detections.append([box[0] + 0.6 * box[2], box[1], box[2], box[3]])
        if len(tracks) >= 2 and rng.random() < 0.05:
            a, b = rng.choice(len(tracks), size=2, replace=False)
            tracks[a], tracks[b] = tracks[b], tracks[a]
        if not blackout:
            for _ in range(int(rng.poisson(0.4))):
                tracks.append(next_track)
                next_track += 1
                detections.append([2000.0 + rng.uniform(0, 500), rng.uniform(0, 600), 30.0, 30.0])
        order = rng.permutation(len(tracks))
        gt_ids.append(ids)
        gt_boxes.append(boxes)
        pred_ids.append([tracks[o] for o in order])
        pred_boxes.append([detections[o] for o in order])
    return gt_ids, gt_boxes, pred_ids, pred_boxes


@pytest.mark.parametrize("seed", range(20))
def test_tracking_scenes(seed):
    gt_ids, gt_boxes, pred_ids, pred_boxes = tracking_scene(np.random.default_rng(seed))
    ours = kelvane.compute_clear(gt_ids, gt_boxes, pred_ids, pred_boxes, 0.5, "xywh")
    similarity = [kelvane.iou_matrix(g, p, "xywh") for g, p in zip(gt_boxes, pred_boxes)]
    assert all(leaves_no_choice(s, 0.5) for s in similarity if s and s[0])
    assert ours.num_switches > 0 and ours.num_misses > 0 and ours.num_false_positives > 0
    compare_with_trackeval(ours, trackeval_clear(gt_ids, pred_ids, similarity, 0.5))
    compare_with_motmetrics(ours, motmetrics_clear(gt_ids, pred_ids, similarity, 0.5))


@pytest.mark.parametrize("seed", range(20, 30))
def test_tracking_scenes_with_motmetrics_distances(seed):
    """The box path against py-motmetrics end to end: its own IoU distances
    (1 - IoU, NaN above max_iou = 0.5) in x, y, width, height."""
    gt_ids, gt_boxes, pred_ids, pred_boxes = tracking_scene(np.random.default_rng(seed))
    accumulator = mm.MOTAccumulator(auto_id=True)
    for gt, gb, pred, pb in zip(gt_ids, gt_boxes, pred_ids, pred_boxes):
        accumulator.update(gt, pred, mm.distances.iou_matrix(gb, pb, max_iou=0.5))
    ours = kelvane.compute_clear(gt_ids, [np.array(b).reshape(-1, 4) for b in gt_boxes], pred_ids, pred_boxes,
                                 box_format="xywh")
    compare_with_motmetrics(ours, motmetrics_compute(accumulator))


# ---------------------------------------------------------------------------
# Crowded scenes


class CrowdedScene:
    """Frames in which many cells qualify and some objects have no qualifying
    prediction, so the assignment must take cells below the threshold while
    choosing among the crowd by score. Each frame is drawn again until the
    peers' two matcher differences cannot arise in it:
    - both keep an object's previous partner even when that leaves another
      object unmatched: here keeping every continuing pair still allows the
      largest number of qualifying pairs, and TrackEval's objective (the
      total score with forbidden cells at 0) reaches that number too;
    - TrackEval favours only the previous frame's partner: here every
      continuing pair continues from the previous frame.
    Our own pairing of each frame is SciPy's over the sealed score matrix."""

    def __init__(self, rng, threshold, objects):
        self.rng, self.threshold = rng, threshold
        self.objects = objects
        self.track = {o: 100 + o for o in range(objects)}
        self.next_track = 1000
        self.mended = 0     # frames a fixed -1e18 would pair differently
        self.latest = {}    # ours: latest partner ever
        self.previous = {}  # TrackEval: partner in the previous frame

    def draw(self):
        rng = self.rng
        gt = [o for o in range(self.objects) if rng.random() < 0.9]
        for o in gt:
            if rng.random() < 0.05:
                self.track[o], self.next_track = self.next_track, self.next_track + 1
        seen = [o for o in gt if rng.random() < 0.75]
        pred = [self.track[o] for o in seen]
        for _ in range(rng.integers(0, 5)):
            pred.append(self.next_track)
            self.next_track += 1
        order = rng.permutation(len(pred))
        pred = [pred[k] for k in order]
        sim = rng.uniform(0.0, 0.6, size=(len(gt), len(pred)))
        for i, o in enumerate(gt):
            if self.track[o] in pred:
                sim[i, pred.index(self.track[o])] = rng.uniform(0.55, 1.0)
        return gt, pred, sim.tolist()

    def continuing(self, gt, pred, sim, partners):
        return [(i, pred.index(partners[o])) for i, o in enumerate(gt)
                if o in partners and partners[o] in pred and sim[i][pred.index(partners[o])] >= self.threshold]

    def most_pairs(self, sim, skip_rows=(), skip_cols=()):
        rows = [i for i in range(len(sim)) if i not in skip_rows]
        cols = [j for j in range(len(sim[0])) if j not in skip_cols] if sim else []
        if not rows or not cols:
            return 0
        qualifying = np.array([[sim[i][j] >= self.threshold for j in cols] for i in rows], dtype=float)
        r, c = linear_sum_assignment(qualifying, maximize=True)
        return int(qualifying[r, c].sum())

    def peers_agree(self, gt, pred, sim):
        if not gt or not pred:
            return True
        kept = self.continuing(gt, pred, sim, self.latest)
        if kept != self.continuing(gt, pred, sim, self.previous):
            return False
        most = self.most_pairs(sim)
        rows, cols = {i for i, _ in kept}, {j for _, j in kept}
        if len(kept) + self.most_pairs(sim, rows, cols) != most:
            return False
        scores = np.array(sim) + 1000.0 * np.array(
            [[float((i, j) in kept) for j in range(len(pred))] for i in range(len(gt))])
        scores[np.array(sim) < self.threshold] = 0.0
        r, c = linear_sum_assignment(scores, maximize=True)
        return int((scores[r, c] > 0).sum()) == most

    def ours(self, gt, pred, sim):
        """Our accepted pairs of the frame, as the reference of test_clear makes them."""
        if not gt or not pred:
            return []
        largest = max((abs(v) for row in sim for v in row if v >= self.threshold), default=0.0)
        bonus = (largest + 1.0) * 1000.0
        allowed = [[v >= self.threshold for v in row] for row in sim]
        scores = [[v + bonus if (o in self.latest and self.latest[o] == p) else v for v, p in zip(row, pred)]
                  for o, row in zip(gt, sim)]
        r, c = linear_sum_assignment(sealed_scores(scores, allowed), maximize=True)
        pairs = [(i, j) for i, j in zip(r, c) if allowed[i][j]]
        # Whether a fixed forbidden score of -1e18 would have lost the scores.
        swamped = np.where(np.array(allowed), np.array(scores), -1e18)
        r, c = linear_sum_assignment(swamped, maximize=True)
        self.mended += pairs != [(i, j) for i, j in zip(r, c) if allowed[i][j]]
        return pairs

    def frames(self, count):
        gt_ids, pred_ids, similarity = [], [], []
        forced = 0
        for _ in range(count):
            for _ in range(200):
                gt, pred, sim = self.draw()
                if self.peers_agree(gt, pred, sim):
                    break
            else:
                raise AssertionError("no frame without a matcher difference")
            pairs = self.ours(gt, pred, sim)
            forced += bool(pred) and len(gt) <= len(pred) and len(pairs) < len(gt)
            self.previous = {gt[i]: pred[j] for i, j in pairs}
            self.latest.update(self.previous)
            gt_ids.append(gt)
            pred_ids.append(pred)
            similarity.append(sim)
        return gt_ids, pred_ids, similarity, forced


@pytest.mark.parametrize("seed", range(8))
def test_crowded_scenes_with_forced_cells(seed):
    rng = np.random.default_rng(seed)
    threshold = 0.5
    scene = CrowdedScene(rng, threshold, objects=8)
    gt_ids, pred_ids, similarity, forced = scene.frames(40)
    assert forced >= 5  # frames that must take a cell below the threshold
    assert scene.mended >= 1
    assert sum(not leaves_no_choice(s, threshold) for s in similarity if s and s[0]) >= 20
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, threshold)
    compare_with_trackeval(ours, trackeval_clear(gt_ids, pred_ids, similarity, threshold))
    compare_with_motmetrics(ours, motmetrics_clear(gt_ids, pred_ids, similarity, threshold))


# ---------------------------------------------------------------------------
# Differences by definition


TRACKEVAL_SCORES = ["MOTA", "MOTP", "MODA", "CLR_Re", "CLR_Pr", "MTR", "PTR", "sMOTA", "CLR_F1",
                    "FP_per_frame", "MOTAL", "MOTP_sum"]


def test_a_sequence_without_ground_truth():
    gt_ids, pred_ids, similarity = [[], []], [[1, 2], [3]], [[], []]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert (ours.mota, ours.moda, ours.smota, ours.motal, ours.num_frames) == (0.0, -3.0, -3.0, -3.0, 2)
    assert (ours.motp, ours.clr_re, ours.clr_pr, ours.mt, ours.pt, ours.ml, ours.track_ratios) == (0, 0, 0, 0, 0, 0, [])
    peer = trackeval_clear(gt_ids, pred_ids, similarity, 0.5)
    assert [peer[key] for key in TRACKEVAL_SCORES] == [0] * len(TRACKEVAL_SCORES)
    assert (peer["MLR"], peer["CLR_Frames"]) == (1.0, 0)
    assert ([peer[key] for key in ["CLR_TP", "CLR_FN", "CLR_FP", "IDSW", "MT", "PT", "ML", "Frag"]]
            == [0, 0, 3, 0, 0, 0, 0, 0])
    assert ours.num_false_positives == 3
    peer = motmetrics_clear(gt_ids, pred_ids, similarity, 0.5)
    assert (peer["mota"], peer["precision"], peer["num_frames"]) == (-math.inf, 0.0, 2)
    assert math.isnan(peer["motp"]) and math.isnan(peer["recall"])


def test_a_sequence_without_predictions():
    # Every score that both give is 0 on both sides; TrackEval counts no frame.
    gt_ids, pred_ids, similarity = [[1, 2], [1]], [[], []], [[[], []], [[]]]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert [getattr(ours, name) for name in ["mota", "motp", "moda", "smota", "motal", "clr_re", "clr_pr"]] == [0.0] * 7
    assert (ours.num_misses, ours.ml, ours.track_ratios, ours.num_frames) == (3, 2, [0.0, 0.0], 2)
    peer = trackeval_clear(gt_ids, pred_ids, similarity, 0.5)
    assert [peer[key] for key in TRACKEVAL_SCORES] == [0] * len(TRACKEVAL_SCORES)
    assert (peer["MLR"], peer["CLR_Frames"]) == (1.0, 0)
    assert ([peer[key] for key in ["CLR_TP", "CLR_FN", "CLR_FP", "IDSW", "MT", "PT", "ML", "Frag"]]
            == [0, 3, 0, 0, 0, 0, 2, 0])


def test_mota_rounds_as_motmetrics_not_as_trackeval():
    # One match and two misses: 1 - 2/3 and 1/3 differ in the last bit.
    gt_ids, pred_ids, similarity = [[1]] * 3, [[10], [], []], [[[0.9]], [[]], [[]]]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert (ours.num_matches, ours.num_misses) == (1, 2)
    assert_bits(ours.mota, 1.0 - 2 / 3)
    assert_bits(motmetrics_clear(gt_ids, pred_ids, similarity, 0.5)["mota"], 1.0 - 2 / 3)
    assert_bits(trackeval_clear(gt_ids, pred_ids, similarity, 0.5)["MOTA"], 1 / 3)
    assert 1.0 - 2 / 3 != 1 / 3


def test_mostly_tracked_at_exactly_four_fifths():
    frames = [[[0.9]]] * 4 + [[[0.1]]]
    ours = kelvane.compute_clear_from_similarity([[1]] * 5, [[10]] * 5, frames)
    assert (ours.track_ratios, ours.mt, ours.pt) == ([0.8], 0, 1)
    assert trackeval_clear([[1]] * 5, [[10]] * 5, frames, 0.5)["MT"] == 0
    assert motmetrics_clear([[1]] * 5, [[10]] * 5, frames, 0.5)["mostly_tracked"] == 1


def test_more_pairs_before_continuity():
    # Frame 2: keeping 1-10 would leave 2 unmatched (2-30 is below the
    # threshold); we take 1-30 and 2-10 instead, two switches.
    gt_ids = [[1, 2], [1, 2]]
    pred_ids = [[10, 20], [10, 30]]
    similarity = [[[0.9, 0.0], [0.0, 0.9]], [[0.9, 0.6], [0.6, 0.0]]]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert (ours.num_matches, ours.num_switches) == (4, 2)
    peer = trackeval_clear(gt_ids, pred_ids, similarity, 0.5)
    assert (peer["CLR_TP"], peer["IDSW"]) == (3, 0)
    peer = motmetrics_clear(gt_ids, pred_ids, similarity, 0.5)
    assert (peer["num_detections"], peer["num_switches"]) == (3, 0)


@pytest.mark.parametrize(("swapped", "trackeval_switches"), [(500.0, 0), (501.0, 1)])
def test_trackeval_bonus_stays_1000_whatever_the_similarities(swapped, trackeval_switches):
    # Frame 2: 1-10 continues at 0.5 beside 2-20 at 0.5, or the swap pairs
    # 1-20 and 2-10 at `swapped` each. Our bonus, (swapped + 1) * 1000, keeps
    # 1-10; TrackEval's keeps it while 1000 + 0.5 + 0.5 >= 2 * swapped.
    gt_ids, pred_ids = [[1], [1, 2]], [[10], [10, 20]]
    similarity = [[[0.9]], [[0.5, swapped], [swapped, 0.5]]]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert (ours.num_matches, ours.num_switches) == (3, 0)
    peer = trackeval_clear(gt_ids, pred_ids, similarity, 0.5)
    assert (peer["CLR_TP"], peer["IDSW"]) == (3, trackeval_switches)


def test_continuity_with_the_latest_partner_not_only_the_previous_frame():
    # Id 1 is absent in frame 2; in frame 3 it keeps its partner 10 (as
    # py-motmetrics does), although 1-40 with 3-10 has the higher total.
    gt_ids = [[1], [2], [1, 3]]
    pred_ids = [[10], [20], [10, 40]]
    similarity = [[[0.9]], [[0.9]], [[0.6, 0.9], [0.9, 0.6]]]
    ours = kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity)
    assert (ours.num_matches, ours.num_switches) == (4, 0)
    assert motmetrics_clear(gt_ids, pred_ids, similarity, 0.5)["num_switches"] == 0
    assert trackeval_clear(gt_ids, pred_ids, similarity, 0.5)["IDSW"] == 1
