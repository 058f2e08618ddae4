"""Shared fixtures.

`native_core` builds the pure C++ computations (src/core) together with the
small C-ABI shims in tests/native into one shared library, through the
`kelvane_core_tests` target of CMakeLists.txt (so with the module's own
compiler options), and loads it with ctypes. It lets the tests drive
computations that the module only exposes indirectly (the assignment solver,
the text quoting) on arbitrary inputs.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE_TARGET = "kelvane_core_tests"


def _build_tool(name: str) -> str | None:
    """`name` from this environment's scripts folder, where the `test` extra
    installs cmake and ninja, else from PATH."""
    local = pathlib.Path(sysconfig.get_path("scripts")) / name
    if local.is_file() and os.access(local, os.X_OK):
        return str(local)
    return shutil.which(name)


def _sanitized_process() -> bool:
    # The sanitizer build of the module runs with the runtimes preloaded;
    # the test library is then instrumented the same way.
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def _run(command: list[str], what: str) -> None:
    # The build tools are not under test: they run without the sanitizer
    # runtimes that the test process may have preloaded.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError(
            f"{what} of the native test library failed: {' '.join(command)}\n{result.stdout}{result.stderr}"
        )


def _build_native_core(out_dir: pathlib.Path) -> pathlib.Path:
    """Configures and builds the test library in `out_dir`; returns its path."""
    cmake = _build_tool("cmake")
    if cmake is None:
        raise RuntimeError("cmake is needed to build the native test library (the `test` extra installs it)")
    build = out_dir / "build"
    configure = [cmake, "-S", str(ROOT), "-B", str(build), f"-DPython_EXECUTABLE={sys.executable}"]
    if _sanitized_process():
        configure += ["-DCMAKE_BUILD_TYPE=Debug", "-DKELVANE_SANITIZE=ON"]
    else:
        configure += ["-DCMAKE_BUILD_TYPE=Release"]
    ninja = _build_tool("ninja")
    if ninja is not None:
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    _run(configure, "configuring")
    _run([cmake, "--build", str(build), "--target", NATIVE_TARGET, "--parallel", str(os.cpu_count() or 1)],
         "building")
    return build / f"lib{NATIVE_TARGET}.so"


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
