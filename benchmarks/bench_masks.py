"""Run-length masks: kelvane against pycocotools on the same masks, in one
process.

Run by hand:  python -m benchmarks.bench_masks [--quick] [--repeats N] [--seed S]
(--quick: the smaller sets and two repeats, to check that every row runs)

The masks are the objects of a 1080 x 1920 frame, ellipses and polygons of
20 to 300 pixels, in sets of 10 to 500; the second set of each pair is the
first one moved and resized a little and shuffled, with some objects of its
own, as detections are against ground truth. Each operation takes the same
masks on both sides: pycocotools' own dicts (compressed counts as bytes), and
for kelvane those dicts and `Mask` objects. Every row checks that both sides
gave the same answer before it prints the ratio (peer time / ours: above 1
means kelvane is faster).

`mask_encode` is timed on a C-order bitmap, NumPy's default, against
pycocotools given the same bitmap already in Fortran order, which is the
layout it reads; a second row lets pycocotools pay for that copy.
`mask_decode` returns nested lists of ints, so its floor is building those
lists: it is compared with `numpy.ndarray.tolist()` of the same bitmap.
"""

from __future__ import annotations

import argparse
import sys

import numpy as np
import pycocotools.mask as coco

import kelvane

try:
    from benchmarks.common import Row, compare, print_table
except ImportError:  # run as a script from the benchmarks folder
    from common import Row, compare, print_table

HEIGHT, WIDTH = 1080, 1920


# --- the scene -----------------------------------------------------------------

def _ellipse(rng, box_h, box_w):
    yy, xx = np.mgrid[:box_h, :box_w]
    cy, cx = (box_h - 1) / 2, (box_w - 1) / 2
    angle = rng.uniform(0, np.pi)
    dy, dx = yy - cy, xx - cx
    u = dx * np.cos(angle) + dy * np.sin(angle)
    v = -dx * np.sin(angle) + dy * np.cos(angle)
    return (u / (box_w / 2)) ** 2 + (v / (box_h / 2)) ** 2 <= 1.0


def _polygon(rng, box_h, box_w):
    """A star-shaped polygon of 5 to 12 corners, filled by the even-odd rule."""
    corners = rng.integers(5, 13)
    angles = np.sort(rng.uniform(0, 2 * np.pi, corners))
    radii = rng.uniform(0.4, 1.0, corners)
    ys = (box_h - 1) / 2 * (1 + radii * np.sin(angles))
    xs = (box_w - 1) / 2 * (1 + radii * np.cos(angles))
    yy, xx = np.mgrid[:box_h, :box_w]
    inside = np.zeros((box_h, box_w), dtype=bool)
    for i in range(corners):
        y0, x0, y1, x1 = ys[i], xs[i], ys[i - 1], xs[i - 1]
        if y0 == y1:
            continue
        crosses = (y0 > yy) != (y1 > yy)
        at = x0 + (yy - y0) * (x1 - x0) / (y1 - y0)
        inside ^= crosses & (xx < at)
    return inside


def _place(rng, shape, y, x):
    bitmap = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
    h = min(shape.shape[0], HEIGHT - y)
    w = min(shape.shape[1], WIDTH - x)
    bitmap[y:y + h, x:x + w] = shape[:h, :w]
    return bitmap


def _object(rng, y, x, box_h, box_w):
    draw = _ellipse if rng.random() < 0.5 else _polygon
    return _place(rng, draw(rng, box_h, box_w).astype(np.uint8), y, x)


def scene(rng, count):
    """`count` objects of one frame and, for each, a detection of it (moved
    and resized a little), shuffled, a tenth of them replaced by objects of
    their own. Returns two lists of bitmaps."""
    truth, detections = [], []
    for _ in range(count):
        box_h, box_w = (int(v) for v in rng.integers(20, 300, size=2))
        y, x = int(rng.integers(0, HEIGHT - 20)), int(rng.integers(0, WIDTH - 20))
        truth.append(_object(rng, y, x, box_h, box_w))
        if rng.random() < 0.1:
            box_h, box_w = (int(v) for v in rng.integers(20, 300, size=2))
            y, x = int(rng.integers(0, HEIGHT - 20)), int(rng.integers(0, WIDTH - 20))
        else:
            y = int(np.clip(y + rng.integers(-15, 16), 0, HEIGHT - 20))
            x = int(np.clip(x + rng.integers(-15, 16), 0, WIDTH - 20))
            box_h = int(box_h * rng.uniform(0.85, 1.15)) + 1
            box_w = int(box_w * rng.uniform(0.85, 1.15)) + 1
        detections.append(_object(rng, y, x, box_h, box_w))
    order = rng.permutation(count)
    return truth, [detections[i] for i in order]


