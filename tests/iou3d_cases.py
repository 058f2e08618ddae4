"""Boxes, known cases and oracles shared by the oriented 3D box IoU tests.

test_iou3d.py drives the public functions and test_iou3d_core.py the same
C++ computation through the ctypes shim; both draw their inputs from here.
Plain helpers only, no tests.
"""

import math
import struct

import pytest
import shapely
import shapely.affinity
from hypothesis import strategies as st

NAN = math.nan
INF = math.inf
CUBE = [0.0, 0.0, 0.0, 2.0, 2.0, 2.0, 0.0]
SLAB = [0.0, 0.0, 0.0, 4.0, 2.0, 1.0, 0.0]
BIG_CUBE = [0.0, 0.0, 0.0, 4.0, 4.0, 4.0, 0.0]
FAR_FLAT = [1.4e154, 0.0, 1.4e154, 1e140, 1e140, 1e-200, 0.0]


def with_(box, **changes):
    """A copy of `box` with the named fields (x, y, z, l, w, h, yaw) replaced."""
    names = ("x", "y", "z", "l", "w", "h", "yaw")
    out = list(box)
    for name, value in changes.items():
        out[names.index(name)] = value
    return out


# (id, box a, box b, expected, how): "exact" compares the bits (so +0.0 is
# told from -0.0), "close" allows a few ulps, "nan" wants NaN.
EDGE_CASES = [
    ("identical", CUBE, CUBE, 1.0, "exact"),
    ("shift-x-by-1", CUBE, with_(CUBE, x=1.0), 1.0 / 3.0, "exact"),
    ("shift-y-by-1", CUBE, with_(CUBE, y=1.0), 1.0 / 3.0, "exact"),
    ("shift-z-by-1", CUBE, with_(CUBE, z=1.0), 1.0 / 3.0, "exact"),
    ("shift-x-by-1-reversed", with_(CUBE, x=1.0), CUBE, 1.0 / 3.0, "exact"),
    ("yaw-quarter-pi-octagon", CUBE, with_(CUBE, yaw=math.pi / 4), 1.0 / math.sqrt(2.0), "close"),
    ("yaw-half-pi", CUBE, with_(CUBE, yaw=math.pi / 2), 1.0, "close"),
    ("slab-yaw-half-pi", SLAB, with_(SLAB, yaw=math.pi / 2), 1.0 / 3.0, "close"),
    ("slab-yaw-half-pi-reversed", with_(SLAB, yaw=math.pi / 2), SLAB, 1.0 / 3.0, "close"),
    ("disjoint", CUBE, with_(CUBE, x=5.0, z=-7.0), 0.0, "exact"),
    ("disjoint-vertically", CUBE, with_(CUBE, y=10.0), 0.0, "exact"),
    ("touch-face-x", CUBE, with_(CUBE, x=2.0), 0.0, "exact"),
    ("touch-face-y", CUBE, with_(CUBE, y=2.0), 0.0, "exact"),
    ("touch-face-z", CUBE, with_(CUBE, z=-2.0), 0.0, "exact"),
    ("touch-corner-edge", CUBE, with_(CUBE, x=2.0, z=2.0), 0.0, "exact"),
    ("zero-length-a", with_(CUBE, l=0.0), CUBE, 0.0, "exact"),
    ("zero-length-b", CUBE, with_(CUBE, l=0.0), 0.0, "exact"),
    ("zero-width-b", CUBE, with_(CUBE, w=0.0), 0.0, "exact"),
    ("zero-height-a", with_(CUBE, h=0.0), CUBE, 0.0, "exact"),
    ("all-zero-extents", with_(CUBE, l=0.0, w=0.0, h=0.0), with_(CUBE, l=0.0, w=0.0, h=0.0), 0.0, "exact"),
    # A point footprint (no length, no width) covers nothing, also when its
    # height spans the other box and wherever that box lies.
    ("point-footprint-b", CUBE, with_(CUBE, l=0.0, w=0.0), 0.0, "exact"),
    ("point-footprint-a", with_(CUBE, l=0.0, w=0.0), CUBE, 0.0, "exact"),
    ("point-footprint-b-far-from-a", [100.0, 0.0, 100.0, 2.0, 2.0, 2.0, 0.0], [0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0], 0.0, "exact"),
    ("point-footprint-b-taller-than-a", [100.0, 0.0, 100.0, 2.0, 2.0, 2.0, 0.3], [0.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0], 0.0, "exact"),
    # Inside a vast box, extents lost to rounding beside a far centre.
    ("rounded-to-a-point-b", [0.0, 0.0, 0.0, 4e16, 4e16, 1.0, 0.0], [1e16, 0.0, 1e16, 1.0, 1.0, 1.0, 0.0], 0.0, "exact"),
    ("nan-x-a", with_(CUBE, x=NAN), CUBE, 0.0, "exact"),
    ("nan-z-a", with_(CUBE, z=NAN), CUBE, 0.0, "exact"),
    ("nan-yaw-a", with_(CUBE, yaw=NAN), CUBE, 0.0, "exact"),
    ("nan-x-b", CUBE, with_(CUBE, x=NAN), 0.0, "exact"),
    ("nan-z-b", CUBE, with_(CUBE, z=NAN), 0.0, "exact"),
    ("nan-yaw-b", CUBE, with_(CUBE, yaw=NAN), 0.0, "exact"),
    ("nan-y-a", with_(CUBE, y=NAN), CUBE, 1.0, "exact"),
    ("nan-y-b", CUBE, with_(CUBE, y=NAN), 1.0, "exact"),
    ("nan-length-a", with_(CUBE, l=NAN), CUBE, NAN, "nan"),
    ("nan-width-a", with_(CUBE, w=NAN), CUBE, NAN, "nan"),
    ("nan-height-a", with_(CUBE, h=NAN), CUBE, NAN, "nan"),
    ("nan-length-b", CUBE, with_(CUBE, l=NAN), NAN, "nan"),
    ("nan-width-b", CUBE, with_(CUBE, w=NAN), NAN, "nan"),
    ("nan-height-b", CUBE, with_(CUBE, h=NAN), NAN, "nan"),
    # Volume -8 against +8: the union is not positive.
    ("negative-length", CUBE, with_(CUBE, l=-2.0), 0.0, "exact"),
    ("negative-length-a", with_(CUBE, l=-2.0), CUBE, 0.0, "exact"),
    # A footprint with positive signed area as built is used unreversed;
    # the volume stays -8: inter 8, union (64 - 8) - 8 = 48.
    ("negative-length-in-big-box", with_(CUBE, l=-2.0), BIG_CUBE, 1.0 / 6.0, "exact"),
    ("big-box-around-negative-length", BIG_CUBE, with_(CUBE, l=-2.0), 1.0 / 6.0, "exact"),
    # The same two pairs with the big box written in integers.
    ("negative-length-in-big-int-box", with_(CUBE, l=-2.0), [0, 0, 0, 4, 4, 4, 0], 1.0 / 6.0, "exact"),
    ("big-int-box-around-negative-length", [0, 0, 0, 4, 4, 4, 0], with_(CUBE, l=-2.0), 1.0 / 6.0, "exact"),
    # Both extents negative: the corners run the usual way round again.
    ("negative-length-and-width", with_(CUBE, l=-2.0, w=-2.0), CUBE, 1.0, "exact"),
    # Relative to the first box's centre the corners are small enough for
    # the signed area not to overflow.
    ("far-flat", FAR_FLAT, FAR_FLAT, 1.0, "exact"),
    # A NaN centre height leaves the pair in absolute coordinates, where the
    # signed area overflows to NaN (inf - inf) although every corner is
    # finite: the corners keep their negative order, and clipping by edges
    # in that order leaves nothing (reversed, the shoelace would give NaN).
    ("nan-signed-area-stays-unreversed", with_(FAR_FLAT, y=NAN), FAR_FLAT, 0.0, "exact"),
    # The same two boxes the other way round: relative to the finite centre,
    # and the NaN height takes the other box's bounds.
    ("far-flat-then-nan-height", FAR_FLAT, with_(FAR_FLAT, y=NAN), 1.0, "exact"),
    # One infinite height: overlap 2, inter 8, union infinite.
    ("infinite-height-a", with_(CUBE, h=INF), CUBE, 0.0, "exact"),
    # Both infinite: inter inf, union inf - inf.
    ("infinite-height-both", with_(CUBE, h=INF), with_(CUBE, h=INF), NAN, "nan"),
]

