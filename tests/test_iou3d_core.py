"""Oriented 3D box IoU in the C++ core, driven through the ctypes shim.

Three oracles: a table of cases with known values, shapely's polygon
intersection for ordinary boxes, and a step-by-step Python transcription of
the arithmetic for bit-exact agreement on odd inputs (NaN, infinities,
zero and negative extents), where the grouping of every operation decides
the result. The transcription computes each pair relative to the first
box's centre, as the core does; the same steps in absolute coordinates
agree with it to rounding near the origin, and exactly where the first box
is centred at the origin or has no finite centre.
"""

import ctypes
import math
import random

import pytest

from iou3d_cases import (
    CUBE, EDGE_CASE_IDS, EDGE_CASE_ROWS, EDGE_CASES, FAR, INF, NAN, ODD_VALUES, meets, moved, odd_box,
    ordinary_box, same, shapely_iou_3d, with_,
)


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


def _reference_origin(a):
    """a's centre, where every coordinate is finite; a zero of either sign as
    +0.0, since x - 0.0 is x even for x = -0.0. Otherwise no translation."""
    if not all(map(math.isfinite, a[:3])):
        return (0.0, 0.0, 0.0)
    return tuple(v if v != 0.0 else 0.0 for v in a[:3])


def _reference_footprint(box, origin):
    x, z = box[0] - origin[0], box[2] - origin[2]
    length, width, yaw = box[3], box[4], box[6]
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
    # A clipper whose corners all coincide covers nothing.
    if all(corner == clipper[0] for corner in clipper):
        return []
    for k in range(4):
        if not polygon:
            break
        (ex, ez), (fx, fz) = clipper[k], clipper[(k + 1) % 4]

        def side(p):
            return (fx - ex) * (p[1] - ez) - (fz - ez) * (p[0] - ex)

        def inside(p):
            return side(p) >= 0.0

        def crossing(prev, cur):
            a1, b1 = fz - ez, ex - fx
            a2, b2 = cur[1] - prev[1], prev[0] - cur[0]
            d = a1 * b2 - b1 * a2
            # Two finite corners on the clipping line up to rounding, though
            # on opposite sides of it: the crossing is taken on their segment.
            sizes = (abs(a1) + abs(b1)) * (abs(a2) + abs(b2))
            if math.isfinite(sizes) and abs(d) <= 1e-8 * sizes and all(
                    map(math.isfinite, (ex, ez, fx, fz, *prev, *cur))):
                t = side(prev) / (side(prev) - side(cur))
                on_segment = (prev[0] + t * (cur[0] - prev[0]), prev[1] + t * (cur[1] - prev[1]))
                if all(map(math.isfinite, on_segment)):
                    return on_segment
            c1 = a1 * ex + b1 * ez
            c2 = a2 * prev[0] + b2 * prev[1]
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


def _reference_iou_3d_from(a, b, origin):
    area = _reference_area(_reference_clip(_reference_footprint(a, origin), _reference_footprint(b, origin)))
    ya, yb = a[1] - origin[1], b[1] - origin[1]
    top = _min_num(ya + a[5] * 0.5, yb + b[5] * 0.5)
    bottom = _max_num(ya - a[5] * 0.5, yb - b[5] * 0.5)
    inter = area * _max_num(top - bottom, 0.0)
    union = ((a[3] * a[4]) * a[5] + (b[3] * b[4]) * b[5]) - inter
    if union <= 0.0:
        return 0.0
    return inter / union


def reference_iou_3d(a, b):
    """The pair relative to a's centre, as the core computes it."""
    return _reference_iou_3d_from(a, b, _reference_origin(a))


def untranslated_iou_3d(a, b):
    """The same steps in absolute coordinates."""
    return _reference_iou_3d_from(a, b, (0.0, 0.0, 0.0))


# ---------------------------------------------------------- random boxes


def _grid_box(rng):
    """Whole and half units with right-angle yaws: shared and collinear edges."""
    return [
        rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5,
        rng.randint(0, 4) * 0.5, rng.randint(0, 4) * 0.5, rng.randint(0, 4) * 0.5,
        rng.choice([0.0, math.pi / 2, math.pi, -math.pi / 2, math.pi / 4]),
    ]


def _far_box(rng):
    """A box near one of a few far points, so that pairs often overlap."""
    offset = rng.choice([(FAR, 0.0, FAR), (-FAR, 1e6, FAR), (5e5, 10.0, 4e6)])
    return moved(ordinary_box(rng), *offset)


def _far_odd_box(rng):
    return moved(odd_box(rng), *rng.choice([(FAR, 0.0, FAR), (-FAR, 1e6, FAR)]))


# ------------------------------------------------------------------ tests


@pytest.mark.parametrize("a, b, expected, how", EDGE_CASE_ROWS, ids=EDGE_CASE_IDS)
def test_edge_cases(core, a, b, expected, how):
    got = iou_3d(core, a, b)
    assert meets(got, expected, how), (got, expected, how)


def test_octagon_intersection_area(core):
    """The yaw pi/4 case: inter = 8(sqrt 2 - 1) * 2, union = 16 - inter."""
    inter = 8.0 * (math.sqrt(2.0) - 1.0) * 2.0
    got = iou_3d(core, CUBE, with_(CUBE, yaw=math.pi / 4))
    assert got == pytest.approx(inter / (16.0 - inter), rel=1e-12)


