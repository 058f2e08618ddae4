"""Argument binding and value conversion, seen through the module's functions."""

import math

import numpy as np
import pytest

import kelvane

BOX = [0.0, 0.0, 1.0, 1.0]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: kelvane.iou(BOX, BOX, "xyxy", 1),
         "iou() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: kelvane.iou_3d([0] * 7, [0] * 7, [0] * 7),
         "iou_3d() takes 2 positional arguments but 3 were given"),
        (lambda: kelvane.iou([0, 0, 1, 1]),
         "iou() missing 1 required positional argument: 'box_b'"),
        (lambda: kelvane.iou(),
         "iou() missing 2 required positional arguments: 'box_a' and 'box_b'"),
        (lambda: kelvane.iou(box_b=BOX),
         "iou() missing 1 required positional argument: 'box_a'"),
        (lambda: kelvane.iou(BOX, BOX, box_a=BOX),
         "iou() got multiple values for argument 'box_a'"),
        (lambda: kelvane.iou(BOX, BOX, fmt="xyxy"),
         "iou() got an unexpected keyword argument 'fmt'"),
        (lambda: kelvane.iou(BOX, BOX, Box_Format="xyxy"),
         "iou() got an unexpected keyword argument 'Box_Format'"),
        # Surplus positionals are reported before any keyword is looked at.
        (lambda: kelvane.iou(BOX, BOX, "xyxy", 1, fmt=1),
         "iou() takes from 2 to 3 positional arguments but 4 were given"),
        # Keywords in the caller's order: the first offending one wins.
        (lambda: kelvane.iou(BOX, fmt=1, box_b=BOX, other=2),
         "iou() got an unexpected keyword argument 'fmt'"),
        (lambda: kelvane.iou(BOX, box_a=BOX, fmt=1),
         "iou() got multiple values for argument 'box_a'"),
        # A bad keyword is reported before the missing list.
        (lambda: kelvane.iou(fmt=1),
         "iou() got an unexpected keyword argument 'fmt'"),
        (lambda: kelvane.iou_matrix([], [], "xyxy", None, None),
         "iou_matrix() takes from 2 to 3 positional arguments but 5 were given"),
        (lambda: kelvane.iou_3d_matrix([]),
         "iou_3d_matrix() missing 1 required positional argument: 'boxes_b'"),
    ],
)
def test_binding_errors(call, message, assert_no_note):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message
    assert_no_note(error.value)


def test_a_keyword_that_is_not_valid_utf8_matches_nothing():
    with pytest.raises(TypeError) as error:
        kelvane.iou(BOX, BOX, **{"box_format\ud800": "xyxy"})
    assert str(error.value) == "iou() got an unexpected keyword argument 'box_format\ud800'"


def test_keywords_bind_by_name():
    assert kelvane.iou(box_b=[0, 0, 2, 2], box_a=[0, 0, 1, 1], box_format="xyxy") == 0.25
    assert kelvane.iou([0, 0, 2, 2], box_format="xywh", box_b=[1, 1, 2, 2]) == 1 / 7


