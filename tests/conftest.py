"""Shared fixtures.

`native_core` builds the pure C++ computations (src/core) together with the
small C-ABI shims in tests/native into one shared library and loads it with
ctypes. It lets the tests drive computations that the module only exposes
indirectly (the assignment solver, the text quoting) on arbitrary inputs.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _build_native_core(out_dir: pathlib.Path) -> pathlib.Path:
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        raise RuntimeError("a C++ compiler (g++) is needed to build the native test library")
    sources = sorted(str(p) for p in (ROOT / "src" / "core").glob("*/*.cpp"))
    sources += sorted(str(p) for p in (ROOT / "tests" / "native").glob("*.cpp"))
    library = out_dir / "libkelvane_core_tests.so"
    command = [
        compiler, "-std=c++20", "-O2", "-ffp-contract=off", "-fPIC", "-shared",
        "-Wall", "-Wextra", "-I", str(ROOT / "src"), *sources, "-o", str(library),
    ]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"building the native test library failed:\n{result.stderr}")
    return library


@pytest.fixture(scope="session")
def native_core(tmp_path_factory):
    return ctypes.CDLL(str(_build_native_core(tmp_path_factory.mktemp("native"))))


# Exception notes exist from CPython 3.11 on; on 3.10 a failed conversion is
# raised without its "while processing" note.
HAS_NOTES = hasattr(BaseException, "add_note")


@pytest.fixture
def assert_note():
    def check(error: BaseException, parameter: str) -> None:
        expected = [f"while processing '{parameter}'"] if HAS_NOTES else None
        assert getattr(error, "__notes__", None) == expected

    return check


@pytest.fixture
def assert_no_note():
    def check(error: BaseException) -> None:
        assert getattr(error, "__notes__", None) is None

    return check
