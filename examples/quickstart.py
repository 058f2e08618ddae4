"""A first look at kelvane: IoU of two boxes and a pairwise IoU matrix.

Run it with `python examples/quickstart.py` after `pip install .`.
"""

import numpy as np

import kelvane

print(f"kelvane {kelvane.version()} (debug build: {kelvane.is_debug_build()})")

# Two boxes as (x1, y1, x2, y2), the default box format.
print("iou, xyxy:", kelvane.iou((0, 0, 10, 10), (5, 5, 15, 15)))

# The same two boxes as (x, y, width, height).
print("iou, xywh:", kelvane.iou((0, 0, 10, 10), (5, 5, 10, 10), box_format="xywh"))

# Ground truth and detections of one frame: one row of IoUs per ground-truth box.
ground_truth = [(0, 0, 10, 10), (20, 20, 30, 30)]
detections = np.array(
    [
        [1.0, 1.0, 11.0, 11.0],
        [50.0, 50.0, 60.0, 60.0],
        [20.0, 22.0, 30.0, 32.0],
    ]
)
for gt_box, row in zip(ground_truth, kelvane.iou_matrix(ground_truth, detections)):
    print("iou_matrix row for", gt_box, "->", [round(value, 4) for value in row])
