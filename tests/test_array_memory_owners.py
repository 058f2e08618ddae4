"""Arrays whose memory belongs to an object that is not an array.

A NumPy array's `base` chain ends in the object its memory came from. When
that is an array, the module watches it (see test_arrays_changed_*). When it
is another object, Python code that runs during the call (a later
argument's conversion, a finalizer between frames, a signal handler at a
poll) could free that memory through it, while the array still points
there. What the module does then depends on the object:

- held: an exact bytearray, mmap.mmap or array.array, or a memoryview of
  such an object. The module holds a memoryview of it for the call, so the
  code that would resize or close it (`bytearray.extend`, `mmap.close`,
  `mmap.resize`, `array.array.extend`) fails with BufferError there;
- watched: a memoryview of an ndarray (`np.asarray(memoryview(x))`). `x` is
  watched like any owner: new memory, a new size, element type or shape
  end the call with the ValueError naming the argument, and values written
  in place are read as they are;
- copied: anything else (NumPy's DummyArray behind `as_strided` and
  `sliding_window_view`, a ctypes object, an `__array_interface__` holder,
  subclasses of bytearray and mmap.mmap, whose resizing the module cannot
  vouch for). The module reads a copy taken when the argument was
  converted: the call returns what it returns for those values, whatever
  happens to the object later. A ctypes object is copied even when NumPy's
  memoryview of it is in the chain: `ctypes.resize` frees the memory of an
  object whose buffer is exported all the same.

Every change below frees the memory the array reads, or would: in CI's
sanitizer leg (AddressSanitizer, PYTHONMALLOC=malloc) a read of it stops
the run. Arrays are larger than NumPy's cache of small blocks (1 KiB),
which would otherwise keep freed memory from the sanitizer. After a change
that freed its memory, a test reads only the copy it took before the call.

test_no_python_code_runs_between_converting_and_reading checks the ground
all of this stands on: a call that converted an argument runs no Python
code of its own before reading it (no import, no attribute looked up on a
module), so that what was converted is what is read."""

import array
import ctypes
import dataclasses
import functools
import json
import mmap
import subprocess
import sys
import textwrap
from typing import Any, Callable

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided, sliding_window_view

import kelvane
from array_changes import (
    BOX,
    METRICS,
    at_every_signal_while,
    boxes_2d,
    boxes_3d,
    changed,
    new_memory,
    once,
    reshaped,
    resized,
    retyped,
    while_borrowed,
    while_calling,
)

# --- How an array over memory of another object is made --------------------
#
# Each construction takes the values (a C-contiguous array of two
# dimensions) and a folder for files, and returns the array and the object
# a change acts on. The comments give the `base` chain as NumPy 1.26 and 2
# make it.


def strided_over(values, folder):
    # ndarray -> DummyArray (whose .base is `owner`)
    owner = values.copy()
    return as_strided(owner, owner.shape, owner.strides), owner


def sliding_windows_over(values, folder):
    # ndarray -> ndarray (the windows) -> DummyArray (whose .base is `flat`)
    flat = values.ravel().copy()
    width = values.shape[1]
    return sliding_window_view(flat, width)[::width], flat


def memoryview_of_an_ndarray(values, folder):
    # ndarray -> memoryview (whose .obj is `owner`)
    owner = values.copy()
    return np.asarray(memoryview(owner)), owner


def ndarray_over(exporter_type):
    def build(values, folder):
        # ndarray -> the exporter, which NumPy let go of its buffer
        exporter = exporter_type(values.tobytes())
        return np.ndarray(values.shape, values.dtype, buffer=exporter), exporter

    return build


def frombuffer_of(exporter_type):
    def build(values, folder):
        # ndarray -> ndarray -> memoryview (whose .obj is the exporter, kept
        # exported by NumPy)
        exporter = exporter_type(values.tobytes())
        return np.frombuffer(exporter, values.dtype).reshape(values.shape), exporter

    return build


