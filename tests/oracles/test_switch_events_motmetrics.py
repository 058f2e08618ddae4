"""compute_motmetrics_switch_events against py-motmetrics' MOTAccumulator and
against a step-by-step Python model of the two-stage matcher that uses
SciPy's linear_sum_assignment as its solver.

The model follows every input bit for bit: ties, duplicate ids, NaN and
cells the solver is forced onto (scored -(2 M + 1), see metrics_support).
py-motmetrics solves a frame's leftover objects over the whole frame with the
kept pairs masked out, which can pick another pairing among tied scores, so
it is compared on the sequences where no tied scores are left after the
continuity stage kept a pair (the model flags them). Cells below the
threshold no longer make a difference: they lose against any allowed cell
without swamping the allowed scores, as py-motmetrics' do. py-motmetrics
also refuses duplicate ids within a frame, which are checked against the
model only."""

import math
import random
import warnings

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

if not hasattr(np, "asfarray"):
    np.asfarray = lambda a, dtype=np.float64: np.asarray(a, dtype=dtype)
import motmetrics as mm  # noqa: E402

import kelvane  # noqa: E402
from metrics_support import sealed_scores  # noqa: E402


class Model:
    """The matcher and the event rules, one frame at a time."""

    def __init__(self, threshold):
        self.threshold = threshold
        self.gt_to_pred, self.pred_to_gt = {}, {}
        self.matched_gt, self.matched_pred = set(), set()
        self.transfer = self.ascend = self.migrate = 0
        # Whether py-motmetrics' own pairing may differ from this one.
        self.tied_after_continuity = False

    def qualifies(self, score):
        return score >= self.threshold

    def fold(self, gt, pred, sim):
        if not gt or not pred:
            return
        rows_taken, cols_taken = [False] * len(gt), [False] * len(pred)
        if self.gt_to_pred:
            for i, o in enumerate(gt):
                if o not in self.gt_to_pred or self.gt_to_pred[o] not in pred:
                    continue
                j = pred.index(self.gt_to_pred[o])
                if not cols_taken[j] and self.qualifies(sim[i][j]):
                    rows_taken[i] = cols_taken[j] = True
        rows = [i for i, taken in enumerate(rows_taken) if not taken]
        cols = [j for j, taken in enumerate(cols_taken) if not taken]
        if not rows or not cols:
            return
        allowed = [[self.qualifies(sim[i][j]) for j in cols] for i in rows]
        scores = [[sim[i][j] if self.qualifies(sim[i][j]) else 0.0 for j in cols] for i in rows]
        valid = [s for row, ok in zip(scores, allowed) for s, a in zip(row, ok) if a]
        if any(rows_taken) and len(set(valid)) < len(valid):
            self.tied_after_continuity = True
        for i, j in self.allowed_pairs(sealed_scores(scores, allowed), rows, cols, sim):
            self.pair(gt[i], pred[j])

    def allowed_pairs(self, scores, rows, cols, sim):
        """The solver's pairs in frame positions, those below the threshold dropped."""
        pairs = [(rows[a], cols[b]) for a, b in zip(*linear_sum_assignment(scores, maximize=True))]
        return [(i, j) for i, j in pairs if self.qualifies(sim[i][j])]

    def pair(self, o, h):
        if o in self.gt_to_pred and self.gt_to_pred[o] != h and h not in self.matched_pred:
            self.ascend += 1
        if h in self.pred_to_gt and self.pred_to_gt[h] != o:
            self.transfer += 1
            if o not in self.matched_gt:
                self.migrate += 1
        self.gt_to_pred[o], self.pred_to_gt[h] = h, o
        self.matched_gt.add(o)
        self.matched_pred.add(h)

    def counts(self):
        return self.transfer, self.ascend, self.migrate


def model_of(frames, threshold):
    model = Model(threshold)
    for gt, pred, sim in frames:
        model.fold(gt, pred, sim)
    return model


