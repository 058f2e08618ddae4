"""2D box IoU matrices and box matching: kelvane against the usual Python
pipelines, on the same random boxes, in one process.

Run by hand:  python benchmarks/bench_boxes.py [--repeats N]

Compared:
- IoU matrix: a vectorised NumPy evaluation (what most evaluation scripts
  write) and py-motmetrics' `distances.iou_matrix` (which returns 1 - IoU).
- Optimal matching: NumPy IoU + SciPy's `linear_sum_assignment` + threshold.
kelvane's IoU matrix is returned as a list of lists, so its figure includes
building those Python objects; the NumPy figures return arrays.
"""

import argparse
import statistics
import time

import motmetrics
import numpy as np
from scipy.optimize import linear_sum_assignment

import kelvane

if not hasattr(np, "asfarray"):
    # py-motmetrics 1.4 still calls np.asfarray, which NumPy 2 removed.
    np.asfarray = lambda values, dtype=np.float64: np.asarray(values, dtype=dtype)

SIZES = [(10, 10), (50, 50), (200, 200), (1000, 1000)]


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


def best_and_median(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    print(f"kelvane {kelvane.version()} (debug build: {kelvane.is_debug_build()})")
    print(f"{'task':<28}{'size':>11}{'kelvane ms':>12}{'peer ms':>10}{'ratio':>8}  peer")
    for rows, cols in SIZES:
        a, b = random_boxes(rng, rows), random_boxes(rng, cols)
        xywh_a = np.hstack([a[:, :2], a[:, 2:] - a[:, :2]])
        xywh_b = np.hstack([b[:, :2], b[:, 2:] - b[:, :2]])
        cases = [
            ("iou_matrix", lambda: kelvane.iou_matrix(a, b), lambda: numpy_iou(a, b), "numpy"),
            ("iou_matrix (xywh)", lambda: kelvane.iou_matrix(xywh_a, xywh_b, "xywh"),
             lambda: motmetrics.distances.iou_matrix(xywh_a, xywh_b), "py-motmetrics"),
            ("match_boxes (hungarian)", lambda: kelvane.match_boxes(a, b).matches, lambda: scipy_match(a, b),
             "numpy + scipy"),
        ]
        assert kelvane.match_boxes(a, b).matches == scipy_match(a, b)
        for name, ours, peer, peer_name in cases:
            our_best, _ = best_and_median(ours, args.repeats)
            peer_best, _ = best_and_median(peer, args.repeats)
            print(f"{name:<28}{f'{rows}x{cols}':>11}{our_best * 1e3:>12.3f}{peer_best * 1e3:>10.3f}"
                  f"{peer_best / our_best:>8.2f}  {peer_name}")


if __name__ == "__main__":
    main()