EDGE_CASE_ROWS = [case[1:] for case in EDGE_CASES]
EDGE_CASE_IDS = [case[0] for case in EDGE_CASES]


# ------------------------------------------------- far from the origin

# 2**23: single-precision floats stop telling metres apart from there on, so
# map coordinates (UTM eastings and northings in metres) stay below it.
FAR = 2.0**23


def moved(box, dx, dy, dz):
    """`box` with its centre moved by (dx, dy, dz)."""
    return [box[0] + dx, box[1] + dy, box[2] + dz, *box[3:]]


def moves_exactly(box, dx, dy, dz):
    """Whether moving `box` by the offsets and back gives every coordinate
    back, and the move is a real one (not absorbed by a huge coordinate)."""
    there = moved(box, dx, dy, dz)
    return all(
        math.isfinite(v) and abs(v) < 2.0**30 and there[k] - d == v and (d == 0.0 or there[k] != v)
        for k, (v, d) in enumerate(zip(box[:3], (dx, dy, dz))))


# (id, box): boxes far from the origin on both horizontal axes, some high up
# too, 0.1 to 5 units across. Computed in absolute coordinates, their
# self-IoU would be off by 5e-9 (the board) to 0.4 (the small cube).
FAR_BOXES = [
    ("car-in-map-coordinates", [500000.0, 10.0, 4000000.0, 4.5, 1.9, 1.6, 0.3]),
    ("pedestrian", [-3276801.37, 2.0, 8388000.61, 0.6, 0.5, 1.8, 2.0]),
    ("small-cube-at-2-pow-23", [FAR, 0.0, FAR, 0.1, 0.1, 0.1, 1.0]),
    ("thin-board-far-on-every-axis", [-FAR, -FAR, -FAR, 5.0, 0.1, 0.3, -0.7]),
    ("flat-slab-high-up", [1e6, FAR, -1e6, 5.0, 5.0, 0.1, 3.1]),
    ("just-below-2-pow-23", [8388607.9, 0.0, -8388607.9, 0.2, 0.4, 0.3, -2.5]),
]
FAR_BOX_ROWS = [case[1] for case in FAR_BOXES]
FAR_BOX_IDS = [case[0] for case in FAR_BOXES]

