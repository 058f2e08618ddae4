"""2D box IoU: the formula's values on ordinary and degenerate boxes."""

import math

import numpy as np
import pytest

import kelvane

INF = float("inf")
NAN = float("nan")


@pytest.mark.parametrize(
    ("a", "b", "expected"),
    [
        ([0, 0, 2, 2], [0, 0, 2, 2], 1.0),
        ([0, 0, 1, 1], [1, 0, 2, 1], 0.0),  # touching along an edge
        ([0, 0, 1, 1], [5, 5, 6, 6], 0.0),
        ([0, 0, 0, 0], [0, 0, 0, 0], 0.0),  # union 0 gives +0.0, not NaN
        ([1, 1, 1, 5], [1, 1, 1, 5], 0.0),
        ([2, 2, 0, 0], [0, 0, 2, 2], 0.0),  # inverted: area 0
        ([2, 2, 0, 0], [2, 2, 0, 0], 0.0),
        ([0, 0, 2, 2], [1, 1, 3, 3], 1 / 7),
        ([NAN, 0, 10, 10], [0, 0, 20, 20], 0.3333333333333333),
        ([0, 0, INF, 1], [0, 0, 1, 1], 0.0),
        ([-3, -3, -1, -1], [-2, -2, 0, 0], 1 / 7),
        ([0, 0, 1e308, 1e308], [0, 0, 1e308, 1e308], NAN),  # the area overflows
    ],
)
def test_iou_values(a, b, expected):
    result = kelvane.iou(a, b)
    if math.isnan(expected):
        assert math.isnan(result)
    else:
        assert result == expected
        assert math.copysign(1.0, result) == 1.0  # never -0.0
    assert kelvane.iou(b, a) == result or math.isnan(result)


def test_infinite_box_against_itself_is_nan():
    assert math.isnan(kelvane.iou([0, 0, INF, 1], [0, 0, INF, 1]))


def test_xywh():
    assert kelvane.iou([0, 0, 2, 2], [1, 1, 2, 2], "xywh") == 0.14285714285714285
    assert kelvane.iou([0, 0, 2, 2], [1, 1, 2, 2], box_format="xyxy") == 0.25


def test_equal_boxes_of_positive_area_give_exactly_one():
    rng = np.random.default_rng(3)
    for _ in range(200):
        x1, y1 = rng.normal(size=2) * 100
        w, h = rng.uniform(1e-6, 1e6, size=2)
        box = [x1, y1, x1 + w, y1 + h]
        assert kelvane.iou(box, box) == 1.0


def test_iou_and_iou_matrix_agree_bit_for_bit():
    rng = np.random.default_rng(11)
    boxes = rng.uniform(-5, 5, size=(40, 4))
    boxes[::7, 2] = NAN
    boxes[::11, 0] = -INF
    matrix = kelvane.iou_matrix(boxes, boxes[::-1])
    for i, a in enumerate(boxes):
        for j, b in enumerate(boxes[::-1]):
            single = kelvane.iou(list(a), list(b))
            assert np.float64(single).tobytes() == np.float64(matrix[i][j]).tobytes()


def test_iou_matrix_shape():
    a = [[0, 0, 1, 1], [0, 0, 2, 2], [1, 1, 2, 2]]
    b = [[0, 0, 1, 1], [0, 0, 2, 2]]
    assert kelvane.iou_matrix(a, b) == [[1.0, 0.25], [0.25, 1.0], [0.0, 0.25]]