class Bytes(bytearray):
    """A bytearray subclass: the module cannot know how it resizes."""


def bytes_of_array(data):
    return array.array("B", data)


def anonymous_mmap(data, kind=mmap.mmap):
    mapping = kind(-1, len(data))
    mapping.write(data)
    return mapping


class Mapping(mmap.mmap):
    """An mmap.mmap subclass: the module cannot know how it closes."""


def memmap_in(values, folder):
    # memmap -> mmap.mmap, which NumPy let go of its buffer
    mapped = np.memmap(folder / "values", dtype=values.dtype, mode="w+", shape=values.shape)
    mapped[...] = values
    return mapped, mapped._mmap


def ctypes_array(values):
    row = np.ctypeslib.as_ctypes_type(values.dtype) * values.shape[1]
    return (row * values.shape[0]).from_buffer_copy(values.tobytes())


def ctypes_as_array(values, folder):
    # ndarray -> memoryview (whose .obj is the ctypes array)
    owner = ctypes_array(values)
    return np.ctypeslib.as_array(owner), owner


def ctypes_frombuffer(values, folder):
    # ndarray -> ndarray -> the ctypes array
    owner = ctypes_array(values)
    return np.frombuffer(owner, values.dtype).reshape(values.shape), owner


class Interface:
    """An object that shows the memory of an array it holds."""

    def __init__(self, array):
        self.array = array
        self.__array_interface__ = array.__array_interface__


def interface_holder(values, folder):
    # ndarray -> Interface
    holder = Interface(values.copy())
    return np.asarray(holder), holder


# --- What Python code does to the object --------------------------------------


def owner_given_new_memory(owner):
    # One row: as good as any other count, and quick for a large array.
    new_memory(owner, 1)


def owner_resized(owner):
    resized(owner, len(owner) - 1)


def owner_retyped(owner):
    retyped(owner, np.dtype(f"i{owner.itemsize}"))


def owner_reshaped(owner):
    reshaped(owner, (owner.size,))


def owner_rows_reversed(owner):
    owner[...] = owner[::-1].copy()


def extended(exporter):
    # Grown by its own length, so that it moves: an append may fit in the
    # room that bytearray and array.array keep spare.
    exporter.extend(bytes(len(exporter)))


def closed(mapping):
    mapping.close()


def mapping_resized(mapping):
    mapping.resize(2 * len(mapping))


def ctypes_resized(owner):
    ctypes.resize(owner, 2 * ctypes.sizeof(owner))


def interface_given_new_memory(holder):
    new_memory(holder.array, 1)


# The outcomes.
HELD = "the change fails with BufferError"
WATCHED = "the call ends with the ValueError naming the argument"
COPIED = "the call reads the values as they were converted"
AS_WRITTEN = "the call reads the values as they were written"


@dataclasses.dataclass(frozen=True)
class Case:
    build: Callable[[np.ndarray, Any], tuple]
    change: Callable[[Any], None]
    outcome: str


