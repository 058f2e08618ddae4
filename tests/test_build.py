"""What the build promises beyond the module's functions: one exported
symbol, and the version of pyproject.toml in the compiled core."""

import pathlib
import re
import shutil
import subprocess

import kelvane
from kelvane import _kelvane

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_the_module_exports_only_its_init_function():
    # Anything else exported (inline functions and template instances of the
    # C++ runtime among them) could bind to another extension's copy.
    nm = shutil.which("nm")
    assert nm is not None, "nm (binutils) is needed to list the module's symbols"
    listing = subprocess.run([nm, "-D", "--defined-only", _kelvane.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__kelvane"]


def test_the_version_comes_from_pyproject():
    text = (ROOT / "pyproject.toml").read_text()
    declared = re.search(r'^version = "([^"]+)"$', text, re.MULTILINE).group(1)
    assert kelvane.version() == kelvane.__version__ == declared
