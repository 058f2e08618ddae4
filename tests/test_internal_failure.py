"""The internal-failure exception and its report, the one-time NumPy lookup,
the shared array borrow registry, and the refusal of a second interpreter."""

import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kelvane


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


def registry_module():
    core = "numpy._core" if int(np.__version__.split(".")[0]) >= 2 else "numpy.core"
    return __import__(core + ".multiarray", fromlist=["multiarray"])


class Registry(ctypes.Structure):
    acquire = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.py_object)
    release = ctypes.PYFUNCTYPE(None, ctypes.c_void_p, ctypes.py_object)
    _fields_ = [
        ("version", ctypes.c_uint64),
        ("state", ctypes.c_void_p),
        ("acquire_read", acquire),
        ("release_read", release),
        ("acquire_write", acquire),
        ("release_write", release),
    ]


@pytest.fixture
def registry():
    kelvane.iou_matrix(np.zeros((1, 4)), [])  # attaches the registry if nobody has
    capsule = registry_module()._kelvane_array_borrows
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return Registry.from_address(get_pointer(capsule, b"_kelvane_array_borrows"))


def test_the_registry_lives_on_numpy_and_has_a_version(registry):
    assert registry.version >= 1


def test_a_writable_borrow_elsewhere_blocks_reading_the_same_memory(registry):
    boxes = np.zeros((4, 4))
    assert registry.acquire_write(registry.state, boxes) == 0
    try:
        with pytest.raises(BaseException) as error:
            kelvane.iou_matrix(boxes[1:3], [])
        assert not isinstance(error.value, Exception)
        assert "borrowed for writing" in error.value.args[0]
        # Memory that does not overlap is free to read.
        other = np.zeros((2, 4))
        assert kelvane.iou_matrix(other, other) == [[0.0, 0.0], [0.0, 0.0]]
        assert registry.acquire_write(registry.state, boxes[2:]) == -1
    finally:
        registry.release_write(registry.state, boxes)
    assert kelvane.iou_matrix(boxes, []) == [[]] * 4


def test_read_borrows_are_given_back_after_every_call(registry):
    boxes = np.zeros((3, 4))
    kelvane.iou_matrix(boxes, boxes)
    with pytest.raises(ValueError):
        kelvane.iou_matrix(boxes, np.zeros((1, 5)))
    with pytest.raises(TypeError):
        kelvane.iou_matrix(boxes, [[1]])
    # No read borrow is left behind: a writer may take the array now.
    assert registry.acquire_write(registry.state, boxes) == 0
    registry.release_write(registry.state, boxes)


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
    with pytest.raises(MemoryError):
        kelvane.iou_matrix(boxes, boxes)