CASES = {
    "as_strided, owner given new memory": Case(strided_over, owner_given_new_memory, COPIED),
    "as_strided, owner resized": Case(strided_over, owner_resized, COPIED),
    "sliding_window_view, owner given new memory": Case(sliding_windows_over, owner_given_new_memory, COPIED),
    "sliding_window_view, owner resized": Case(sliding_windows_over, owner_resized, COPIED),
    "memoryview of an ndarray, owner given new memory": Case(memoryview_of_an_ndarray, owner_given_new_memory, WATCHED),
    "memoryview of an ndarray, owner resized": Case(memoryview_of_an_ndarray, owner_resized, WATCHED),
    "memoryview of an ndarray, owner retyped": Case(memoryview_of_an_ndarray, owner_retyped, WATCHED),
    "memoryview of an ndarray, owner reshaped": Case(memoryview_of_an_ndarray, owner_reshaped, WATCHED),
    "memoryview of an ndarray, values written": Case(memoryview_of_an_ndarray, owner_rows_reversed, AS_WRITTEN),
    "ndarray over a bytearray, extended": Case(ndarray_over(bytearray), extended, HELD),
    "frombuffer of a bytearray, extended": Case(frombuffer_of(bytearray), extended, HELD),
    "ndarray over a bytearray subclass, extended": Case(ndarray_over(Bytes), extended, COPIED),
    "memmap, its mmap closed": Case(memmap_in, closed, HELD),
    "ndarray over an mmap, closed": Case(ndarray_over(anonymous_mmap), closed, HELD),
    "ndarray over an mmap, resized": Case(ndarray_over(anonymous_mmap), mapping_resized, HELD),
    "ndarray over an mmap subclass, closed": Case(
        ndarray_over(functools.partial(anonymous_mmap, kind=Mapping)), closed, COPIED
    ),
    "ndarray over an array.array, extended": Case(ndarray_over(bytes_of_array), extended, HELD),
    "frombuffer of an array.array, extended": Case(frombuffer_of(bytes_of_array), extended, HELD),
    "ctypes array through as_array, resized": Case(ctypes_as_array, ctypes_resized, COPIED),
    "ctypes array through frombuffer, resized": Case(ctypes_frombuffer, ctypes_resized, COPIED),
    "__array_interface__ holder, its array given new memory": Case(interface_holder, interface_given_new_memory, COPIED),
}


def read_after(case, values):
    """The values the call reads when it ends without an error."""
    return values[::-1] if case.outcome == AS_WRITTEN else values


class Attempt:
    """Runs a case's change and notes how it went: "done", or the error."""

    def __init__(self, case, target):
        self.case, self.target, self.outcomes, self.error = case, target, [], None

    def __call__(self):
        try:
            self.case.change(self.target)
        except Exception as error:
            self.outcomes.append(type(error))
            self.error = error
            raise
        self.outcomes.append("done")


def test_the_constructions_end_their_chains_as_the_table_says(tmp_path):
    # If NumPy made these chains otherwise, the cases would test something else.
    values = np.arange(160.0).reshape(40, 4)

    def ends(array):
        while isinstance(array, np.ndarray):
            array = array.base
        return array

    def end_type(name):
        return type(ends(CASES[name].build(values, tmp_path)[0])).__name__

    assert end_type("as_strided, owner given new memory") == "DummyArray"
    assert end_type("sliding_window_view, owner resized") == "DummyArray"
    assert ends(memoryview_of_an_ndarray(values, tmp_path)[0]).obj.__class__ is np.ndarray
    assert end_type("ndarray over a bytearray, extended") == "bytearray"
    assert ends(frombuffer_of(bytearray)(values, tmp_path)[0]).obj.__class__ is bytearray
    assert end_type("ndarray over a bytearray subclass, extended") == "Bytes"
    assert end_type("memmap, its mmap closed") == "mmap"
    assert end_type("ndarray over an mmap subclass, closed") == "Mapping"
    assert end_type("ndarray over an array.array, extended") == "array"
    assert ends(frombuffer_of(bytes_of_array)(values, tmp_path)[0]).obj.__class__ is array.array
    assert isinstance(ends(ctypes_as_array(values, tmp_path)[0]).obj, ctypes.Array)
    assert isinstance(ends(ctypes_frombuffer(values, tmp_path)[0]), ctypes.Array)
    assert end_type("__array_interface__ holder, its array given new memory") == "Interface"
    for name, case in CASES.items():
        built = case.build(values, tmp_path)[0]
        assert built.shape == values.shape and (built == values).all(), name


# --- The values ----------------------------------------------------------------

ROWS = 40


def nearby(boxes, rng):
    """Boxes shifted a little: most pairs still overlap."""
    return boxes + rng.uniform(-0.5, 0.5, (len(boxes), 1))


def matching_fields(matching):
    return matching.matches, matching.scores, matching.unmatched_a, matching.unmatched_b


def mask_fields(mask):
    return mask.size, mask.counts


