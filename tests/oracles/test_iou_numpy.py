"""iou_matrix against a plain NumPy evaluation of the same formula, bit for bit,
on random boxes (NaN, infinities, negative, inverted and empty boxes among
them) given in every memory layout the box-set conversion distinguishes."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import kelvane


def reference_iou(a, b):
    """The formula over all pairs. fmax/fmin skip a NaN operand like maxNum and
    minNum; the clamp max(x, 0) is written so that it gives +0.0 for -0.0."""
    a = a[:, None, :]
    b = b[None, :, :]

    def clamp(x):
        return np.where(x > 0, x, 0.0)

    with np.errstate(all="ignore"):
        area_a = clamp(a[..., 2] - a[..., 0]) * clamp(a[..., 3] - a[..., 1])
        area_b = clamp(b[..., 2] - b[..., 0]) * clamp(b[..., 3] - b[..., 1])
        iw = clamp(np.fmin(a[..., 2], b[..., 2]) - np.fmax(a[..., 0], b[..., 0]))
        ih = clamp(np.fmin(a[..., 3], b[..., 3]) - np.fmax(a[..., 1], b[..., 1]))
        inter = iw * ih
        union = (area_a + area_b) - inter
        return np.where(union <= 0, 0.0, inter / union)


def assert_bits_equal(result, expected):
    result = np.asarray(result, dtype=np.float64).reshape(expected.shape)
    both_nan = np.isnan(result) & np.isnan(expected)
    same_bits = result.view(np.uint64) == expected.view(np.uint64)
    assert np.all(both_nan | same_bits)


def random_boxes(rng, count):
    corners = rng.uniform(-10, 10, size=(count, 2))
    sizes = rng.uniform(0, 10, size=(count, 2))
    boxes = np.hstack([corners, corners + sizes])
    kinds = rng.integers(0, 12, size=count)
    boxes[kinds == 0] = boxes[kinds == 0][:, [2, 3, 0, 1]]  # inverted
    boxes[kinds == 1, 2] = boxes[kinds == 1, 0]  # zero width
    boxes[kinds == 2, rng.integers(0, 4)] = np.nan
    boxes[kinds == 3, 2] = np.inf
    boxes[kinds == 4, 1] = -np.inf
    boxes[kinds == 5] = np.round(boxes[kinds == 5])  # ties and touching edges
    boxes[kinds == 6] *= -1.0
    boxes[kinds == 7] = 0.0
    return boxes


def layouts(boxes):
    """The same boxes as arrays that are read in place, through strides, or
    copied row by row from another element type."""
    n = len(boxes)
    wide = np.zeros((n, 9))
    wide[:, 2:6] = boxes
    stepped = np.zeros((2 * n, 4))
    stepped[::2] = boxes
    transposed = np.ascontiguousarray(boxes.T).T
    reversed_rows = np.ascontiguousarray(boxes[::-1])[::-1]
    raw = np.zeros(n * 32 + 1, dtype=np.uint8)
    misaligned = np.frombuffer(raw.data, dtype=np.float64, count=n * 4, offset=1).reshape(n, 4)
    misaligned_writable = np.ndarray((n, 4), dtype=np.float64, buffer=raw, offset=1)
    misaligned_writable[...] = boxes
    odd_strides = np.ndarray((n, 4), dtype=np.float64, buffer=np.zeros(n * 44 + 8, dtype=np.uint8),
                             strides=(44, 9))
    odd_strides[...] = boxes
    return {
        "contiguous": np.ascontiguousarray(boxes),
        "fortran": np.asfortranarray(boxes),
        "transposed": transposed,
        "reversed": reversed_rows,
        "sliced": stepped[::2],
        "columns_of_wider": wide[:, 2:6],
        "list": boxes.tolist(),
        "tuple_rows": tuple(map(tuple, boxes.tolist())),
        "misaligned": misaligned,
        "odd_strides": odd_strides,
    }


@pytest.mark.parametrize("seed", range(6))
def test_every_layout_gives_the_reference_bits(seed):
    rng = np.random.default_rng(seed)
    a = random_boxes(rng, 37)
    b = random_boxes(rng, 23)
    expected = reference_iou(a, b)
    for name_a, layout_a in layouts(a).items():
        for name_b, layout_b in layouts(b).items():
            assert_bits_equal(kelvane.iou_matrix(layout_a, layout_b), expected), (name_a, name_b)


def test_one_row_cut_from_a_wider_array():
    wide = np.arange(16, dtype=np.float64).reshape(2, 8)
    wide[1, :4] = [0, 0, 2, 2]
    row = wide[1:2, :4]
    assert row.strides == (64, 8)
    assert kelvane.iou_matrix(row, [[1, 1, 2, 2]]) == [[0.25]]


@pytest.mark.parametrize("dtype", [np.float32, np.int32, np.int64, np.uint8, np.float16])
def test_other_element_types_are_converted_row_by_row(dtype):
    rng = np.random.default_rng(5)
    # Small integers are exact in every one of these element types.
    typed = rng.integers(0, 20, size=(20, 4)).astype(dtype)
    expected = reference_iou(typed.astype(np.float64), typed.astype(np.float64))
    assert_bits_equal(kelvane.iou_matrix(typed, typed), expected)


def test_float32_values_are_widened_exactly():
    boxes = np.array([[0.1, 0.2, 1.3, 1.7], [0.5, 0.5, 2.1, 2.9]], dtype=np.float32)
    wide = boxes.astype(np.float64)
    assert_bits_equal(kelvane.iou_matrix(boxes, boxes), reference_iou(wide, wide))


def test_xywh_on_every_layout():
    rng = np.random.default_rng(9)
    a = random_boxes(rng, 15)
    b = random_boxes(rng, 12)
    with np.errstate(all="ignore"):
        a_xyxy = np.hstack([a[:, :2], a[:, :2] + a[:, 2:]])
        b_xyxy = np.hstack([b[:, :2], b[:, :2] + b[:, 2:]])
    expected = reference_iou(a_xyxy, b_xyxy)
    for layout_a in layouts(a).values():
        for layout_b in layouts(b).values():
            assert_bits_equal(kelvane.iou_matrix(layout_a, layout_b, "xywh"), expected)


special = st.sampled_from([0.0, -0.0, 1.0, -1.0, np.nan, np.inf, -np.inf, 1e308, -1e308, 5e-324])
coordinate = st.one_of(st.floats(allow_nan=True, allow_infinity=True, width=64), special,
                       st.integers(-4, 4).map(float))


@settings(max_examples=300, deadline=None)
@given(
    hnp.arrays(np.float64, st.tuples(st.integers(0, 6), st.just(4)), elements=coordinate),
    hnp.arrays(np.float64, st.tuples(st.integers(0, 6), st.just(4)), elements=coordinate),
)
def test_arbitrary_coordinates(a, b):
    expected = reference_iou(a, b)
    assert_bits_equal(kelvane.iou_matrix(a, b), expected)
    assert_bits_equal(kelvane.iou_matrix(a.tolist(), b.tolist()), expected)
    for i in range(len(a)):
        for j in range(len(b)):
            assert_bits_equal(kelvane.iou(a[i], b[j]), expected[i, j])
