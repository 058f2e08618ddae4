"""Runs every comparison in this folder: `python -m benchmarks [--quick] [NAME ...]`.

Each `benchmarks/bench_*.py` module is imported and its `main(argv)` called,
in the order of their names, with `--quick` passed on when given (fewer
repeats and the smaller cases, for a check that everything runs). NAME picks
modules by the part after "bench_" (`python -m benchmarks lsa`). A module
that fails is reported and the others still run; the exit status is 1 if
any failed.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import inspect
import pathlib
import sys
import time
import traceback

HERE = pathlib.Path(__file__).resolve().parent

def module_names() -> list[str]:
    return sorted(path.stem for path in HERE.glob("bench_*.py"))


@contextlib.contextmanager
def program_arguments(name: str, argv: list[str]):
    """sys.argv as if the module were run as a script, for a `main()` that
    reads it itself."""
    saved = sys.argv
    sys.argv = [str(HERE / f"{name}.py"), *argv]
    try:
        yield
    finally:
        sys.argv = saved


def run(name: str, quick: bool) -> bool:
    argv = ["--quick"] if quick else []
    print(f"\n==== {name} {' '.join(argv)}".rstrip() + " ====", flush=True)
    began = time.perf_counter()
    try:
        main = importlib.import_module(f"benchmarks.{name}").main
        if inspect.signature(main).parameters:
            status = main(argv)
        else:
            with program_arguments(name, argv):
                status = main()
    except SystemExit as stop:  # argparse's way out, or the module's own
        status = stop.code
    except Exception:
        traceback.print_exc()
        status = 1
    ok = status in (None, 0)
    print(f"==== {name}: {'done' if ok else f'FAILED ({status})'} in {time.perf_counter() - began:.1f} s ====",
          flush=True)
    return ok


def main(argv: list[str] | None = None) -> int:
    names = module_names()
    parser = argparse.ArgumentParser(prog="python -m benchmarks", description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats and smaller cases")
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help="modules to run: " + ", ".join(n.removeprefix("bench_") for n in names))
    args = parser.parse_args(argv)
    chosen = [f"bench_{n.removeprefix('bench_')}" for n in args.names] or names
    unknown = [n for n in chosen if n not in names]
    if unknown:
        parser.error(f"no such benchmark: {', '.join(unknown)}")
    failed = [name for name in chosen if not run(name, args.quick)]
    if failed:
        print(f"\nfailed: {', '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
