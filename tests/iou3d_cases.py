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
    # The signed area overflows to NaN (inf - inf) although every corner is
    # finite: the corners keep their negative order, and clipping by edges
    # in that order leaves nothing.
    ("nan-signed-area-stays-unreversed", FAR_FLAT, FAR_FLAT, 0.0, "exact"),
    # One infinite height: overlap 2, inter 8, union infinite.
    ("infinite-height-a", with_(CUBE, h=INF), CUBE, 0.0, "exact"),
    # Both infinite: inter inf, union inf - inf.
    ("infinite-height-both", with_(CUBE, h=INF), with_(CUBE, h=INF), NAN, "nan"),
]

EDGE_CASE_ROWS = [case[1:] for case in EDGE_CASES]
EDGE_CASE_IDS = [case[0] for case in EDGE_CASES]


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