class MaskSet:
    """One set of masks in the three forms the comparison hands out."""

    def __init__(self, bitmaps):
        self.dicts = [coco.encode(np.asfortranarray(b)) for b in bitmaps]
        self.masks = [kelvane.mask_encode(b) for b in bitmaps]
        for ours, theirs in zip(self.masks, self.dicts):
            assert ours.to_coco() == theirs["counts"].decode(), "encode disagrees with pycocotools"


# --- the rows ----------------------------------------------------------------

def _same_matrix(ours, theirs):
    return ours == np.asarray(theirs).reshape(len(ours), -1).tolist()


def coco_area(dicts):
    """pycocotools' area of a list of masks. Under NumPy 2 its `area` fails
    for lists of more than 255 masks (it sizes a uint8 array by the count),
    so longer lists are given in pieces of 255."""
    return np.concatenate([coco.area(dicts[i:i + 255]) for i in range(0, len(dicts), 255)])


def _same_floats(ours, theirs):
    return list(ours) == np.asarray(theirs, dtype=np.float64).tolist()


def _same_boxes(ours, theirs):
    return [list(box) for box in ours] == np.asarray(theirs).tolist()


def _same_mask(ours, theirs):
    return ours.to_coco() == theirs["counts"].decode() and list(ours.size) == list(theirs["size"])


def iou_rows(rng, repeats, quick):
    rows = []
    for count in (10, 100) if quick else (10, 100, 500):
        a, b = (MaskSet(bitmaps) for bitmaps in scene(rng, count))
        crowd = [bool(flag) for flag in rng.random(count) < 0.2]
        no_crowd = [0] * count
        shape = f"{count} x {count}"
        rows.append(compare(f"mask_iou_matrix {shape}, Mask objects", "pycocotools iou",
                            lambda: kelvane.mask_iou_matrix(a.masks, b.masks),
                            lambda: coco.iou(a.dicts, b.dicts, no_crowd), _same_matrix, repeats))
        rows.append(compare(f"mask_iou_matrix {shape}, dicts", "pycocotools iou",
                            lambda: kelvane.mask_iou_matrix(a.dicts, b.dicts),
                            lambda: coco.iou(a.dicts, b.dicts, no_crowd), _same_matrix, repeats))
        rows.append(compare(f"mask_iou_matrix {shape}, crowd flags", "pycocotools iou",
                            lambda: kelvane.mask_iou_matrix(a.masks, b.masks, crowd),
                            lambda: coco.iou(a.dicts, b.dicts, [int(f) for f in crowd]), _same_matrix, repeats))
        rows.append(compare(f"match_masks {shape}, Mask objects", "pycocotools iou only",
                            lambda: kelvane.match_masks(a.masks, b.masks).scores,
                            lambda: coco.iou(a.dicts, b.dicts, no_crowd),
                            lambda ours, theirs: all(score in np.asarray(theirs) for score in ours), repeats))
    return rows


def encode_rows(rng, repeats, quick):
    rows = []
    for count in (1, 10) if quick else (1, 10, 100):
        frame = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
        for bitmap in scene(rng, count)[0]:
            frame |= bitmap
        fortran = np.asfortranarray(frame)
        rows.append(compare(f"mask_encode 1080 x 1920, {count} blobs", "pycocotools, Fortran",
                            lambda: kelvane.mask_encode(frame), lambda: coco.encode(fortran), _same_mask, repeats))
        rows.append(compare(f"mask_encode 1080 x 1920, {count} blobs, F order", "pycocotools, Fortran",
                            lambda: kelvane.mask_encode(fortran), lambda: coco.encode(fortran), _same_mask, repeats))
        rows.append(compare(f"mask_encode 1080 x 1920, {count} blobs", "pycocotools + asfortran",
                            lambda: kelvane.mask_encode(frame), lambda: coco.encode(np.asfortranarray(frame)),
                            _same_mask, repeats))
    return rows


