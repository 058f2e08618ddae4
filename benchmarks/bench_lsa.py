"""Linear sum assignment: kelvane's solver against SciPy's, in one process.

Run by hand:  python -m benchmarks lsa [--quick]
         or:  python benchmarks/bench_lsa.py [--quick] [--repeats N] [--seed S]

Builds the native test library exactly as the test suite does (the
`_build_native_core` helper of tests/conftest.py), then times both solvers on
the same random dense matrices, in both directions, and prints best and
median times and the ratio scipy / ours (> 1 means ours is faster). It also
checks that both return identical pairs.
"""

import argparse
import ctypes
import importlib.util
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np
from scipy.optimize import linear_sum_assignment

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = [(100, 100), (500, 500), (2000, 2000), (1000, 50)]
QUICK_SIZES = [(100, 100), (1000, 50)]
QUICK_REPEATS = 3


def _load_build_helper():
    spec = importlib.util.spec_from_file_location(
        "kelvane_tests_conftest", ROOT / "tests" / "conftest.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module._build_native_core


class Ours:
    def __init__(self, lib):
        size_t_p = ctypes.POINTER(ctypes.c_size_t)
        self.fn = lib.kelvane_test_lsa
        self.fn.restype = ctypes.c_int
        self.fn.argtypes = [
            ctypes.POINTER(ctypes.c_double), ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int,
            size_t_p, size_t_p, size_t_p, size_t_p,
        ]
        self.size_t_p = size_t_p

    def __call__(self, matrix, maximise):
        r, c = matrix.shape
        k = max(1, min(r, c))
        rows = np.empty(k, dtype=np.uintp)
        cols = np.empty(k, dtype=np.uintp)
        count = ctypes.c_size_t()
        first_invalid = ctypes.c_size_t()
        status = self.fn(
            matrix.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), r, c, int(maximise),
            rows.ctypes.data_as(self.size_t_p), cols.ctypes.data_as(self.size_t_p),
            ctypes.byref(count), ctypes.byref(first_invalid),
        )
        if status != 0:
            raise RuntimeError(f"solver status {status}")
        return rows[: count.value], cols[: count.value]


def _time(fn, repeats):
    times = []
    result = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help=f"only {', '.join(f'{r}x{c}' for r, c in QUICK_SIZES)}, {QUICK_REPEATS} repeats each")
    parser.add_argument("--repeats", type=int, default=0,
                        help="repeats per case (default: 25 small, 5 for 2000x2000)")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as tmp:
        lib = ctypes.CDLL(str(_load_build_helper()(pathlib.Path(tmp))))
        ours = Ours(lib)
        rng = np.random.default_rng(args.seed)

        header = (f"{'size':>11} {'dir':>4} {'scipy best':>11} {'ours best':>11} "
                  f"{'scipy med':>11} {'ours med':>11} {'ratio best':>10} {'ratio med':>9}  same")
        print(header)
        print("-" * len(header))
        all_faster = True
        all_same = True
        for r, c in QUICK_SIZES if args.quick else SIZES:
            matrix = np.ascontiguousarray(rng.random((r, c)))
            repeats = args.repeats or (QUICK_REPEATS if args.quick else 5 if r * c >= 1_000_000 else 25)
            for maximise in (False, True):
                # Interleave nothing: each solver's repeats run back to back on the same input.
                s_best, s_med, s_res = _time(
                    lambda: linear_sum_assignment(matrix, maximize=maximise), repeats)
                o_best, o_med, o_res = _time(lambda: ours(matrix, maximise), repeats)
                same = (np.array_equal(s_res[0], o_res[0].astype(np.int64))
                        and np.array_equal(s_res[1], o_res[1].astype(np.int64)))
                ratio_best, ratio_med = s_best / o_best, s_med / o_med
                all_faster &= ratio_best >= 1.0
                all_same &= same
                print(f"{f'{r}x{c}':>11} {'max' if maximise else 'min':>4} "
                      f"{s_best * 1e3:>9.3f}ms {o_best * 1e3:>9.3f}ms "
                      f"{s_med * 1e3:>9.3f}ms {o_med * 1e3:>9.3f}ms "
                      f"{ratio_best:>10.2f} {ratio_med:>9.2f}  {'yes' if same else 'NO'}")
        print()
        print("ratio = scipy time / our time; > 1 means ours is faster.")
        if not all_faster:
            print("WARNING: ours was slower than SciPy in at least one case (best of).")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
