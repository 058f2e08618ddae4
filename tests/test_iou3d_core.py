"""Oriented 3D box IoU in the C++ core, driven through the ctypes shim.

Three oracles: a table of cases with known values, shapely's polygon
intersection for ordinary boxes, and a step-by-step Python transcription of
the arithmetic for bit-exact agreement on odd inputs (NaN, infinities,
zero and negative extents), where the grouping of every operation decides
the result.
"""

import ctypes
import math
import random
import struct

import pytest
import shapely
import shapely.affinity

NAN = math.nan
INF = math.inf
CUBE = [0.0, 0.0, 0.0, 2.0, 2.0, 2.0, 0.0]
SLAB = [0.0, 0.0, 0.0, 4.0, 2.0, 1.0, 0.0]
FAR_FLAT = [1.4e154, 0.0, 1.4e154, 1e140, 1e140, 1e-200, 0.0]


def _with(box, **changes):
    names = ("x", "y", "z", "l", "w", "h", "yaw")
    out = list(box)
    for name, value in changes.items():
        out[names.index(name)] = value
    return out


# (id, box a, box b, expected, how): "exact" compares the bits (so +0.0 is
# told from -0.0), "close" allows a few ulps, "nan" wants NaN.
EDGE_CASES = [
    ("identical", CUBE, CUBE, 1.0, "exact"),
    ("shift-x-by-1", CUBE, _with(CUBE, x=1.0), 1.0 / 3.0, "exact"),
    ("shift-y-by-1", CUBE, _with(CUBE, y=1.0), 1.0 / 3.0, "exact"),
    ("shift-z-by-1", CUBE, _with(CUBE, z=1.0), 1.0 / 3.0, "exact"),
    ("shift-x-by-1-reversed", _with(CUBE, x=1.0), CUBE, 1.0 / 3.0, "exact"),
    ("yaw-quarter-pi-octagon", CUBE, _with(CUBE, yaw=math.pi / 4), 1.0 / math.sqrt(2.0), "close"),
    ("yaw-half-pi", CUBE, _with(CUBE, yaw=math.pi / 2), 1.0, "close"),
    ("slab-yaw-half-pi", SLAB, _with(SLAB, yaw=math.pi / 2), 1.0 / 3.0, "close"),
    ("slab-yaw-half-pi-reversed", _with(SLAB, yaw=math.pi / 2), SLAB, 1.0 / 3.0, "close"),
    ("disjoint", CUBE, _with(CUBE, x=5.0, z=-7.0), 0.0, "exact"),
    ("disjoint-vertically", CUBE, _with(CUBE, y=10.0), 0.0, "exact"),
    ("touch-face-x", CUBE, _with(CUBE, x=2.0), 0.0, "exact"),
    ("touch-face-y", CUBE, _with(CUBE, y=2.0), 0.0, "exact"),
    ("touch-face-z", CUBE, _with(CUBE, z=-2.0), 0.0, "exact"),
    ("touch-corner-edge", CUBE, _with(CUBE, x=2.0, z=2.0), 0.0, "exact"),
    ("zero-length-a", _with(CUBE, l=0.0), CUBE, 0.0, "exact"),
    ("zero-length-b", CUBE, _with(CUBE, l=0.0), 0.0, "exact"),
    ("zero-width-b", CUBE, _with(CUBE, w=0.0), 0.0, "exact"),
    ("zero-height-a", _with(CUBE, h=0.0), CUBE, 0.0, "exact"),
    ("all-zero-extents", _with(CUBE, l=0.0, w=0.0, h=0.0), _with(CUBE, l=0.0, w=0.0, h=0.0), 0.0, "exact"),
    ("nan-x-a", _with(CUBE, x=NAN), CUBE, 0.0, "exact"),
    ("nan-z-a", _with(CUBE, z=NAN), CUBE, 0.0, "exact"),
    ("nan-yaw-a", _with(CUBE, yaw=NAN), CUBE, 0.0, "exact"),
    ("nan-x-b", CUBE, _with(CUBE, x=NAN), 0.0, "exact"),
    ("nan-z-b", CUBE, _with(CUBE, z=NAN), 0.0, "exact"),
    ("nan-yaw-b", CUBE, _with(CUBE, yaw=NAN), 0.0, "exact"),
    ("nan-y-a", _with(CUBE, y=NAN), CUBE, 1.0, "exact"),
    ("nan-y-b", CUBE, _with(CUBE, y=NAN), 1.0, "exact"),
    ("nan-length-a", _with(CUBE, l=NAN), CUBE, NAN, "nan"),
    ("nan-width-a", _with(CUBE, w=NAN), CUBE, NAN, "nan"),
    ("nan-height-a", _with(CUBE, h=NAN), CUBE, NAN, "nan"),
    ("nan-length-b", CUBE, _with(CUBE, l=NAN), NAN, "nan"),
    ("nan-width-b", CUBE, _with(CUBE, w=NAN), NAN, "nan"),
    ("nan-height-b", CUBE, _with(CUBE, h=NAN), NAN, "nan"),
    # Volume -8 against +8: the union is not positive.
    ("negative-length", CUBE, _with(CUBE, l=-2.0), 0.0, "exact"),
    ("negative-length-a", _with(CUBE, l=-2.0), CUBE, 0.0, "exact"),
    # A footprint with positive signed area as built is used unreversed;
    # the volume stays -8: inter 8, union (64 - 8) - 8 = 48.
    ("negative-length-in-big-box", _with(CUBE, l=-2.0), [0, 0, 0, 4, 4, 4, 0], 1.0 / 6.0, "exact"),
    ("big-box-around-negative-length", [0, 0, 0, 4, 4, 4, 0], _with(CUBE, l=-2.0), 1.0 / 6.0, "exact"),
    # Both extents negative: the corners run the usual way round again.
    ("negative-length-and-width", _with(CUBE, l=-2.0, w=-2.0), CUBE, 1.0, "exact"),
    # The signed area overflows to NaN (inf - inf) although every corner is
    # finite: the corners keep their negative order, and clipping by edges
    # in that order leaves nothing.
    ("nan-signed-area-stays-unreversed", FAR_FLAT, FAR_FLAT, 0.0, "exact"),
    # One infinite height: overlap 2, inter 8, union infinite.
    ("infinite-height-a", _with(CUBE, h=INF), CUBE, 0.0, "exact"),
    # Both infinite: inter inf, union inf - inf.
    ("infinite-height-both", _with(CUBE, h=INF), _with(CUBE, h=INF), NAN, "nan"),
]


