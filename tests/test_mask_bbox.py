"""mask_to_bbox: the box of the foreground from the runs, checked against the
pixels, and the late test of box_format."""

import inspect
import random

import numpy as np
import pytest

import kelvane
from kelvane import Mask
from masks_helpers import reference_box


@pytest.mark.parametrize(
    ("size", "counts", "xyxy", "xywh"),
    [
        ((4, 5), [9, 1, 10], (2.0, 1.0, 3.0, 2.0), (2.0, 1.0, 1.0, 1.0)),
        ((3, 4), [2, 3, 7], (0.0, 0.0, 2.0, 3.0), (0.0, 0.0, 2.0, 3.0)),
        ((4, 4), [5, 2, 6, 1, 2], (1.0, 1.0, 4.0, 3.0), (1.0, 1.0, 3.0, 2.0)),
        ((2, 3), [0, 6], (0.0, 0.0, 3.0, 2.0), (0.0, 0.0, 3.0, 2.0)),
        ((4, 4), [3, 0, 13], (0.0,) * 4, (0.0,) * 4),
        ((4, 4), [16], (0.0,) * 4, (0.0,) * 4),
        ((0, 5), [0], (0.0,) * 4, (0.0,) * 4),
        ((3, 0), [], (0.0,) * 4, (0.0,) * 4),
        ((1, 2**33), [2**32 - 1, 0, 2**32 - 1, 1, 1], (2.0**33 - 2, 0.0, 2.0**33 - 1, 1.0), (2.0**33 - 2, 0.0, 1.0, 1.0)),
    ],
)
def test_cases(size, counts, xyxy, xywh):
    m = Mask(size, counts)
    assert kelvane.mask_to_bbox(m) == xyxy
    assert kelvane.mask_to_bbox(m, "xyxy") == xyxy
    assert kelvane.mask_to_bbox({"size": size, "counts": counts}, box_format="xywh") == xywh
    assert all(type(v) is float for v in kelvane.mask_to_bbox(m))


def test_random_masks():
    rng = random.Random(6)
    for _ in range(1000):
        h, w = rng.randint(1, 7), rng.randint(1, 7)
        counts, left = [], h * w
        while left:
            run = min(left, rng.randint(0, 6))
            counts.append(run)
            left -= run
        box = kelvane.mask_to_bbox(Mask((h, w), counts))
        assert box == reference_box(h, w, counts)
        # a dict is measured while its counts are read, text or list
        assert kelvane.mask_to_bbox({"size": (h, w), "counts": Mask((h, w), counts).to_coco()}) == box
        assert kelvane.mask_to_bbox({"size": (h, w), "counts": counts}) == box
        x0, y0, x1, y1 = box
        assert kelvane.mask_to_bbox(Mask((h, w), counts), "xywh") == (x0, y0, x1 - x0, y1 - y0)
        # where no counted run leaves its column, the box is that of the pixels
        starts = [sum(counts[:i]) for i in range(len(counts))]
        in_one_column = all(
            start // h == (start + run - 1) // h for i, (start, run) in enumerate(zip(starts, counts)) if i % 2 and run
        )
        flat = np.array([i % 2 for i, run in enumerate(counts) for _ in range(run)], dtype=np.uint8)
        ys, xs = np.nonzero(flat.reshape(w, h).T)
        if in_one_column and len(xs):
            assert box == (float(xs.min()), float(ys.min()), float(xs.max() + 1), float(ys.max() + 1))


@pytest.mark.parametrize("box_format", ["XYXY", "", "xyxy ", " xywh", "xy\txy"])
def test_unknown_format_is_tested_after_the_mask(box_format, assert_no_note):
    quoted = '"' + box_format.replace("\t", "\\t") + '"'
    with pytest.raises(ValueError) as raised:
        kelvane.mask_to_bbox(Mask((1, 1), [1]), box_format)
    assert str(raised.value) == f'unknown box_format {quoted}, expected "xyxy" or "xywh"'
    assert_no_note(raised.value)
    # with a mask that cannot be read, the mask's error wins
    with pytest.raises(KeyError):
        kelvane.mask_to_bbox({"size": (1, 1)}, box_format)


def test_format_that_is_no_text_fails_before_the_mask(assert_note):
    with pytest.raises(TypeError) as raised:
        kelvane.mask_to_bbox({}, None)
    assert str(raised.value) == "'None' is not an instance of 'str'"
    assert_note(raised.value, "box_format")


def test_signature_and_docstring():
    assert str(inspect.signature(kelvane.mask_to_bbox)) == "(mask, box_format='xyxy')"
    assert kelvane.mask_to_bbox.__doc__.startswith(
        "Bounding box of a mask's foreground pixels, or `(0, 0, 0, 0)` if it has\nnone."
    )
    with pytest.raises(TypeError, match=r"^mask_to_bbox\(\) takes from 1 to 2 positional arguments but 3 were given$"):
        kelvane.mask_to_bbox(Mask((1, 1), [1]), "xyxy", 1)
