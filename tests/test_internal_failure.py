"""The internal-failure exception and its report, the one-time NumPy lookup,
running out of memory, and the refusal of a second interpreter."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kelvane

ROOT = pathlib.Path(__file__).resolve().parent.parent

def run_python(code, **environment):
    env = {**os.environ, **environment}
    for name, value in environment.items():
        if value is None:
            env.pop(name)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, timeout=120)


WITHOUT_NUMPY = """
    import sys
    sys.modules["numpy"] = None  # any import of numpy now fails
    import kelvane
    print("iou", kelvane.iou([0, 0, 1, 1], [0, 0, 1, 1]))
    for attempt in range(2):
        try:
            kelvane.iou_matrix([[0, 0, 1, 1]], [])
        except BaseException as error:
            print(type(error).__name__, isinstance(error, Exception), isinstance(error, BaseException))
            print(repr(error.args))
            print(getattr(error, "__notes__", None))
"""


def test_without_numpy_single_boxes_work_and_box_sets_fail_internally():
    result = run_python(WITHOUT_NUMPY, KELVANE_BACKTRACE=None)
    lines = result.stdout.splitlines()
    assert lines[0] == "iou 1.0"
    assert lines[1] == "InternalFailure False True"
    message = eval(lines[2])[0]
    assert message.startswith("Failed to access NumPy array API capsule: ")
    assert "import of numpy halted" in message
    assert lines[3] == "None"
    # The lookup is tried again at the next call, and fails again.
    assert lines[4:6] == lines[1:3]
    report = result.stderr
    assert report.startswith("\nthread '")
    assert message in report
    # The hint comes with the first report only.
    assert report.count("KELVANE_BACKTRACE=1") == 1
    assert "stack backtrace" not in report


def test_the_report_names_the_place_that_raised_the_failure():
    # The NumPy lookup fails inside the one-time initialisation of its
    # interface: the report names that file, line and function, not the
    # common entry that turned the failure into the exception.
    report = run_python(WITHOUT_NUMPY, KELVANE_BACKTRACE=None).stderr
    location = re.search(r"^thread '.*' \(\d+\) failed at (.+):(\d+):(\d+) in (.+):$", report, re.MULTILINE)
    assert location is not None, report
    path, line, _, function = location.groups()
    assert pathlib.PurePath(path).parts[-3:] == ("src", "py", "numpy.cpp")
    assert "kelvane::py::numpy::api()" in function
    source = (ROOT / "src" / "py" / "numpy.cpp").read_text().splitlines()
    assert "throw_broken_invariant(" in source[int(line) - 1]


@pytest.mark.parametrize("setting", ["1", "full"])
def test_the_report_carries_a_stack_trace_when_asked(setting):
    result = run_python(WITHOUT_NUMPY, KELVANE_BACKTRACE=setting)
    assert result.stderr.count("stack backtrace:") == 2
    assert "KELVANE_BACKTRACE=1` environment variable" not in result.stderr


def test_the_failure_type_is_not_an_exception():
    result = run_python(WITHOUT_NUMPY + """
    try:
        kelvane.iou_matrix([[0, 0, 1, 1]], [])
    except Exception:
        print("caught as Exception")
    """)
    assert "caught as Exception" not in result.stdout
    assert "InternalFailure" in result.stderr  # the uncaught traceback


def test_a_second_interpreter_cannot_import_the_module(tmp_path):
    outcome = tmp_path / "outcome.txt"
    inside = (
        "try:\n"
        "    import kelvane._kelvane\n"
        "    outcome = 'imported'\n"
        "except ImportError as error:\n"
        "    outcome = 'ImportError: ' + str(error)\n"
        f"open({str(outcome)!r}, 'w').write(outcome)\n"
    )
    result = run_python(f"""
        import _testcapi
        import kelvane._kelvane
        _testcapi.run_in_subinterp({inside!r})
        print(kelvane._kelvane.iou([0, 0, 1, 1], [0, 0, 1, 1]))
    """)
    assert result.returncode == 0, result.stderr
    assert outcome.read_text().startswith("ImportError: kelvane._kelvane can be imported in only one interpreter")
    assert result.stdout.strip() == "1.0"


def test_running_out_of_memory_raises_memory_error():
    # Two broadcast views of a handful of boxes ask for a 2^21 x 2^21 matrix.
    boxes = np.lib.stride_tricks.as_strided(np.zeros(4), shape=(1 << 21, 4), strides=(0, 8))
    with pytest.raises(MemoryError) as error:
        kelvane.iou_matrix(boxes, boxes)
    assert str(error.value) == "could not allocate 35184372088832 bytes for a 2097152 x 2097152 matrix"