def merge_rows(rng, repeats, quick):
    rows = []
    for count in (10, 50) if quick else (10, 50, 100):
        masks = MaskSet(scene(rng, count)[0])
        for intersect in (False, True):
            name = "intersection" if intersect else "union"
            rows.append(compare(f"mask_merge {name} of {count}, Mask objects", "pycocotools merge",
                                lambda: kelvane.mask_merge(masks.masks, intersect),
                                lambda: coco.merge(masks.dicts, int(intersect)), _same_mask, repeats))
            rows.append(compare(f"mask_merge {name} of {count}, dicts", "pycocotools merge",
                                lambda: kelvane.mask_merge(masks.dicts, intersect),
                                lambda: coco.merge(masks.dicts, int(intersect)), _same_mask, repeats))
    return rows


def per_mask_rows(rng, repeats, quick):
    rows = []
    half = 100 if quick else 500
    masks = MaskSet(scene(rng, half)[0] + scene(rng, half)[0])
    dicts, objects = masks.dicts[:half], masks.masks[:half]
    area, bbox = kelvane.mask_area, kelvane.mask_to_bbox
    rows.append(compare(f"mask_area of {half}, dicts", "pycocotools area", lambda: [area(d) for d in dicts],
                        lambda: coco_area(dicts), _same_floats, repeats))
    rows.append(compare(f"mask_area of {half}, Mask objects", "pycocotools area", lambda: [area(m) for m in objects],
                        lambda: coco_area(dicts), _same_floats, repeats))
    rows.append(compare(f"mask_to_bbox of {2 * half}, dicts", "pycocotools toBbox",
                        lambda: [bbox(d, "xywh") for d in masks.dicts], lambda: coco.toBbox(masks.dicts),
                        _same_boxes, repeats))
    rows.append(compare(f"mask_to_bbox of {2 * half}, Mask objects", "pycocotools toBbox",
                        lambda: [bbox(m, "xywh") for m in masks.masks], lambda: coco.toBbox(masks.dicts),
                        _same_boxes, repeats))
    pairs = list(zip(masks.masks[:half], masks.masks[half:]))
    dict_pairs = list(zip(masks.dicts[:half], masks.dicts[half:]))
    rows.append(compare(f"mask_iou of {half} pairs, Mask objects", "pycocotools iou",
                        lambda: [kelvane.mask_iou(x, y) for x, y in pairs],
                        lambda: [coco.iou([x], [y], [0])[0][0] for x, y in dict_pairs], _same_floats, repeats))
    rows.append(compare(f"mask_iou of {half} pairs, dicts", "pycocotools iou",
                        lambda: [kelvane.mask_iou(x, y) for x, y in dict_pairs],
                        lambda: [coco.iou([x], [y], [0])[0][0] for x, y in dict_pairs], _same_floats, repeats))
    return rows


def decode_rows(rng, repeats, quick):
    rows = []
    for count in (1,) if quick else (1, 100):
        frame = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
        for bitmap in scene(rng, count)[0]:
            frame |= bitmap
        mask = kelvane.mask_encode(frame)
        as_dict = coco.encode(np.asfortranarray(frame))
        rows.append(compare(f"mask_decode 1080 x 1920, {count} blobs", "ndarray.tolist",
                            lambda: kelvane.mask_decode(mask), lambda: frame.tolist(),
                            lambda ours, theirs: ours == theirs, repeats))
        rows.append(compare(f"mask_decode 1080 x 1920, {count} blobs, dict", "pycocotools decode",
                            lambda: kelvane.mask_decode(as_dict), lambda: coco.decode(as_dict).tolist(),
                            lambda ours, theirs: ours == theirs, repeats))
    return rows


SECTIONS = [
    ("IoU matrices and matching", iou_rows),
    ("encode", encode_rows),
    ("merge", merge_rows),
    ("area, bounding box and IoU mask by mask", per_mask_rows),
    ("decode", decode_rows),
]


def main(argv: list[str] | None = None) -> int:
    """Prints every table; 0 when both sides agreed on every row, else 1."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the smaller sets and fewer repeats")
    parser.add_argument("--repeats", type=int, default=None, help="runs per job, best taken (default 7, quick 2)")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    repeats = args.repeats if args.repeats is not None else 2 if args.quick else 7
    print(f"kelvane {kelvane.version()} (debug build: {kelvane.is_debug_build()})")
    everything: list[Row] = []
    for title, section in SECTIONS:
        rows = section(np.random.default_rng(args.seed), repeats, args.quick)
        print_table(title, rows)
        everything += rows
    return 1 if any(row.failed for row in everything) else 0


if __name__ == "__main__":
    sys.exit(main())