def _bits(value):
    return struct.pack("<d", value)


def _same(got, want):
    """Bit-identical, except that every NaN equals every NaN."""
    if math.isnan(want):
        return math.isnan(got)
    return _bits(got) == _bits(want)


# ---------------------------------------------------------------- the shim


@pytest.fixture(scope="module")
def core(native_core):
    native_core.kelvane_test_iou_3d.restype = ctypes.c_double
    native_core.kelvane_test_iou_3d.argtypes = [
        ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double)]
    native_core.kelvane_test_iou_3d_matrix.restype = None
    native_core.kelvane_test_iou_3d_matrix.argtypes = [
        ctypes.POINTER(ctypes.c_double), ctypes.c_size_t,
        ctypes.POINTER(ctypes.c_double), ctypes.c_size_t,
        ctypes.POINTER(ctypes.c_double)]
    return native_core


def _box_buffer(box):
    assert len(box) == 7
    return (ctypes.c_double * 7)(*box)


def iou_3d(core, a, b):
    return core.kelvane_test_iou_3d(_box_buffer(a), _box_buffer(b))


def iou_3d_matrix(core, a, b):
    flat_a = (ctypes.c_double * (7 * len(a)))(*[v for box in a for v in box])
    flat_b = (ctypes.c_double * (7 * len(b)))(*[v for box in b for v in box])
    out = (ctypes.c_double * (len(a) * len(b)))()
    core.kelvane_test_iou_3d_matrix(flat_a, len(a), flat_b, len(b), out)
    return [list(out[i * len(b):(i + 1) * len(b)]) for i in range(len(a))]


# ------------------------------------------- a literal Python transcription


def _sin(v):
    return math.sin(v) if math.isfinite(v) else NAN


def _cos(v):
    return math.cos(v) if math.isfinite(v) else NAN


def _div(n, d):
    """IEEE division; Python raises on a zero divisor instead."""
    if d != 0.0:
        return n / d
    if n == 0.0 or math.isnan(n):
        return NAN
    return math.copysign(INF, n) * math.copysign(1.0, d)


def _max_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    if a == b:
        return b if math.copysign(1.0, a) < 0 else a
    return a if a > b else b


