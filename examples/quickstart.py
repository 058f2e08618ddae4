"""Scores a tracker against ground truth with kelvane.

Run it with `python examples/quickstart.py` after `pip install .`.

The sequence in examples/data (written by examples/make_sequence.py) is in
the MOTChallenge text format: one box a line,
`frame, id, left, top, width, height, confidence, x, y, z`.
"""

import pathlib

import numpy as np

import kelvane

DATA = pathlib.Path(__file__).resolve().parent / "data"


def by_frame(rows, num_frames):
    """Per frame 1 .. num_frames: the ids and their boxes (x, y, width, height)."""
    rows = rows[np.argsort(rows[:, 0], kind="stable")]
    bounds = np.searchsorted(rows[:, 0], np.arange(1, num_frames + 2))
    frames = [rows[start:end] for start, end in zip(bounds[:-1], bounds[1:])]
    return [frame[:, 1].astype(np.int64).tolist() for frame in frames], [frame[:, 2:6] for frame in frames]


gt = np.loadtxt(DATA / "gt.txt", delimiter=",", ndmin=2)
tracker = np.loadtxt(DATA / "tracker.txt", delimiter=",", ndmin=2)
num_frames = int(max(gt[:, 0].max(), tracker[:, 0].max()))
gt_ids, gt_boxes = by_frame(gt, num_frames)
pred_ids, pred_boxes = by_frame(tracker, num_frames)

# CLEAR MOT, Identity and HOTA over the whole sequence, IoU threshold 0.5.
result = kelvane.evaluate(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format="xywh")
clear, identity, hota = result.clear, result.identity, result.hota

print(f"kelvane {kelvane.version()}: {num_frames} frames, {len(gt)} ground-truth and {len(tracker)} tracker boxes")
print()
print(f"{'MOTA':>6} {'MOTP':>6} {'IDF1':>6} {'HOTA':>6} {'DetA':>6} {'AssA':>6} {'IDSW':>5} {'FP':>5} {'FN':>5}")
scores = [clear.mota, clear.motp, identity.idf1, hota.hota, hota.deta, hota.assa]
counts = [clear.num_switches, clear.num_false_positives, clear.num_misses]
print(" ".join(f"{100 * s:6.1f}" for s in scores), " ".join(f"{c:5d}" for c in counts))
print("(scores in %; MOTP is the mean IoU of the matched boxes)")

# The same frames one at a time, as a running tracker would hand them over.
# The Accumulator keeps CLEAR and Identity and can be read at any point.
accumulator = kelvane.Accumulator(iou_threshold=0.5, box_format="xywh")
for frame in zip(gt_ids, gt_boxes, pred_ids, pred_boxes):
    accumulator.update(*frame)
streamed = accumulator.compute()
same = (streamed.clear.mota, streamed.identity.idf1) == (clear.mota, identity.idf1)
print()
print(f"Accumulator after {accumulator.num_frames} frames: MOTA {100 * streamed.clear.mota:.1f}, "
      f"IDF1 {100 * streamed.identity.idf1:.1f} ({'the same as' if same else 'DIFFERENT from'} evaluate)")

# One frame's boxes matched one-to-one by IoU (optimal assignment).
t = 149
matching = kelvane.match_boxes(gt_boxes[t], pred_boxes[t], iou_threshold=0.5, box_format="xywh")
print()
print(f"frame {t + 1}: {len(matching.matches)} matches, "
      f"{len(matching.unmatched_a)} ground-truth and {len(matching.unmatched_b)} tracker boxes unmatched")
for (g, p), iou in zip(matching.matches[:3], matching.scores):
    print(f"  person {gt_ids[t][g]} - track {pred_ids[t][p]}: IoU {iou:.3f}")
