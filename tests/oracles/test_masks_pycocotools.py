"""The mask functions against pycocotools, bit for bit, on random bitmaps and
random run lengths.

pycocotools is called as a black box. Where the two agree by construction
the results must be identical: the compressed counts text (both ways), the
dense pixels, the area, IoU with and without crowd regions (the same double
quotient of the same pixel counts), merge and the bounding box.

Where the formulas differ, the comparison is limited to inputs on which they
agree, and the difference is pinned down in `test_where_pycocotools_differs`:
pycocotools' IoU and merge walks do not treat zero-length runs inside the
counts as runs, its toBbox counts zero-length foreground runs as pixels, and
its merge of masks of different sizes yields an empty mask where we raise.
Masks that come out of encode (or a merge of such) hold maximal runs only
and take every path alike.
"""


import random

import numpy as np
import pycocotools.mask as coco
import pytest

import kelvane
from kelvane import Mask
from masks_helpers import frame_objects, random_bitmap, random_counts

# pycocotools' decode asks NumPy 2 for a copy in a way NumPy now warns about.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def coco_encode(bitmap):
    return coco.encode(np.asfortranarray((bitmap != 0).astype(np.uint8)))


def text_of(coco_rle):
    return coco_rle["counts"].decode("ascii")


@pytest.fixture
def rng():
    return np.random.default_rng(2024)


def sizes(rng, count, largest=40):
    for _ in range(count):
        yield int(rng.integers(1, largest)), int(rng.integers(1, largest))


def test_encode_decode_area_and_bbox_of_random_bitmaps(rng):
    for h, w in list(sizes(rng, 1000)) + [(0, 4), (4, 0), (0, 0), (1, 1)]:
        bitmap = random_bitmap(rng, h, w)
        theirs = coco_encode(bitmap)
        ours = kelvane.mask_encode(bitmap)
        assert ours.size == tuple(theirs["size"])
        assert ours.to_coco() == text_of(theirs)
        assert kelvane.mask_area(ours) == int(coco.area(theirs))
        assert kelvane.mask_decode(ours) == coco.decode(theirs).tolist()
        assert kelvane.mask_to_bbox(ours, "xywh") == tuple(coco.toBbox(theirs).tolist())
        # their dict, with its compressed bytes, is a mask argument as it stands
        assert kelvane.mask_to_bbox(theirs, "xywh") == tuple(coco.toBbox(theirs).tolist())
        assert Mask.from_coco(theirs["size"], theirs["counts"]).counts == ours.counts


def test_counts_text_of_random_run_lengths(rng):
    # frPyObjects writes pycocotools' text of an uncompressed RLE as given,
    # zero-length runs included. Fed texts with groups of six or seven
    # characters (values of 2**24 and more) it corrupts its heap and aborts
    # the process after a while, so the large runs stay below 2**24 here; the
    # longer groups are covered by the worked examples and the round trips of
    # tests/test_mask.py.
    runs = random.Random(int(rng.integers(2**32)))
    for trial in range(1500):
        if trial % 5 == 0:
            counts = [int(v) for v in rng.integers(0, 2**24, size=rng.integers(0, 10))]
        else:
            counts = random_counts(runs, int(rng.integers(0, 400)), zero_runs=trial % 2 == 0, longest=[2, 29, 299])
        size = [1, sum(counts)]
        theirs = coco.frPyObjects({"size": size, "counts": counts}, *size)
        assert Mask(size, counts).to_coco() == text_of(theirs)
        assert Mask.from_coco(size, theirs["counts"]).counts == counts
        if size[1] <= 400:
            assert kelvane.mask_decode(Mask(size, counts)) == coco.decode(theirs).tolist()


