"""The linear sum assignment solver through its C shim.

For every finite matrix the solver must return exactly the pairs SciPy's
`linear_sum_assignment` returns (identical pairs, not merely an equal total),
in both directions. Where the contract departs from SciPy (every infinity is
refused; an infinite path cost of either sign fails) the test checks the
contract, against a literal Python transcription of its steps.
"""

import ctypes
import math

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

OK, INVALID_INPUT, INFEASIBLE = 0, 1, 2
MAX_SIDE = 64

_size_t_p = ctypes.POINTER(ctypes.c_size_t)
_double_p = ctypes.POINTER(ctypes.c_double)


class Solver:
    """Calls kelvane_test_lsa with reusable output buffers."""

    def __init__(self, lib, capacity=MAX_SIDE):
        self.fn = lib.kelvane_test_lsa
        self.fn.restype = ctypes.c_int
        self.fn.argtypes = [
            _double_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int,
            _size_t_p, _size_t_p, _size_t_p, _size_t_p,
        ]
        self._grow(capacity)
        self.count = ctypes.c_size_t()
        self.first_invalid = ctypes.c_size_t()

    def _grow(self, capacity):
        self.capacity = capacity
        self.out_rows = np.zeros(max(capacity, 1), dtype=np.uintp)
        self.out_cols = np.zeros(max(capacity, 1), dtype=np.uintp)
        self.p_rows = self.out_rows.ctypes.data_as(_size_t_p)
        self.p_cols = self.out_cols.ctypes.data_as(_size_t_p)

    def __call__(self, matrix, maximise):
        """Returns (status, rows, cols, first_invalid); rows/cols are int64 arrays."""
        a = np.ascontiguousarray(matrix, dtype=np.float64)
        r, c = a.shape
        if min(r, c) > self.capacity:
            self._grow(min(r, c))
        self.count.value = 12345
        status = self.fn(
            a.ctypes.data_as(_double_p), r, c, int(bool(maximise)),
            self.p_rows, self.p_cols, ctypes.byref(self.count), ctypes.byref(self.first_invalid),
        )
        k = self.count.value
        return (
            status,
            self.out_rows[:k].astype(np.int64),
            self.out_cols[:k].astype(np.int64),
            self.first_invalid.value,
        )


@pytest.fixture(scope="module")
def solve(native_core):
    return Solver(native_core)


def assert_same_as_scipy(solve, matrix, maximise, label=""):
    matrix = np.ascontiguousarray(matrix, dtype=np.float64)
    before = matrix.copy()
    status, rows, cols, _ = solve(matrix, maximise)
    expected_rows, expected_cols = linear_sum_assignment(matrix, maximize=bool(maximise))
    if not (
        status == OK
        and np.array_equal(rows, expected_rows)
        and np.array_equal(cols, expected_cols)
    ):
        pytest.fail(
            f"{label} maximise={bool(maximise)} shape={matrix.shape}\n"
            f"matrix={matrix.tolist()!r}\n"
            f"ours  : status={status} rows={rows.tolist()} cols={cols.tolist()}\n"
            f"scipy : rows={expected_rows.tolist()} cols={expected_cols.tolist()}"
        )
    # The input is read, never written (bit-for-bit, so -0.0 stays -0.0).
    assert before.tobytes() == matrix.tobytes()