RESULT_CLASSES = {"ClearMetrics", "IdentityMetrics", "HotaMetrics", "EvaluationResult", "AccumulatorResult"}


def fields(result):
    """Every field of a result, nested results included, as text (NaN equals NaN)."""
    if type(result).__name__ not in RESULT_CLASSES:
        return repr(result)
    return {name: fields(getattr(result, name)) for name in dir(result) if not name.startswith("_")}


# --- Box functions: boxes_a changed by the conversion of boxes_b ---------------

BOX_FUNCTIONS = {
    "iou_matrix": (kelvane.iou_matrix, boxes_2d, lambda result: result),
    "match_boxes": (kelvane.match_boxes, boxes_2d, matching_fields),
    "iou_3d_matrix": (kelvane.iou_3d_matrix, boxes_3d, lambda result: result),
    "match_boxes_3d": (kelvane.match_boxes_3d, boxes_3d, matching_fields),
}


@pytest.mark.parametrize("case_name", CASES)
@pytest.mark.parametrize("function_name", BOX_FUNCTIONS)
def test_boxes_a_changed_by_the_conversion_of_boxes_b(function_name, case_name, tmp_path):
    function, make, outcome = BOX_FUNCTIONS[function_name]
    case = CASES[case_name]
    rng = np.random.default_rng(21)
    values = make(rng, ROWS)
    plain_b = nearby(values, rng)
    boxes_a, target = case.build(values, tmp_path)
    attempt = Attempt(case, target)

    class ChangesBoxesA:
        def __float__(self):
            attempt()
            return float(plain_b[0, 0])

    boxes_b = plain_b.tolist()
    boxes_b[0][0] = ChangesBoxesA()
    if case.outcome == HELD:
        # An error raised while a box list converts is reported as any
        # other is there: folded into the TypeError of a box set in neither
        # form (see test_box_args.py).
        with pytest.raises(TypeError) as error:
            function(boxes_a, boxes_b)
        assert attempt.outcomes == [BufferError]
        assert str(error.value).endswith(f"caused by BufferError: {attempt.error}")
        # Nothing was changed: the array still reads its values.
        assert outcome(function(boxes_a, plain_b)) == outcome(function(values, plain_b))
    elif case.outcome == WATCHED:
        with pytest.raises(ValueError) as error:
            function(boxes_a, boxes_b)
        assert str(error.value) == changed("boxes_a")
    else:
        result = function(boxes_a, boxes_b)
        assert outcome(result) == outcome(function(read_after(case, values).copy(), plain_b))
    if case.outcome != HELD:
        assert attempt.outcomes == ["done"]


# --- Box functions and mask_encode: changed by a signal handler at a poll -------
#
# Calls long enough to poll several times. A handler makes the change once,
# at the first signal that comes inside the call: after it, nothing but a
# copy holds the old values, and a change that fails fails alike each time.

POLLED_BOX_FUNCTIONS = {
    # Just over the 2**22 pairs after which the IoU loop polls. iou_matrix
    # takes boxes_a through the same argument code as match_boxes, and its
    # full matrix of as many values would be most of this file's time.
    "match_boxes": (lambda a, b: kelvane.match_boxes(a, b, method="greedy"), boxes_2d, 2100, matching_fields),
    "iou_3d_matrix": (kelvane.iou_3d_matrix, boxes_3d, 300, lambda result: result),
    "match_boxes_3d": (lambda a, b: kelvane.match_boxes_3d(a, b, method="greedy"), boxes_3d, 300, matching_fields),
}


@functools.cache
def polled_values(function_name):
    function, make, rows, outcome = POLLED_BOX_FUNCTIONS[function_name]
    rng = np.random.default_rng(22)
    values, partner = make(rng, rows), make(rng, rows)
    return values, partner, outcome(function(values, partner))