# Offsets for EDGE_CASES moved away: integers, so the coordinates of those
# boxes (whole and half units) move exactly.
FAR_OFFSETS = [
    ("both-axes-2-pow-23", (FAR, 0.0, FAR)),
    ("every-axis", (-FAR, 1e6, FAR - 1.0)),
    ("map-coordinates", (500000.0, 10.0, 4000000.0)),
]
FAR_OFFSET_ROWS = [case[1] for case in FAR_OFFSETS]
FAR_OFFSET_IDS = [case[0] for case in FAR_OFFSETS]

# The EDGE_CASES whose boxes every offset above moves exactly: all but those
# with a non-finite or huge centre.
FAR_EDGE_CASES = [
    case for case in EDGE_CASES
    if all(moves_exactly(box, *offset) for box in case[1:3] for offset in FAR_OFFSET_ROWS)
]
FAR_EDGE_CASE_ROWS = [case[1:] for case in FAR_EDGE_CASES]
FAR_EDGE_CASE_IDS = [case[0] for case in FAR_EDGE_CASES]

# Hypothesis strategies. Far boxes: any centre within 2**23 of the origin on
# every axis, 0.1 to 5 units across.
far_coordinate = st.floats(-FAR, FAR, allow_nan=False, allow_infinity=False)
extent = st.floats(0.1, 5.0)
yaw = st.floats(-math.pi, math.pi)
far_box = st.builds(
    lambda x, y, z, l, w, h, t: [x, y, z, l, w, h, t],
    far_coordinate, far_coordinate, far_coordinate, extent, extent, extent, yaw)

# Pairs near the origin whose centres are multiples of 2**-20 within 2 units
# of it, and whole-unit offsets up to 2**23: the moved centres need at most
# 44 significant bits, so a pair moves exactly.
_fine = st.integers(-2 * 2**20, 2 * 2**20).map(lambda k: k / 2.0**20)
near_box = st.builds(
    lambda x, y, z, l, w, h, t: [x, y, z, l, w, h, t], _fine, _fine, _fine, extent, extent, extent, yaw)
_whole = st.integers(-2**23, 2**23).map(float)
far_offset = st.tuples(_whole, _whole, _whole)


def exactly_movable(box):
    """`box` with its centre rounded to a multiple of 2**-20, so that whole
    offsets up to 2**23 move it exactly."""
    return [round(v * 2**20) / 2.0**20 for v in box[:3]] + list(box[3:])


def bits(value):
    return struct.pack("<d", value)


def same(got, want):
    """Bit-identical, except that every NaN equals every NaN."""
    if math.isnan(want):
        return math.isnan(got)
    return bits(got) == bits(want)