def _min_num(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    if a == b:
        return a if math.copysign(1.0, a) < 0 else b
    return a if a < b else b


def _reference_footprint(box):
    x, _, z, length, width, _, yaw = box
    s, c = _sin(yaw), _cos(yaw)
    hl, hw = length * 0.5, width * 0.5
    corners = [
        ((x + c * hl) + s * hw, (z - s * hl) + c * hw),
        ((x + c * hl) - s * hw, (z - s * hl) - c * hw),
        ((x - c * hl) - s * hw, (z + s * hl) - c * hw),
        ((x - c * hl) + s * hw, (z + s * hl) + c * hw),
    ]
    total = 0.0
    for i in range(4):
        (xi, zi), (xj, zj) = corners[i], corners[(i + 1) % 4]
        total += xi * zj - xj * zi
    return corners[::-1] if 0.5 * total < 0.0 else corners


def _reference_clip(polygon, clipper):
    for k in range(4):
        if not polygon:
            break
        (ex, ez), (fx, fz) = clipper[k], clipper[(k + 1) % 4]

        def inside(p):
            return (fx - ex) * (p[1] - ez) - (fz - ez) * (p[0] - ex) >= 0.0

        def crossing(prev, cur):
            a1, b1 = fz - ez, ex - fx
            c1 = a1 * ex + b1 * ez
            a2, b2 = cur[1] - prev[1], prev[0] - cur[0]
            c2 = a2 * prev[0] + b2 * prev[1]
            d = a1 * b2 - b1 * a2
            return (_div(c1 * b2 - b1 * c2, d), _div(a1 * c2 - c1 * a2, d))

        clipped = []
        for i, cur in enumerate(polygon):
            prev = polygon[i - 1]
            if inside(cur):
                if not inside(prev):
                    clipped.append(crossing(prev, cur))
                clipped.append(cur)
            elif inside(prev):
                clipped.append(crossing(prev, cur))
        polygon = clipped
    return polygon


def _reference_area(polygon):
    n = len(polygon)
    if n < 3:
        return 0.0
    s = 0.0
    for k in range(n - 1):
        s += polygon[k][0] * polygon[k + 1][1] - polygon[k + 1][0] * polygon[k][1]
    t = polygon[n - 1][0] * polygon[0][1] - polygon[0][0] * polygon[n - 1][1]
    return abs((s + t) * 0.5)


def reference_iou_3d(a, b):
    area = _reference_area(_reference_clip(_reference_footprint(a), _reference_footprint(b)))
    top = _min_num(a[1] + a[5] * 0.5, b[1] + b[5] * 0.5)
    bottom = _max_num(a[1] - a[5] * 0.5, b[1] - b[5] * 0.5)
    inter = area * _max_num(top - bottom, 0.0)
    union = ((a[3] * a[4]) * a[5] + (b[3] * b[4]) * b[5]) - inter
    if union <= 0.0:
        return 0.0
    return inter / union


# ---------------------------------------------------------- random boxes


def _ordinary_box(rng):
    """Positive extents in a small region, so that pairs overlap often."""
    return [
        rng.uniform(-1.5, 1.5), rng.uniform(-1.0, 1.0), rng.uniform(-1.5, 1.5),
        rng.uniform(0.2, 4.0), rng.uniform(0.2, 4.0), rng.uniform(0.2, 3.0),
        rng.uniform(-2 * math.pi, 2 * math.pi),
    ]


ODD_VALUES = [0.0, -0.0, NAN, INF, -INF, 1e308, -1e308, 5e-324, -1.0, -2.5, 1e-12, 1e150]


def _odd_box(rng):
    """An ordinary box with some coordinates swapped for troublesome values."""
    box = _ordinary_box(rng)
    for index in rng.sample(range(7), rng.randint(1, 3)):
        box[index] = rng.choice(ODD_VALUES)
    return box


def _grid_box(rng):
    """Whole and half units with right-angle yaws: shared and collinear edges."""
    return [
        rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5,
        rng.randint(0, 4) * 0.5, rng.randint(0, 4) * 0.5, rng.randint(0, 4) * 0.5,
        rng.choice([0.0, math.pi / 2, math.pi, -math.pi / 2, math.pi / 4]),
    ]


# ------------------------------------------------------------------ tests


@pytest.mark.parametrize(
    "a, b, expected, how", [case[1:] for case in EDGE_CASES], ids=[case[0] for case in EDGE_CASES])
def test_edge_cases(core, a, b, expected, how):
    got = iou_3d(core, a, b)
    if how == "nan":
        assert math.isnan(got)
    elif how == "exact":
        assert _bits(got) == _bits(expected), (got, expected)
    else:
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_octagon_intersection_area(core):
    """The yaw pi/4 case: inter = 8(sqrt 2 - 1) * 2, union = 16 - inter."""
    inter = 8.0 * (math.sqrt(2.0) - 1.0) * 2.0
    got = iou_3d(core, CUBE, _with(CUBE, yaw=math.pi / 4))
    assert got == pytest.approx(inter / (16.0 - inter), rel=1e-12)


@pytest.mark.parametrize("yaw", [0.0, 0.3, math.pi / 3, 1.0, math.pi, -2.0, 5.5])
def test_identical_rotated_boxes_give_one(core, yaw):
    box = [0.5, -0.25, 1.5, 3.0, 1.25, 2.0, yaw]
    assert iou_3d(core, box, box) == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("full_turns", [1, -1, 3])
def test_yaw_is_periodic(core, full_turns):
    rng = random.Random(7 + full_turns)
    for _ in range(50):
        a, b = _ordinary_box(rng), _ordinary_box(rng)
        turned = _with(b, yaw=b[6] + full_turns * 2 * math.pi)
        assert iou_3d(core, a, turned) == pytest.approx(iou_3d(core, a, b), rel=1e-9, abs=1e-12)


def _shapely_footprint(box):
    x, _, z, length, width, _, yaw = box
    s, c = math.sin(yaw), math.cos(yaw)
    local = shapely.box(-length / 2, -width / 2, length / 2, width / 2)
    # (dl, dw) -> (x + c dl + s dw, z - s dl + c dw)
    return shapely.affinity.affine_transform(local, [c, s, -s, c, x, z])


def shapely_iou_3d(a, b):
    footprint = _shapely_footprint(a).intersection(_shapely_footprint(b)).area
    overlap = max(0.0, min(a[1] + a[5] / 2, b[1] + b[5] / 2) - max(a[1] - a[5] / 2, b[1] - b[5] / 2))
    inter = footprint * overlap
    union = a[3] * a[4] * a[5] + b[3] * b[4] * b[5] - inter
    return inter / union


def test_matches_shapely_on_random_boxes(core):
    rng = random.Random(20240611)
    overlapping = 0
    pairs = 4000
    for _ in range(pairs):
        a, b = _ordinary_box(rng), _ordinary_box(rng)
        if rng.random() < 0.1:
            b = _with(b, yaw=a[6] + rng.choice([0.0, math.pi / 2, math.pi]))  # parallel edges
        want = shapely_iou_3d(a, b)
        got = iou_3d(core, a, b)
        assert math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-12), (a, b, got, want)
        overlapping += want > 0.0
    # The oracle is only worth something if most pairs really intersect.
    assert overlapping > pairs // 2


