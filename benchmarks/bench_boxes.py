"""2D box IoU matrices and box matching: kelvane against the usual Python
pipelines, on the same random boxes, in one process.

Run by hand:  python -m benchmarks boxes [--quick]
         or:  python benchmarks/bench_boxes.py [--quick] [--repeats N]

Compared, each result checked against the peer's before a ratio is shown:
- IoU matrix: a vectorised NumPy evaluation (what most evaluation scripts
  write) and py-motmetrics' `distances.iou_matrix` (which returns 1 - IoU).
- Optimal matching: NumPy IoU + SciPy's `linear_sum_assignment` + threshold.
- Many small frames: `iou_matrix` over 80,000 frames of a few boxes each,
  given as NumPy arrays against the same boxes given as lists. Every array is
  borrowed (and given back) through the process-wide borrow registry, so
  this shows that an array argument costs no more than a list does.
kelvane's IoU matrix is returned as a list of lists, so its figure includes
building those Python objects; the NumPy figures return arrays.
"""

from __future__ import annotations

import argparse
import gc
import pathlib
import sys

import motmetrics
import numpy as np
from scipy.optimize import linear_sum_assignment

if __package__ in (None, ""):  # run as a script: make `benchmarks` importable
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from benchmarks.common import Row, Verdict, compare, print_table  # noqa: E402

import kelvane  # noqa: E402

if not hasattr(np, "asfarray"):
    # py-motmetrics 1.4 still calls np.asfarray, which NumPy 2 removed.
    np.asfarray = lambda values, dtype=np.float64: np.asarray(values, dtype=dtype)

SIZES = [(10, 10), (50, 50), (200, 200), (1000, 1000)]
QUICK_SIZES = [(10, 10), (200, 200)]
SMALL_FRAMES = 80_000
QUICK_SMALL_FRAMES = 8_000
BOXES_PER_SMALL_FRAME = 3


def random_boxes(rng, count):
    corners = rng.uniform(0, 1000, size=(count, 2))
    return np.hstack([corners, corners + rng.uniform(10, 200, size=(count, 2))])


def numpy_iou(a, b):
    iw = np.clip(np.minimum(a[:, None, 2], b[None, :, 2]) - np.maximum(a[:, None, 0], b[None, :, 0]), 0, None)
    ih = np.clip(np.minimum(a[:, None, 3], b[None, :, 3]) - np.maximum(a[:, None, 1], b[None, :, 1]), 0, None)
    inter = iw * ih
    area_a = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    area_b = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    union = area_a[:, None] + area_b[None, :] - inter
    return np.where(union > 0, inter / np.where(union > 0, union, 1), 0.0)


def scipy_match(a, b, threshold=0.5):
    iou = numpy_iou(a, b)
    rows, cols = linear_sum_assignment(iou, maximize=True)
    keep = iou[rows, cols] >= threshold
    return list(zip(rows[keep].tolist(), cols[keep].tolist()))


def same_matrix(ours, theirs) -> bool:
    """Equal to the last bit (positive boxes: both evaluate the same formula)."""
    return np.array_equal(np.asarray(ours, dtype=np.float64).reshape(np.shape(theirs)), theirs)


def same_as_one_minus(ours, distances) -> bool:
    """py-motmetrics gives 1 - IoU, NaN where the boxes do not overlap."""
    expected = 1.0 - np.asarray(ours, dtype=np.float64).reshape(np.shape(distances))
    overlapping = ~np.isnan(distances)
    return bool(np.all(expected[~overlapping] == 1.0)) and np.allclose(
        expected[overlapping], distances[overlapping], rtol=0, atol=1e-12)


def size_rows(rng, rows, cols, repeats) -> list[Row]:
    a, b = random_boxes(rng, rows), random_boxes(rng, cols)
    xywh_a = np.hstack([a[:, :2], a[:, 2:] - a[:, :2]])
    xywh_b = np.hstack([b[:, :2], b[:, 2:] - b[:, :2]])
    size = f"{rows}x{cols}"
    return [
        compare(f"iou_matrix {size}", "numpy", lambda: kelvane.iou_matrix(a, b), lambda: numpy_iou(a, b),
                same_matrix, repeats),
        compare(f"iou_matrix xywh {size}", "py-motmetrics", lambda: kelvane.iou_matrix(xywh_a, xywh_b, "xywh"),
                lambda: motmetrics.distances.iou_matrix(xywh_a, xywh_b), same_as_one_minus, repeats),
        compare(f"match_boxes hungarian {size}", "numpy + scipy", lambda: kelvane.match_boxes(a, b).matches,
                lambda: scipy_match(a, b), lambda ours, theirs: ours == theirs, repeats),
    ]


def small_frame_rows(rng, frames, repeats) -> list[Row]:
    arrays = [(random_boxes(rng, BOXES_PER_SMALL_FRAME), random_boxes(rng, BOXES_PER_SMALL_FRAME))
              for _ in range(frames)]
    lists = [(a.tolist(), b.tolist()) for a, b in arrays]

    def each(pairs):
        def job():
            # The 320,000 result lists would otherwise set off collections of
            # everything alive, whose cost swamps the calls themselves.
            gc.disable()
            try:
                return [kelvane.iou_matrix(a, b) for a, b in pairs]
            finally:
                gc.enable()

        return job

    shape = f"{BOXES_PER_SMALL_FRAME}x{BOXES_PER_SMALL_FRAME}"
    return [compare(f"iou_matrix {frames:,} frames {shape}, arrays", "kelvane, same as lists", each(arrays),
                    each(lists), lambda ours, theirs: ours == theirs, repeats)]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the smaller cases and fewer repeats")
    parser.add_argument("--repeats", type=int, default=None, help="runs per job, best taken (default 15, quick 2)")
    args = parser.parse_args(argv)
    repeats = args.repeats or (2 if args.quick else 15)
    rng = np.random.default_rng(0)
    print(f"kelvane {kelvane.version()} (debug build: {kelvane.is_debug_build()}); best of {repeats};"
          " ratio = peer time / ours (> 1: ours is faster)")
    sized = [row for count_a, count_b in (QUICK_SIZES if args.quick else SIZES)
             for row in size_rows(rng, count_a, count_b, repeats)]
    print_table("IoU matrices and matching against NumPy, py-motmetrics and SciPy", sized)
    frames = QUICK_SMALL_FRAMES if args.quick else SMALL_FRAMES
    small = small_frame_rows(rng, frames, min(repeats, 5))
    print_table("Many small frames: arrays (borrowed through the registry) against lists", small)
    # Every row here has a peer and no by-design difference: anything but equal fails.
    return 0 if all(row.verdict is Verdict.EQUAL for row in sized + small) else 1


if __name__ == "__main__":
    sys.exit(main())
