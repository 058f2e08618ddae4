"""Arrays whose memory belongs to an object the module can neither watch nor
hold are read from a private copy of the bytes their elements touch. The
copy must be read exactly as the array would be: through its strides
(negative, transposed, overlapping), at misaligned addresses, in either box
format, and with the same shape errors."""

import ctypes

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided, sliding_window_view

import kelvane

RNG = np.random.default_rng(20)


def corner_boxes(n, width=4):
    boxes = RNG.uniform(0.0, 10.0, (n, width))
    boxes[:, 2:4] += boxes[:, 0:2] + 0.5
    return boxes


def over_ctypes(values, offset):
    """`values` in a ctypes buffer, `offset` bytes in (misaligned unless 0 mod 8)."""
    buffer = (ctypes.c_char * (values.nbytes + offset))()
    array = np.ndarray(values.shape, dtype=values.dtype, buffer=buffer, offset=offset)
    array[...] = values
    return array


BOXES = corner_boxes(40)
BOXES_3D = np.abs(corner_boxes(25, 7)) + 0.1
BITMAP = (RNG.random((37, 53)) < 0.4).astype(np.uint8)

# name: a function of a C-contiguous array giving a view over other memory.
LAYOUTS = {
    "as_strided, same layout": lambda a: as_strided(a, a.shape, a.strides),
    "as_strided, rows reversed": lambda a: as_strided(a[::-1], a.shape, a[::-1].strides),
    "as_strided, both axes reversed": lambda a: as_strided(a[::-1, ::-1], a.shape, a[::-1, ::-1].strides),
    "as_strided, every other row": lambda a: as_strided(a, (a.shape[0] // 2, a.shape[1]), (2 * a.strides[0], a.strides[1])),
    "as_strided over a transposed copy": lambda a: as_strided(
        np.ascontiguousarray(a.T), a.shape, (a.itemsize, a.shape[0] * a.itemsize)
    ),
    "sliding_window_view rows": lambda a: sliding_window_view(a.ravel(), a.shape[1])[:: a.shape[1]],
    "sliding_window_view, overlapping rows": lambda a: sliding_window_view(a.ravel(), a.shape[1])[:: max(1, a.shape[1] // 2)],
    "ctypes, aligned": lambda a: over_ctypes(a, 0),
    "ctypes, misaligned by 3": lambda a: over_ctypes(a, 3),
    "ctypes, misaligned and reversed": lambda a: over_ctypes(a, 5)[::-1],
}


@pytest.mark.parametrize("box_format", ["xyxy", "xywh"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_box_sets_read_from_a_copy_equal_the_same_values_as_a_plain_array(layout, box_format):
    view = LAYOUTS[layout](BOXES)
    plain = np.array(view)
    other = corner_boxes(17)
    assert kelvane.iou_matrix(view, other, box_format=box_format) == kelvane.iou_matrix(plain, other, box_format=box_format)
    assert kelvane.iou_matrix(other, view, box_format=box_format) == kelvane.iou_matrix(other, plain, box_format=box_format)
    copied, expected = kelvane.match_boxes(other, view, box_format=box_format), kelvane.match_boxes(other, plain, box_format=box_format)
    assert (copied.matches, copied.scores) == (expected.matches, expected.scores)
    gt_ids, pred_ids = [list(range(len(plain)))], [list(range(len(other)))]
    scores = [
        kelvane.evaluate(gt_ids, [boxes], pred_ids, [other], iou_threshold=0.1, box_format=box_format)
        for boxes in (view, plain)
    ]
    assert [(s.clear.num_matches, s.clear.motp, s.identity.idtp, s.hota.hota) for s in scores] == 2 * [
        (scores[1].clear.num_matches, scores[1].clear.motp, scores[1].identity.idtp, scores[1].hota.hota)
    ]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_3d_box_sets_read_from_a_copy_equal_the_same_values_as_a_plain_array(layout):
    view = LAYOUTS[layout](BOXES_3D)
    plain = np.array(view)
    assert kelvane.iou_3d_matrix(view, BOXES_3D) == kelvane.iou_3d_matrix(plain, BOXES_3D)
    assert kelvane.iou_3d_matrix(BOXES_3D, view) == kelvane.iou_3d_matrix(BOXES_3D, plain)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_bitmaps_read_from_a_copy_encode_as_the_same_values(layout):
    view = LAYOUTS[layout](BITMAP)
    assert kelvane.mask_encode(view).counts == kelvane.mask_encode(np.array(view)).counts


def test_a_copied_array_keeps_the_shape_errors_and_empty_sets():
    wide = as_strided(BOXES, (3, 5), (BOXES.strides[0], 8))
    with pytest.raises(ValueError, match=r"^boxes array must have shape \(N, 4\), got \[3, 5\]$"):
        kelvane.iou_matrix(wide, BOXES)
    empty = as_strided(BOXES, (0, 4), BOXES.strides)
    assert kelvane.iou_matrix(empty, BOXES) == []
    assert kelvane.iou_matrix(BOXES[:2], empty) == [[], []]
    assert kelvane.mask_encode(as_strided(BITMAP, (0, 5), BITMAP.strides)).size == (0, 5)