@pytest.mark.parametrize("case_name", CASES)
@pytest.mark.parametrize("function_name", POLLED_BOX_FUNCTIONS)
def test_boxes_a_changed_at_a_poll(function_name, case_name, tmp_path):
    function, _make, _rows, outcome = POLLED_BOX_FUNCTIONS[function_name]
    case = CASES[case_name]
    values, partner, expected = polled_values(function_name)
    boxes_a, target = case.build(values, tmp_path)
    attempt = Attempt(case, target)
    function(values[:2], partner[:2])  # anything done once per process is done outside the timer
    # boxes_b is read in place and held borrowed for the whole call, whatever
    # becomes of boxes_a.
    with at_every_signal_while(while_borrowed(partner), once(attempt)):
        if case.outcome == HELD:
            with pytest.raises(BufferError):
                function(boxes_a, partner)
        elif case.outcome == WATCHED:
            with pytest.raises(ValueError) as error:
                function(boxes_a, partner)
            assert str(error.value) == changed("boxes_a")
        else:
            result = function(boxes_a, partner)
    if case.outcome == COPIED:
        assert outcome(result) == expected
    # Values written in the middle of the call are read partly before and
    # partly after: the result is the caller's own doing.
    assert attempt.outcomes == [BufferError if case.outcome == HELD else "done"]


BITMAP_SHAPE = (4096, 5120)  # five polls of mask_encode, one every 2**22 pixels