class Fails:
    """Raises from every conversion hook the binding layer may call."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    __index__ = __float__


@pytest.mark.parametrize(
    ("box_a", "error_type", "message"),
    [
        ([0, 0, 1], ValueError, "expected a sequence of length 4 (got 3)"),
        ([0, 0, 1, 1, 1], ValueError, "expected a sequence of length 4 (got 5)"),
        ("abc", ValueError, "expected a sequence of length 4 (got 3)"),
        ("abcd", TypeError, "must be real number, not str"),
        ([0, 0, 1, "1"], TypeError, "must be real number, not str"),
        ([0, 0, 1, None], TypeError, "must be real number, not NoneType"),
        ({0: 1}, TypeError, "'dict' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        (iter(BOX), TypeError, "'list_iterator' object is not an instance of 'Sequence'"),
        (5, TypeError, "'int' object is not an instance of 'Sequence'"),
        ([0, 0, 1, 10**400], OverflowError, "int too large to convert to float"),
        ([0, 0, 1, Fails(ZeroDivisionError("from __float__"))], ZeroDivisionError, "from __float__"),
    ],
)
def test_single_box_conversion_errors(box_a, error_type, message, assert_note):
    with pytest.raises(error_type) as error:
        kelvane.iou(box_a, BOX)
    assert str(error.value) == message
    assert_note(error.value, "box_a")


def test_the_note_names_the_failing_parameter(assert_note):
    with pytest.raises(ValueError) as error:
        kelvane.iou(BOX, [1, 2])
    assert_note(error.value, "box_b")
    with pytest.raises(TypeError) as error:
        kelvane.iou(BOX, BOX, box_format=1)
    assert str(error.value) == "'int' object is not an instance of 'str'"
    assert_note(error.value, "box_format")


def test_conversion_stops_at_the_first_failing_parameter():
    class Recorder:
        calls = 0

        def __float__(self):
            Recorder.calls += 1
            return 0.0

    with pytest.raises(ValueError):
        kelvane.iou([0, 0, 1], [Recorder()] * 4)
    assert Recorder.calls == 0


def test_text_options_are_parsed_after_every_conversion(assert_no_note):
    # A wrong box_format is reported only once both boxes have converted.
    with pytest.raises(ValueError) as error:
        kelvane.iou([0, 0, 1], BOX, box_format="nope")
    assert str(error.value) == "expected a sequence of length 4 (got 3)"
    with pytest.raises(ValueError) as error:
        kelvane.iou(BOX, BOX, box_format="nope")
    assert str(error.value) == 'unknown box_format "nope", expected "xyxy" or "xywh"'
    assert_no_note(error.value)


@pytest.mark.parametrize(
    "value",
    [1, True, np.float32(0.25), np.float64(0.5), np.int64(3), 2**53, float("nan"), float("inf")],
)
def test_double_conversion_accepts_numbers(value):
    box = [0, 0, value, 1]
    expected = kelvane.iou([0, 0, float(value), 1], BOX)
    assert math.isnan(expected) or kelvane.iou(box, BOX) == expected


def test_double_conversion_uses_dunder_float_and_index():
    class WithFloat:
        def __float__(self):
            return 1.0

    class WithIndex:
        def __index__(self):
            return 1

    assert kelvane.iou([0, 0, WithFloat(), WithIndex()], BOX) == 1.0


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit, MemoryError])
def test_interrupts_from_conversions_reach_the_caller_unchanged(interrupt):
    with pytest.raises(interrupt):
        kelvane.iou([0, 0, 1, Fails(interrupt())], BOX)


def test_a_str_subclass_is_text():
    class Text(str):
        pass

    assert kelvane.iou(BOX, BOX, Text("xywh")) == 1.0


def test_a_text_that_utf8_cannot_encode(assert_note):
    with pytest.raises(UnicodeEncodeError) as error:
        kelvane.iou(BOX, BOX, "\ud800")
    assert_note(error.value, "box_format")


@pytest.mark.parametrize(
    ("text", "quoted"),
    [
        ("XYXY", '"XYXY"'),
        (" xyxy", '" xyxy"'),
        ("xyxy ", '"xyxy "'),
        ("", '""'),
        ("x\ty", '"x\\ty"'),
        ('say "hi"\\', '"say \\"hi\\"\\\\"'),
        ("line\nbreak\r\x00", '"line\\nbreak\\r\\0"'),
        ("\x01\x7f", '"\\u{1}\\u{7f}"'),
        ("caf\u00e9 \u65e5\u672c", '"caf\u00e9 \u65e5\u672c"'),
        ("e\u0301", '"e\\u{301}"'),
        ("\u200b\u00a0", '"\\u{200b}\\u{a0}"'),
        ("'", "\"'\""),
    ],
)
def test_unknown_box_format_quotes_the_text(text, quoted):
    with pytest.raises(ValueError) as error:
        kelvane.iou(BOX, BOX, text)
    assert str(error.value) == f'unknown box_format {quoted}, expected "xyxy" or "xywh"'