@pytest.mark.parametrize(
    "make_box, seed", [(_ordinary_box, 1), (_odd_box, 2), (_grid_box, 3)], ids=["ordinary", "odd", "grid"])
def test_bit_exact_against_transcription(core, make_box, seed):
    rng = random.Random(seed)
    for _ in range(1500):
        a, b = make_box(rng), make_box(rng)
        got, want = iou_3d(core, a, b), reference_iou_3d(a, b)
        assert _same(got, want), (a, b, got, want)


def test_edge_case_table_agrees_with_transcription(core):
    for _, a, b, _, _ in EDGE_CASES:
        assert _same(iou_3d(core, a, b), reference_iou_3d(a, b)), (a, b)


def test_zero_results_are_positive_zero(core):
    rng = random.Random(99)
    for _ in range(2000):
        got = iou_3d(core, _odd_box(rng), _odd_box(rng))
        if got == 0.0:
            assert math.copysign(1.0, got) == 1.0


@pytest.mark.parametrize("rows, cols", [(0, 0), (0, 3), (3, 0), (1, 1), (4, 5), (7, 2)])
def test_matrix_matches_pairwise_bit_for_bit(core, rows, cols):
    rng = random.Random(rows * 31 + cols)
    makers = [_ordinary_box, _odd_box, _grid_box]
    a = [rng.choice(makers)(rng) for _ in range(rows)]
    b = [rng.choice(makers)(rng) for _ in range(cols)]
    matrix = iou_3d_matrix(core, a, b)
    assert len(matrix) == rows
    for i, row in enumerate(matrix):
        assert len(row) == cols
        for j, value in enumerate(row):
            assert _same(value, iou_3d(core, a[i], b[j])), (i, j)


def test_matrix_rows_follow_first_set(core):
    """Row i, column j is iou_3d(a[i], b[j]), not the transposed pair."""
    a = [CUBE, _with(CUBE, l=-2.0)]
    b = [[0, 0, 0, 4, 4, 4, 0]]
    assert iou_3d_matrix(core, a, b) == [[8.0 / 64.0], [1.0 / 6.0]]