@functools.cache
def bitmap_values():
    rng = np.random.default_rng(23)
    blocks = rng.integers(0, 2, (BITMAP_SHAPE[0] // 16, BITMAP_SHAPE[1] // 16), dtype=np.uint8)
    bitmap = np.kron(blocks, np.ones((16, 16), dtype=np.uint8))
    return bitmap, mask_fields(kelvane.mask_encode(bitmap))


def encode(bitmap):
    return kelvane.mask_encode(bitmap)


@pytest.mark.parametrize("case_name", CASES)
def test_a_bitmap_changed_at_a_poll(case_name, tmp_path):
    case = CASES[case_name]
    values, expected = bitmap_values()
    bitmap, target = case.build(values, tmp_path)
    attempt = Attempt(case, target)
    encode(values[:2])  # anything done once per process is done outside the timer
    # mask_encode has no other argument to hold borrowed, and may hold a copy
    # of this one: inside the call is where the frame of `encode` waits.
    signals = []
    with at_every_signal_while(while_calling(encode, signals), once(attempt)):
        if case.outcome == HELD:
            with pytest.raises(BufferError):
                encode(bitmap)
        elif case.outcome == WATCHED:
            with pytest.raises(ValueError) as error:
                encode(bitmap)
            assert str(error.value) == changed("bitmap")
        else:
            mask = encode(bitmap)
    assert attempt.outcomes == [BufferError if case.outcome == HELD else "done"]
    if case.outcome in (COPIED, AS_WRITTEN):
        assert len(signals) >= 3, "the call ended before the change could be made inside it"
    if case.outcome == COPIED:
        assert mask_fields(mask) == expected


# --- Metric functions: frame 1 changed by the finalizer of frame 0 ------------


def sequence_values():
    rng = np.random.default_rng(24)
    gt = boxes_2d(rng, ROWS)
    return {"gt": gt, "pred": nearby(gt, rng)}


def sequence_changed_by_a_finalizer(side, frame1, values, change):
    """Two frames, the second of ROWS objects. gt_boxes[0] is an array
    whose finalizer makes `change`; the first predicted id's conversion
    takes it out of gt_boxes, so the module's reference is its last one, and
    the finalizer runs when the module lets frame 0 go: after every frame was
    converted and checked, before frame 1 is read. Frame 1 of `side` is
    `frame1`."""

    class LetGoByTheModule(np.ndarray):
        def __del__(self):
            change()

    ids = list(range(1, ROWS + 1))
    gt_boxes = [np.array(BOX).view(LetGoByTheModule), frame1 if side == "gt" else values["gt"]]
    pred_boxes = [BOX, frame1 if side == "pred" else values["pred"]]

    class TakesFrame0Out:
        def __index__(self):
            gt_boxes.clear()
            return 1

    return [[1], ids], gt_boxes, [[TakesFrame0Out()], ids], pred_boxes


def the_same_sequence_read_as(side, frame1, values):
    ids = list(range(1, ROWS + 1))
    gt_boxes = [BOX, frame1 if side == "gt" else values["gt"]]
    pred_boxes = [BOX, frame1 if side == "pred" else values["pred"]]
    return [[1], ids], gt_boxes, [[1], ids], pred_boxes


@pytest.mark.parametrize("case_name", CASES)
@pytest.mark.parametrize("side", ["gt", "pred"])
@pytest.mark.parametrize("metric", METRICS)
def test_a_frame_changed_by_an_earlier_frames_finalizer(metric, side, case_name, tmp_path, monkeypatch):
    case = CASES[case_name]
    values = sequence_values()
    frame1, target = case.build(values[side], tmp_path)
    attempt = Attempt(case, target)
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: unraisable.append(type(report.exc_value)))
    arguments = sequence_changed_by_a_finalizer(side, frame1, values, attempt)
    if case.outcome == WATCHED:
        with pytest.raises(ValueError) as error:
            METRICS[metric](*arguments)
        assert str(error.value) == changed(f"{side}_boxes[1]")
    else:
        # A finalizer's error cannot end the call: it is reported, and the
        # frame is read as it was converted (held: nothing changed; copied:
        # from the copy).
        result = METRICS[metric](*arguments)
        read = read_after(case, values[side])
        assert fields(result) == fields(METRICS[metric](*the_same_sequence_read_as(side, read, values)))
    if case.outcome == HELD:
        assert attempt.outcomes == unraisable == [BufferError]
    else:
        assert (attempt.outcomes, unraisable) == (["done"], [])


# --- Accumulator.update: gt_boxes changed by the conversion of pred_ids --------


def accumulator_with_one_frame():
    accumulator = kelvane.Accumulator()
    accumulator.update([7], [[0, 0, 2, 2]], [7], [[0, 0, 2, 1]])
    return accumulator


@pytest.mark.parametrize("case_name", CASES)
def test_accumulator_update_with_gt_boxes_changed_by_a_later_conversion(case_name, tmp_path):
    case = CASES[case_name]
    values = sequence_values()
    gt_boxes, target = case.build(values["gt"], tmp_path)
    attempt = Attempt(case, target)

    class ChangesTheBoxes:
        def __index__(self):
            attempt()
            return 1

    ids = list(range(1, ROWS + 1))
    accumulator = accumulator_with_one_frame()
    before = fields(accumulator.compute())
    refusal = {HELD: BufferError, WATCHED: ValueError}.get(case.outcome)
    if refusal is not None:
        with pytest.raises(refusal) as error:
            accumulator.update(ids, gt_boxes, [ChangesTheBoxes()] + ids[1:], values["pred"])
        if refusal is ValueError:
            assert str(error.value) == changed("gt_boxes")
        # A refused update leaves no trace.
        assert accumulator.num_frames == 1
        assert fields(accumulator.compute()) == before
    else:
        accumulator.update(ids, gt_boxes, [ChangesTheBoxes()] + ids[1:], values["pred"])
        expected = accumulator_with_one_frame()
        expected.update(ids, read_after(case, values["gt"]).copy(), ids, values["pred"])
        assert fields(accumulator.compute()) == fields(expected.compute())
    assert attempt.outcomes == [BufferError if case.outcome == HELD else "done"]


# --- No Python code of the module's own inside a call --------------------------

# Run in a fresh interpreter, so that no earlier test made the first calls:
# whatever the module looks up once per process (NumPy's C API, the shared
# borrow registry, the types it names in errors) it looks up on import.
NO_PYTHON_CODE = textwrap.dedent(
    """
    import builtins, json, sys
    import numpy as np
    import kelvane

    core = "numpy._core" if int(np.__version__.split(".")[0]) >= 2 else "numpy.core"
    multiarray = sys.modules[core + ".multiarray"]
    boxes = np.array([[0.0, 0.0, 1.0, 1.0], [0.0, 0.0, 2.0, 2.0]])
    ids = np.array([1, 2], dtype=np.int64)
    bitmap = np.eye(8, dtype=np.uint8)

    imports, lookups, errors = [], [], []
    real_import = builtins.__import__

    def recording_import(name, *args, **kwargs):
        imports.append(name)
        return real_import(name, *args, **kwargs)

    previous_getattr = multiarray.__dict__.get("__getattr__")

    def recording_getattr(name):
        lookups.append(name)
        if previous_getattr is not None:
            return previous_getattr(name)
        raise AttributeError(f"module {multiarray.__name__!r} has no attribute {name!r}")

    builtins.__import__ = recording_import
    multiarray.__getattr__ = recording_getattr
    try:
        kelvane.iou_matrix([[0, 0, 1, 1]], [[0, 0, 2, 2]])
        kelvane.iou_matrix(boxes, boxes)
        kelvane.compute_clear([ids, ids], [boxes, boxes], [ids, ids], [boxes, boxes])
        kelvane.mask_encode(bitmap)
        kelvane.match_boxes(boxes, boxes)
        kelvane.Accumulator().update(ids, boxes, ids, boxes)
        for rows in ([[1, 2, 3]], [5]):
            try:
                kelvane.iou_matrix(rows, [[0, 0, 1, 1]])
            except TypeError as error:
                errors.append(str(error))
    finally:
        builtins.__import__ = real_import
        if previous_getattr is None:
            del multiarray.__getattr__
        else:
            multiarray.__getattr__ = previous_getattr
    print(json.dumps({"imports": imports, "lookups": lookups, "errors": errors}))
    """
)


def test_no_python_code_runs_between_converting_and_reading():
    # Python code run after an argument was converted could change it (an
    # import hook, a module's __getattr__): the conversions and reads of a
    # call run none, not even the first time.
    result = subprocess.run([sys.executable, "-c", NO_PYTHON_CODE], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    assert len(seen["errors"]) == 2
    assert "'Sequence'" in seen["errors"][1]
    assert (seen["imports"], seen["lookups"]) == ([], [])


def released_before_the_call(dtype, shape):
    """An array over a bytearray whose memoryview (NumPy's, the only export)
    was released: the bytearray may have been resized since."""
    data = bytearray(np.ones(shape, dtype=dtype).tobytes())
    array = np.frombuffer(data, dtype=dtype).reshape(shape)
    array.base.base.release()
    return array


def closed_before_the_call(dtype, shape):
    """An array over an mmap that was closed: its memory is unmapped."""
    mapped = mmap.mmap(-1, int(np.prod(shape)) * np.dtype(dtype).itemsize)
    array = np.ndarray(shape, dtype=dtype, buffer=mapped)
    mapped.close()
    return array


GONE_BEFORE_THE_CALL = {
    "memoryview released": (released_before_the_call, "operation forbidden on released memoryview object"),
    "mmap closed": (closed_before_the_call, "mmap closed or invalid"),
}


@pytest.mark.parametrize("gone", GONE_BEFORE_THE_CALL)
def test_memory_given_back_before_the_call_is_refused_not_read(gone):
    # The exporter refuses to give a buffer again: its error ends the call,
    # naming the argument, instead of a read of memory that may be gone.
    make, message = GONE_BEFORE_THE_CALL[gone]
    calls = [
        ("boxes_b", lambda: kelvane.iou_matrix([[0, 0, 1, 1]], make(np.float64, (3, 4)))),
        ("gt_boxes", lambda: kelvane.Accumulator().update([1, 2, 3], make(np.float64, (3, 4)), [], [])),
        ("bitmap", lambda: kelvane.mask_encode(make(np.uint8, (4, 5)))),
    ]
    for parameter, call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == message
        if sys.version_info >= (3, 11):
            assert raised.value.__notes__ == [f"while processing '{parameter}'"]