@pytest.mark.parametrize("yaw", [0.0, 0.3, math.pi / 3, 1.0, math.pi, -2.0, 5.5])
def test_identical_rotated_boxes_give_one(core, yaw):
    box = [0.5, -0.25, 1.5, 3.0, 1.25, 2.0, yaw]
    assert iou_3d(core, box, box) == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("full_turns", [1, -1, 3])
def test_yaw_is_periodic(core, full_turns):
    rng = random.Random(7 + full_turns)
    for _ in range(50):
        a, b = ordinary_box(rng), ordinary_box(rng)
        turned = with_(b, yaw=b[6] + full_turns * 2 * math.pi)
        assert iou_3d(core, a, turned) == pytest.approx(iou_3d(core, a, b), rel=1e-9, abs=1e-12)


def test_matches_shapely_on_random_boxes(core):
    rng = random.Random(20240611)
    overlapping = 0
    pairs = 4000
    for _ in range(pairs):
        a, b = ordinary_box(rng), ordinary_box(rng)
        if rng.random() < 0.1:
            b = with_(b, yaw=a[6] + rng.choice([0.0, math.pi / 2, math.pi]))  # parallel edges
        want = shapely_iou_3d(a, b)
        got = iou_3d(core, a, b)
        assert math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-12), (a, b, got, want)
        overlapping += want > 0.0
    # The oracle is only worth something if most pairs really intersect.
    assert overlapping > pairs // 2


@pytest.mark.parametrize(
    "make_box, seed",
    [(ordinary_box, 1), (odd_box, 2), (_grid_box, 3), (_far_box, 4), (_far_odd_box, 5)],
    ids=["ordinary", "odd", "grid", "far", "far-odd"])
def test_bit_exact_against_transcription(core, make_box, seed):
    rng = random.Random(seed)
    for _ in range(1500):
        a, b = make_box(rng), make_box(rng)
        got, want = iou_3d(core, a, b), reference_iou_3d(a, b)
        assert same(got, want), (a, b, got, want)


def test_edge_case_table_agrees_with_transcription(core):
    for _, a, b, _, _ in EDGE_CASES:
        assert same(iou_3d(core, a, b), reference_iou_3d(a, b)), (a, b)


def _is_point(box):
    """Neither length nor width: its footprint clips everything away here,
    while the absolute formula, whose clipping by a point keeps all of the
    other footprint, gives an IoU that only rounding decides."""
    return box[3] == 0.0 and box[4] == 0.0


@pytest.mark.parametrize("make_box, seed", [(ordinary_box, 6), (_grid_box, 7)], ids=["ordinary", "grid"])
def test_near_the_origin_absolute_coordinates_agree_to_rounding(core, make_box, seed):
    rng = random.Random(seed)
    for _ in range(1500):
        a, b = make_box(rng), make_box(rng)
        if _is_point(a) or _is_point(b):
            continue
        got, want = iou_3d(core, a, b), untranslated_iou_3d(a, b)
        assert math.isclose(got, want, rel_tol=1e-13, abs_tol=1e-14), (a, b, got, want)


def _with_centre(box, centre):
    return [*centre, *box[3:]]


def test_first_box_without_a_finite_centre_is_not_translated(core):
    rng = random.Random(8)
    non_finite = [NAN, INF, -INF]
    for _ in range(1500):
        a, b = odd_box(rng), odd_box(rng)
        centre = [rng.choice(ODD_VALUES + [rng.uniform(-FAR, FAR)]) for _ in range(3)]
        centre[rng.randrange(3)] = rng.choice(non_finite)
        a = _with_centre(a, centre)
        assert same(iou_3d(core, a, b), untranslated_iou_3d(a, b)), (a, b)


def test_first_box_at_the_origin_changes_no_bit(core):
    """Either zero: x - 0.0 is x for every x, and -0.0 is not subtracted."""
    rng = random.Random(9)
    for _ in range(1500):
        a = _with_centre(odd_box(rng), [rng.choice([0.0, -0.0]) for _ in range(3)])
        b = odd_box(rng)
        assert same(iou_3d(core, a, b), untranslated_iou_3d(a, b)), (a, b)


def test_zero_results_are_positive_zero(core):
    rng = random.Random(99)
    for _ in range(2000):
        got = iou_3d(core, odd_box(rng), odd_box(rng))
        if got == 0.0:
            assert math.copysign(1.0, got) == 1.0


@pytest.mark.parametrize("rows, cols", [(0, 0), (0, 3), (3, 0), (1, 1), (4, 5), (7, 2)])
def test_matrix_matches_pairwise_bit_for_bit(core, rows, cols):
    rng = random.Random(rows * 31 + cols)
    makers = [ordinary_box, odd_box, _grid_box]
    a = [rng.choice(makers)(rng) for _ in range(rows)]
    b = [rng.choice(makers)(rng) for _ in range(cols)]
    matrix = iou_3d_matrix(core, a, b)
    assert len(matrix) == rows
    for i, row in enumerate(matrix):
        assert len(row) == cols
        for j, value in enumerate(row):
            assert same(value, iou_3d(core, a[i], b[j])), (i, j)


def test_matrix_rows_follow_first_set(core):
    """Row i, column j is iou_3d(a[i], b[j]), not the transposed pair."""
    a = [CUBE, with_(CUBE, l=-2.0)]
    b = [[0, 0, 0, 4, 4, 4, 0]]
    assert iou_3d_matrix(core, a, b) == [[8.0 / 64.0], [1.0 / 6.0]]