def motmetrics_counts(frames, threshold):
    """Distances 1 - similarity, NaN (do not pair) below the threshold."""
    accumulator = mm.MOTAccumulator(auto_id=True)
    for gt, pred, sim in frames:
        distances = np.full((len(gt), len(pred)), np.nan)
        for i in range(len(gt)):
            for j in range(len(pred)):
                if sim[i][j] >= threshold:
                    distances[i, j] = 1.0 - sim[i][j]
        accumulator.update(list(gt), list(pred), distances)
    names = ["num_transfer", "num_ascend", "num_migrate"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        summary = mm.metrics.create().compute(accumulator, metrics=names, name="sequence")
    return tuple(int(summary[name].iloc[0]) for name in names)


def kelvane_counts(frames, threshold):
    result = kelvane.compute_motmetrics_switch_events(
        [f[0] for f in frames], [f[1] for f in frames], [f[2] for f in frames], threshold)
    return result.num_transfer, result.num_ascend, result.num_migrate


def random_sequence(rng, score, duplicates=False):
    """Small id pools, so objects come and go and predicted ids move between
    objects; empty frames and frames with one side empty among them."""
    pool = rng.randint(1, 6)
    frames = []
    for _ in range(rng.randint(0, 14)):
        g, p = rng.randint(0, 4), rng.randint(0, 4)
        if duplicates:
            gt = [rng.randrange(pool) for _ in range(g)]
            pred = [100 + rng.randrange(pool) for _ in range(p)]
        else:
            gt = rng.sample(range(pool), min(g, pool))
            pred = rng.sample(range(100, 100 + pool), min(p, pool))
        frames.append((gt, pred, [[score(rng) for _ in pred] for _ in gt]))
    return frames


def continuous(rng):
    return rng.random()


LEVELS = [0.0, 0.25, 0.5, 0.625, 0.75, 1.0]


def tied(rng):
    return rng.choice(LEVELS)


def with_nan(rng):
    return math.nan if rng.random() < 0.15 else rng.choice(LEVELS + [rng.random()])


def real_shaped_sequence(rng):
    """Objects moving across the image; the tracker sees them with jittered
    boxes, misses some frames, swaps ids between objects, starts fresh ids
    after losing an object, and reports clutter. Similarity is box IoU."""
    frames = []
    objects = {}
    next_gt, next_pred = 0, 1000
    tracks = {}  # ground-truth id -> predicted id
    for _ in range(rng.randint(10, 40)):
        if rng.random() < 0.3 or not objects:
            objects[next_gt] = [rng.uniform(0, 400), rng.uniform(0, 300), rng.uniform(20, 80),
                                rng.uniform(20, 80), rng.uniform(-8, 8), rng.uniform(-8, 8)]
            next_gt += 1
        for o in list(objects):
            if rng.random() < 0.05:
                del objects[o]
                continue
            state = objects[o]
            state[0] += state[4]
            state[1] += state[5]
        for o in objects:
            if o not in tracks or rng.random() < 0.05:
                tracks[o] = next_pred
                next_pred += 1
        if len(objects) >= 2 and rng.random() < 0.15:
            a, b = rng.sample(sorted(objects), 2)
            tracks[a], tracks[b] = tracks[b], tracks[a]
        gt_ids = sorted(objects)
        rng.shuffle(gt_ids)
        gt_boxes = [[objects[o][0], objects[o][1], objects[o][0] + objects[o][2], objects[o][1] + objects[o][3]]
                    for o in gt_ids]
        pred_ids, pred_boxes = [], []
        for o, box in zip(gt_ids, gt_boxes):
            if rng.random() < 0.15:
                continue
            jitter = [rng.gauss(0, 6) for _ in range(4)]
            pred_ids.append(tracks[o])
            pred_boxes.append([c + d for c, d in zip(box, jitter)])
        for _ in range(rng.choice([0, 0, 1, 2])):
            x, y = rng.uniform(0, 400), rng.uniform(0, 300)
            pred_ids.append(next_pred)
            next_pred += 1
            pred_boxes.append([x, y, x + rng.uniform(20, 80), y + rng.uniform(20, 80)])
        sim = kelvane.iou_matrix(gt_boxes, pred_boxes) if gt_boxes else []
        if not pred_boxes:
            sim = [[] for _ in gt_ids]
        frames.append((gt_ids, pred_ids, sim))
    return frames


THRESHOLDS = [0.0, 0.3, 0.5, 0.7]


def comparable(model):
    return not model.tied_after_continuity


@pytest.mark.parametrize(
    ("score", "seed"), [(continuous, 1), (tied, 2), (with_nan, 3)], ids=["continuous", "tied", "nan"])
def test_random_sequences_agree_with_the_model_and_with_motmetrics(score, seed):
    rng = random.Random(seed)
    compared = 0
    for _ in range(400):
        frames = random_sequence(rng, score)
        threshold = rng.choice(THRESHOLDS)
        model = model_of(frames, threshold)
        counts = kelvane_counts(frames, threshold)
        assert counts == model.counts(), frames
        if comparable(model):
            assert counts == motmetrics_counts(frames, threshold), frames
            compared += 1
    assert compared >= 100


def test_duplicate_ids_within_a_frame_agree_with_the_model():
    rng = random.Random(4)
    for _ in range(1500):
        frames = random_sequence(rng, rng.choice([continuous, tied, with_nan]), duplicates=True)
        threshold = rng.choice(THRESHOLDS)
        assert kelvane_counts(frames, threshold) == model_of(frames, threshold).counts(), frames


def test_real_shaped_tracks_agree_with_the_model_and_with_motmetrics():
    rng = random.Random(5)
    compared = 0
    events = [0, 0, 0]
    for _ in range(60):
        frames = real_shaped_sequence(rng)
        threshold = rng.choice([0.3, 0.5])
        model = model_of(frames, threshold)
        counts = kelvane_counts(frames, threshold)
        assert counts == model.counts()
        if comparable(model):
            assert counts == motmetrics_counts(frames, threshold)
            compared += 1
            events = [e + c for e, c in zip(events, counts)]
    assert compared >= 20
    # The sequences exercise every kind of event.
    assert all(events)