def reference(matrix, maximise):
    """A literal transcription of the contract's steps 1-6, in
    Python floats (IEEE doubles, one rounding per operation, no contraction).
    Returns ("ok", rows, cols), ("invalid", index) or ("infeasible",)."""
    given = np.asarray(matrix, dtype=np.float64)
    r, c = given.shape
    a = [[float(x) for x in row] for row in given]
    if r == 0 or c == 0:
        return ("ok", [], [])
    for k in range(r * c):
        if not math.isfinite(a[k // c][k % c]):
            return ("invalid", k)
    transpose = c < r
    if transpose:
        a = [[a[i][j] for i in range(r)] for j in range(c)]
        r, c = c, r
    if maximise:
        a = [[-x for x in row] for row in a]
    inf = math.inf
    u = [0.0] * r
    v = [0.0] * c
    col4row = [-1] * r
    row4col = [-1] * c
    path = [-1] * c
    for cur in range(r):
        m = 0.0
        i = cur
        remaining = list(range(c - 1, -1, -1))
        spc = [inf] * c
        row_seen = [False] * r
        col_seen = [False] * c
        sink = -1
        while sink == -1:
            row_seen[i] = True
            lowest = inf
            index = -1
            for it, j in enumerate(remaining):
                red = ((m + a[i][j]) - u[i]) - v[j]
                if red < spc[j]:
                    spc[j] = red
                    path[j] = i
                if spc[j] < lowest or (spc[j] == lowest and row4col[j] == -1):
                    lowest = spc[j]
                    index = it
            m = lowest
            if math.isinf(m):
                return ("infeasible",)
            j = remaining[index]
            col_seen[j] = True
            remaining[index] = remaining[-1]
            remaining.pop()
            if row4col[j] == -1:
                sink = j
            else:
                i = row4col[j]
        u[cur] += m
        for i in range(r):
            if row_seen[i] and i != cur:
                u[i] += m - spc[col4row[i]]
        for j in range(c):
            if col_seen[j]:
                v[j] -= m - spc[j]
        j = sink
        while True:
            i = path[j]
            row4col[j] = i
            col4row[i], j = j, col4row[i]
            if i == cur:
                break
    pairs = [(col4row[i], i) for i in range(r)] if transpose else [(i, col4row[i]) for i in range(r)]
    pairs.sort()
    return ("ok", [p[0] for p in pairs], [p[1] for p in pairs])


# ---------------------------------------------------------------- generators

_ROUNDING_VALUES = np.array(
    [0.1, 0.2, 0.3, 0.1 + 0.2, 0.7, 0.6, 0.1 + 0.6, 0.4, 0.5, 0.3 + 0.4, 1.0 / 3.0, 2.0 / 3.0, 1.0]
)


def _shape(rng):
    """Square, wide and tall shapes from 0 to MAX_SIDE, biased towards small."""
    kind = rng.integers(0, 10)
    if kind == 0:  # large
        r, c = rng.integers(32, MAX_SIDE + 1, size=2)
    elif kind <= 2:  # square
        r = c = rng.integers(0, 17)
    elif kind <= 4:  # square, medium
        r = c = rng.integers(0, MAX_SIDE + 1)
    else:  # anything small, either way rectangular
        r, c = rng.integers(0, 13, size=2)
    return int(r), int(c)


def _values(rng, family, r, c):
    shape = (r, c)
    if family == "uniform":
        return rng.random(shape)
    if family == "normal":
        return rng.normal(size=shape) * 10.0 ** rng.integers(-3, 4)
    if family == "small_int":
        hi = int(rng.integers(1, 5))
        return rng.integers(0, hi + 1, size=shape).astype(np.float64) - rng.integers(0, 2) * hi
    if family == "constant":
        return np.full(shape, rng.choice([0.0, -0.0, 1.0, -2.5, 0.5, 1e300, 5e-324]))
    if family == "signed_zero":
        return rng.choice([0.0, -0.0, 0.0, -0.0, 1.0, -1.0], size=shape)
    if family == "repeated":
        base_r, base_c = max(1, (r + 1) // 2), max(1, (c + 1) // 2)
        base = rng.integers(0, 4, size=(base_r, base_c)).astype(np.float64) * 0.25
        return base[rng.integers(0, base_r, size=r)][:, rng.integers(0, base_c, size=c)]
    if family == "rounding":
        return rng.choice(_ROUNDING_VALUES, size=shape) * rng.choice([1.0, -1.0, 10.0, 3.0])
    if family == "wide_range":
        exponents = rng.uniform(-320.0, 200.0, size=shape)
        return rng.choice([-1.0, 1.0], size=shape) * 10.0 ** exponents
    if family == "cancel":  # large offset plus small integers: reduced costs round
        return 1e16 * rng.choice([0.0, 1.0, -1.0]) + rng.integers(0, 5, size=shape)
    if family == "iou":  # mostly exact zeros beside a few overlaps, as IoU matrices are
        values = rng.random(shape)
        values[rng.random(shape) < 0.7] = 0.0
        return values
    if family == "quantised":
        return np.round(rng.random(shape), int(rng.integers(1, 3)))
    if family == "permutation":
        values = np.zeros(shape)
        k = min(r, c)
        if k:
            values[rng.permutation(r)[:k], rng.permutation(c)[:k]] = 1.0
        return values
    raise AssertionError(family)


FAMILIES = [
    "uniform", "normal", "small_int", "constant", "signed_zero", "repeated",
    "rounding", "wide_range", "cancel", "iou", "quantised", "permutation",
]
MATRICES_PER_FAMILY = 900  # x 12 families = 10,800 matrices, each solved both ways


@pytest.mark.parametrize("family", FAMILIES)
def test_random_matrices_match_scipy(solve, family):
    rng = np.random.default_rng([20240611, FAMILIES.index(family)])
    for n in range(MATRICES_PER_FAMILY):
        r, c = _shape(rng)
        matrix = _values(rng, family, r, c)
        for maximise in (False, True):
            assert_same_as_scipy(solve, matrix, maximise, label=f"{family}#{n}")
        if n % 3 == 0:  # the transposed problem too: the c < r path and its mirror
            assert_same_as_scipy(solve, matrix.T, n % 2 == 0, label=f"{family}#{n}.T")


def test_every_shape_up_to_twelve(solve):
    """Each shape 0..12 x 0..12, tie-heavy values, both directions."""
    rng = np.random.default_rng(7)
    for r in range(13):
        for c in range(13):
            for _ in range(4):
                matrix = rng.integers(0, 3, size=(r, c)).astype(np.float64)
                assert_same_as_scipy(solve, matrix, False, label="shape")
                assert_same_as_scipy(solve, matrix, True, label="shape")


def test_larger_matrices_match_scipy(solve):
    rng = np.random.default_rng(99)
    for r, c in [(150, 150), (100, 230), (230, 100), (200, 200), (300, 40)]:
        for matrix in (rng.random((r, c)), rng.integers(0, 4, size=(r, c)).astype(np.float64)):
            assert_same_as_scipy(solve, matrix, False, label="large")
            assert_same_as_scipy(solve, matrix, True, label="large")


def test_reference_agrees_with_scipy(solve):
    """The Python transcription of the contract is itself SciPy's choice."""
    rng = np.random.default_rng(5)
    for n in range(300):
        r, c = (int(x) for x in rng.integers(0, 8, size=2))
        family = FAMILIES[n % len(FAMILIES)]
        matrix = _values(rng, family, r, c)
        for maximise in (False, True):
            expected_rows, expected_cols = linear_sum_assignment(matrix, maximize=maximise)
            assert reference(matrix, maximise) == (
                "ok", expected_rows.tolist(), expected_cols.tolist()
            ), (family, matrix.tolist(), maximise)


# ---------------------------------------------------------------- edges


@pytest.mark.parametrize("shape", [(0, 0), (0, 1), (0, 7), (1, 0), (7, 0)])
@pytest.mark.parametrize("maximise", [False, True])
def test_empty_sides_give_no_pairs(solve, shape, maximise):
    status, rows, cols, _ = solve(np.zeros(shape), maximise)
    assert status == OK
    assert rows.tolist() == [] and cols.tolist() == []
    expected_rows, expected_cols = linear_sum_assignment(np.zeros(shape), maximize=maximise)
    assert expected_rows.tolist() == [] and expected_cols.tolist() == []


@pytest.mark.parametrize("maximise", [False, True])
def test_one_by_n_and_n_by_one(solve, maximise):
    rng = np.random.default_rng(11)
    for n in range(1, 40):
        for values in (rng.random(n), rng.integers(0, 3, size=n).astype(np.float64), np.zeros(n)):
            # 1 x N: the best column; among equal best, the lowest index.
            best = int(np.argmax(values) if maximise else np.argmin(values))
            status, rows, cols, _ = solve(values.reshape(1, n), maximise)
            assert (status, rows.tolist(), cols.tolist()) == (OK, [0], [best])
            assert_same_as_scipy(solve, values.reshape(1, n), maximise)
            # N x 1: the best row, the same way.
            status, rows, cols, _ = solve(values.reshape(n, 1), maximise)
            assert (status, rows.tolist(), cols.tolist()) == (OK, [best], [0])
            assert_same_as_scipy(solve, values.reshape(n, 1), maximise)


def test_documented_examples(solve):
    status, rows, cols, _ = solve(np.array([[0.6, 0.5], [0.5, 0.0]]), True)
    assert (status, rows.tolist(), cols.tolist()) == (OK, [0, 1], [1, 0])
    status, rows, cols, _ = solve(np.full((2, 3), 0.5), True)
    assert (status, rows.tolist(), cols.tolist()) == (OK, [0, 1], [0, 1])
    status, rows, cols, _ = solve(np.full((3, 2), 0.5), True)
    assert (status, rows.tolist(), cols.tolist()) == (OK, [0, 1], [0, 1])


def test_rows_strictly_ascending_and_disjoint(solve):
    rng = np.random.default_rng(3)
    for _ in range(200):
        r, c = (int(x) for x in rng.integers(1, 30, size=2))
        status, rows, cols, _ = solve(rng.integers(0, 2, size=(r, c)).astype(float), False)
        assert status == OK and len(rows) == min(r, c)
        assert np.all(np.diff(rows) > 0)
        assert len(set(cols.tolist())) == len(cols)
        assert rows.min() >= 0 and rows.max() < r and cols.min() >= 0 and cols.max() < c


# ---------------------------------------------------------------- invalid input


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, -math.nan])
@pytest.mark.parametrize("maximise", [False, True])
def test_non_finite_entry_is_refused_with_its_index(solve, bad, maximise):
    rng = np.random.default_rng(17)
    for r, c in [(1, 1), (1, 5), (5, 1), (3, 3), (2, 6), (6, 2), (9, 4), (40, 70), (70, 40)]:
        for _ in range(10):
            matrix = rng.random((r, c))
            k = int(rng.integers(0, r * c))
            matrix.flat[k] = bad
            status, rows, cols, first = solve(matrix, maximise)
            assert (status, rows.tolist(), cols.tolist(), first) == (INVALID_INPUT, [], [], k)
            # Several bad entries: the first in the given row-major order counts.
            later = rng.integers(k, r * c, size=3)
            matrix.flat[later] = rng.choice([math.nan, math.inf, -math.inf], size=3)
            status, _, _, first = solve(matrix, maximise)
            assert (status, first) == (INVALID_INPUT, k)


def test_non_finite_index_is_that_of_the_given_matrix_when_transposed(solve):
    # 4 x 2 is solved transposed; the index still counts the given 4 x 2 layout.
    matrix = np.zeros((4, 2))
    matrix[2, 1] = math.inf
    matrix[3, 0] = math.nan
    status, _, _, first = solve(matrix, True)
    assert (status, first) == (INVALID_INPUT, 5)
    assert reference(matrix, True) == ("invalid", 5)


def test_non_finite_entry_refused_even_when_a_finite_solution_exists(solve):
    # SciPy takes +inf as a forbidden cell; this solver refuses every infinity.
    matrix = np.array([[1.0, math.inf], [math.inf, 1.0]])
    assert linear_sum_assignment(matrix)[1].tolist() == [0, 1]
    status, _, _, first = solve(matrix, False)
    assert (status, first) == (INVALID_INPUT, 1)
    status, _, _, first = solve(np.array([[-math.inf, 0.0]]), True)
    assert (status, first) == (INVALID_INPUT, 0)


def test_subnormal_and_extreme_finite_values_are_accepted(solve):
    for matrix in (
        np.array([[5e-324, -5e-324], [0.0, -0.0]]),
        np.array([[1.7976931348623157e308, 0.0], [0.0, 1.0]]),
        np.array([[-1.7976931348623157e308, 2.2250738585072014e-308]]),
    ):
        for maximise in (False, True):
            assert_same_as_scipy(solve, matrix, maximise, label="extreme")


# ---------------------------------------------------------------- overflow


def test_overflow_follows_the_contract(solve):
    """Finite entries whose sums overflow: the result is the contract's, which
    fails on an infinite path cost of either sign (SciPy only on +inf) and
    otherwise agrees with SciPy."""
    rng = np.random.default_rng(23)
    values = [1.7976931348623157e308, -1.7976931348623157e308, 1e308, -1e308, 9e307, 0.0, 1.0]
    infeasible = 0
    for _ in range(1500):
        r, c = (int(x) for x in rng.integers(1, 5, size=2))
        matrix = rng.choice(values, size=(r, c))
        maximise = bool(rng.integers(0, 2))
        expected = reference(matrix, maximise)
        status, rows, cols, _ = solve(matrix, maximise)
        if expected[0] == "infeasible":
            infeasible += 1
            assert (status, rows.tolist(), cols.tolist()) == (INFEASIBLE, [], []), matrix.tolist()
        else:
            assert (status, rows.tolist(), cols.tolist()) == (OK, expected[1], expected[2])
            assert_same_as_scipy(solve, matrix, maximise, label="overflow")
    assert infeasible > 0  # the error path was exercised


def test_infeasible_example(solve):
    matrix = np.array([[-1.7e308, -1.7e308], [1e308, 1e308], [-1.7e308, 1.7e308]])
    assert reference(matrix, False) == ("infeasible",)
    status, rows, cols, _ = solve(matrix, False)
    assert (status, rows.tolist(), cols.tolist()) == (INFEASIBLE, [], [])