def meets(got, expected, how):
    """Whether `got` is what an EDGE_CASES row wants: NaN for "nan", the same
    bits for "exact", within a few ulps for "close"."""
    if how == "nan":
        return math.isnan(got)
    if how == "exact":
        return bits(got) == bits(expected)
    assert how == "close", how
    return got == pytest.approx(expected, rel=1e-12, abs=1e-15)


# ---------------------------------------------------------- random boxes


def ordinary_box(rng):
    """Positive extents in a small region, so that pairs overlap often."""
    return [
        rng.uniform(-1.5, 1.5), rng.uniform(-1.0, 1.0), rng.uniform(-1.5, 1.5),
        rng.uniform(0.2, 4.0), rng.uniform(0.2, 4.0), rng.uniform(0.2, 3.0),
        rng.uniform(-2 * math.pi, 2 * math.pi),
    ]


ODD_VALUES = [0.0, -0.0, NAN, INF, -INF, 1e308, -1e308, 5e-324, -1.0, -2.5, 1e-12, 1e150]


def odd_box(rng, most=3, chance=None):
    """An ordinary box with 1 to `most` coordinates swapped for troublesome
    values; with a `chance`, only that fraction of the boxes is changed."""
    box = ordinary_box(rng)
    if chance is None or rng.random() < chance:
        for index in rng.sample(range(7), rng.randint(1, most)):
            box[index] = rng.choice(ODD_VALUES)
    return box


def mixed_box(rng):
    """Mostly ordinary boxes; three in ten have one or two troublesome values."""
    return odd_box(rng, most=2, chance=0.3)


def aligned_grid_box(rng, yaw):
    """Whole and half units, all at one heading: boxes that share edges, lie
    on each other's edge lines or nest, as boxes of one lane often do."""
    return [
        rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5, rng.randint(-2, 2) * 0.5,
        rng.randint(1, 4) * 0.5, rng.randint(1, 4) * 0.5, rng.randint(1, 4) * 0.5, yaw,
    ]


ALIGNED_YAWS = [math.pi / 4, 1.0, math.pi / 2, -math.pi / 3, math.pi, 2.5, -0.3]

# (id, box a, box b, expected): boxes at one heading whose footprint edges
# lie on each other's lines. A crossing of such an edge is computed from two
# corners that both lie on the clipping line, up to rounding.
COLLINEAR_CASES = [
    # b is the middle half of a across its width: both of b's ends lie on
    # a's end edges.
    ("nested-sharing-edges-quarter-pi", [2, 2, 0, 1, 2, 1, math.pi / 4], [2, 2, 0, 1, 1, 1, math.pi / 4], 0.5),
    ("nested-sharing-edges-yaw-1", [0, 2, 1, 1, 2, 2, 1.0], [0, 2, 1, 1, 1, 2, 1.0], 0.5),
    ("nested-reversed-yaw-1", [0, 2, 1, 1, 1, 2, 1.0], [0, 2, 1, 1, 2, 2, 1.0], 0.5),
    ("touching-faces-half-pi", [1, 1, 0, 2, 2, 1, math.pi / 2], [1, 1, 2, 2, 2, 2, math.pi / 2], 0.0),
    ("touching-faces-yaw-1", [1, 0, 2, 1, 1, 1, 1.0], [1, 2, 2, 2, 1, 1, 1.0], 0.0),
    ("overlapping-quarter-pi", [0, -1, -1, 2, 0.5, 0.5, math.pi / 4], [0, -0.5, -1, 0.5, 0.5, 2, math.pi / 4],
     1 / 7),
]
COLLINEAR_ROWS = [case[1:] for case in COLLINEAR_CASES]
COLLINEAR_IDS = [case[0] for case in COLLINEAR_CASES]


# ------------------------------------------------------ the shapely oracle


def _shapely_footprint(box):
    x, _, z, length, width, _, yaw = box
    s, c = math.sin(yaw), math.cos(yaw)
    local = shapely.box(-length / 2, -width / 2, length / 2, width / 2)
    # (dl, dw) -> (x + c dl + s dw, z - s dl + c dw)
    return shapely.affinity.affine_transform(local, [c, s, -s, c, x, z])


def shapely_iou_3d(a, b):
    """3D IoU from shapely's polygon intersection; for positive extents only."""
    footprint = _shapely_footprint(a).intersection(_shapely_footprint(b)).area
    overlap = max(0.0, min(a[1] + a[5] / 2, b[1] + b[5] / 2) - max(a[1] - a[5] / 2, b[1] - b[5] / 2))
    inter = footprint * overlap
    union = a[3] * a[4] * a[5] + b[3] * b[4] * b[5] - inter
    return inter / union