def test_iou_with_and_without_crowd_regions(rng):
    for h, w in sizes(rng, 300, largest=25):
        a = [random_bitmap(rng, h, w) for _ in range(rng.integers(1, 5))]
        b = [random_bitmap(rng, h, w) for _ in range(rng.integers(1, 5))]
        crowd = [bool(f) for f in rng.random(len(b)) < 0.5]
        ours_a = [kelvane.mask_encode(x) for x in a]
        ours_b = [kelvane.mask_encode(x) for x in b]
        theirs_a = [coco_encode(x) for x in a]
        theirs_b = [coco_encode(x) for x in b]
        expected = coco.iou(theirs_a, theirs_b, [int(f) for f in crowd])
        assert kelvane.mask_iou_matrix(ours_a, ours_b, is_crowd=crowd) == np.asarray(expected).tolist()
        plain = np.asarray(coco.iou(theirs_a, theirs_b, [0] * len(b))).tolist()
        assert kelvane.mask_iou_matrix(theirs_a, theirs_b) == plain
        for i, x in enumerate(ours_a):
            for j, y in enumerate(ours_b):
                assert kelvane.mask_iou(x, y, is_crowd=crowd[j]) == expected[i][j]


def test_iou_matrix_of_the_objects_of_a_frame(rng):
    # Many small objects, most pairs apart: the pairs both sides skip by
    # their boxes and the ones they walk give the same matrix.
    runs = random.Random(int(rng.integers(2**32)))
    for _ in range(20):
        h, w = runs.randint(20, 120), runs.randint(20, 160)
        a = [Mask((h, w), counts) for counts in frame_objects(runs, h, w, runs.randint(1, 30))]
        b = [Mask((h, w), counts) for counts in frame_objects(runs, h, w, runs.randint(1, 30))]
        theirs_a = [{"size": [h, w], "counts": m.to_coco().encode()} for m in a]
        theirs_b = [{"size": [h, w], "counts": m.to_coco().encode()} for m in b]
        crowd = [runs.random() < 0.3 for _ in b]
        expected = np.asarray(coco.iou(theirs_a, theirs_b, [int(f) for f in crowd])).reshape(len(a), len(b))
        assert kelvane.mask_iou_matrix(a, b, crowd) == expected.tolist()
        assert kelvane.mask_iou_matrix(theirs_a, theirs_b, crowd) == expected.tolist()


def test_match_masks_scores_are_their_ious(rng):
    for h, w in sizes(rng, 30, largest=20):
        a = [coco_encode(random_bitmap(rng, h, w)) for _ in range(rng.integers(0, 5))]
        b = [coco_encode(random_bitmap(rng, h, w)) for _ in range(rng.integers(0, 5))]
        if not a or not b:
            continue
        matrix = np.asarray(coco.iou(a, b, [0] * len(b)))
        for method in ("hungarian", "greedy"):
            m = kelvane.match_masks(a, b, 0.3, method)
            assert m.scores == [matrix[i, j] for i, j in m.matches]
            assert all(score >= 0.3 for score in m.scores)


@pytest.mark.parametrize("intersect", [False, True])
def test_merge(rng, intersect):
    for h, w in sizes(rng, 400, largest=30):
        bitmaps = [random_bitmap(rng, h, w) for _ in range(rng.integers(1, 5))]
        theirs = coco.merge([coco_encode(x) for x in bitmaps], intersect=int(intersect))
        ours = kelvane.mask_merge([kelvane.mask_encode(x) for x in bitmaps], intersect)
        assert ours.to_coco() == text_of(theirs)
        assert ours.size == tuple(theirs["size"])


def test_where_pycocotools_differs():
    """The cases the module docstring names: we follow the runs as given."""
    interior_zeros = Mask((1, 5), [1, 1, 0, 0, 2, 1])  # pixels 0 1 0 0 1
    one_pixel = Mask((1, 5), [1, 1, 0, 0, 3])  # pixels 0 1 0 0 0
    assert kelvane.mask_iou(interior_zeros, one_pixel) == 0.5
    assert kelvane.mask_merge([Mask((1, 5), [0, 2, 0, 3]), Mask((1, 5), [2, 0, 3])]).counts == [0, 5]
    assert kelvane.mask_to_bbox(Mask((4, 4), [3, 0, 13])) == (0.0, 0.0, 0.0, 0.0)
    with pytest.raises(ValueError, match=r"^mask size mismatch: \(2, 3\) vs \(3, 2\)$"):
        kelvane.mask_merge([Mask((2, 3), [6]), Mask((3, 2), [6])])
