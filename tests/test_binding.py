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


# --- bool: exactly True or False, or a NumPy bool scalar --------------------

# The left pixel of a 1 x 2 mask against the whole mask: IoU 0.5, but 1.0
# when the second mask is a crowd region (the first mask's area divides).
LEFT_PIXEL = kelvane.Mask((1, 2), [0, 1, 1])
WHOLE = kelvane.Mask((1, 2), [0, 2])


def numpy_bool_like(name="bool_", module="numpy", **methods):
    """A type that passes the NumPy bool scalar test by its module and name."""
    return type(name, (), {"__module__": module, **methods})


class BoolRaises:
    def __bool__(self):
        raise ZeroDivisionError("from __bool__")


@pytest.mark.parametrize(
    ("flag", "crowd"),
    [
        (True, True),
        (False, False),
        (np.bool_(True), True),
        (np.bool_(False), False),
        (numpy_bool_like("bool_", __bool__=lambda self: True)(), True),
        (numpy_bool_like("bool", __bool__=lambda self: False)(), False),
    ],
)
def test_bool_accepts_true_false_and_numpy_bool_scalars(flag, crowd):
    assert kelvane.mask_iou(LEFT_PIXEL, WHOLE, flag) == (1.0 if crowd else 0.5)


def test_a_numpy_bool_is_asked_through_its_type():
    # __bool__ is the type's special method: one set on the instance is not asked.
    flag = numpy_bool_like(__bool__=lambda self: True)()
    flag.__bool__ = lambda: False
    assert kelvane.mask_iou(LEFT_PIXEL, WHOLE, flag) == 1.0


@pytest.mark.parametrize(
    ("flag", "error_type", "message"),
    [
        (1, TypeError, "'int' object is not an instance of 'bool'"),
        (0, TypeError, "'int' object is not an instance of 'bool'"),
        (None, TypeError, "'None' is not an instance of 'bool'"),
        (np.int64(1), TypeError, "'int64' object is not an instance of 'bool'"),
        (BoolRaises(), TypeError, "'BoolRaises' object is not an instance of 'bool'"),
        (numpy_bool_like(module="numpyx", __bool__=lambda self: True)(), TypeError,
         "'bool_' object is not an instance of 'bool'"),
        (numpy_bool_like("boolean", __bool__=lambda self: True)(), TypeError,
         "'boolean' object is not an instance of 'bool'"),
        (numpy_bool_like("bool_")(), TypeError,
         "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion"),
        (numpy_bool_like("bool", __bool__=lambda self: 1)(), TypeError,
         "'int' object is not an instance of 'bool'"),
        (numpy_bool_like("bool", __bool__=lambda self: None)(), TypeError,
         "'None' is not an instance of 'bool'"),
        (numpy_bool_like("bool_", __bool__=BoolRaises.__bool__)(), ZeroDivisionError, "from __bool__"),
    ],
)
def test_bool_refusals(flag, error_type, message, assert_note):
    with pytest.raises(error_type) as error:
        kelvane.mask_iou(LEFT_PIXEL, WHOLE, flag)
    assert str(error.value) == message
    assert_note(error.value, "is_crowd")


# --- the type name in a type mismatch ----------------------------------------

class _QualnameRaises(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise AttributeError(name)
        return super().__getattribute__(name)


class _QualnameNotText(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 5
        return super().__getattribute__(name)


@pytest.mark.parametrize("metaclass", [_QualnameRaises, _QualnameNotText])
def test_a_type_name_that_cannot_be_read(metaclass, assert_note):
    nameless = metaclass("Nameless", (), {})()
    with pytest.raises(TypeError) as error:
        kelvane.iou(nameless, BOX)
    assert str(error.value) == "'<failed to extract type name>' object is not an instance of 'Sequence'"
    assert_note(error.value, "box_a")
    with pytest.raises(TypeError) as error:
        kelvane.iou(BOX, BOX, nameless)
    assert str(error.value) == "'<failed to extract type name>' object is not an instance of 'str'"


def test_the_type_name_is_the_qualified_name():
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError) as error:
        kelvane.iou(Outer.Inner(), BOX)
    assert str(error.value) == (
        "'test_the_type_name_is_the_qualified_name.<locals>.Outer.Inner' object is not an instance of 'Sequence'")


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


# --- sequences: the iterator protocol for everything but exact lists and tuples

class OwnIter(list):
    """A list whose own iteration gives other items than its storage."""

    def __init__(self, stored, iterated):
        super().__init__(stored)
        self.iterated = iterated

    def __iter__(self):
        return iter(self.iterated)


class OwnTupleIter(tuple):
    def __new__(cls, stored, iterated):
        made = super().__new__(cls, stored)
        made.iterated = iterated
        return made

    def __iter__(self):
        return iter(self.iterated)


def test_a_list_subclass_in_a_similarity_row_reads_through_its_own_iter():
    L = type("L", (list,), {"__iter__": lambda s: iter([0.25])})
    assert kelvane.compute_hota_from_similarity([[1]], [[7]], [[L([0.9])]]).loca_alphas[0] == 0.25


@pytest.mark.parametrize("kind", [OwnIter, OwnTupleIter])
def test_sequence_subclasses_read_through_their_own_iter(kind):
    far = [5.0, 5.0, 6.0, 6.0]
    # A box set and the ids of a frame, each read by the subclass's iteration.
    assert kelvane.iou_matrix(kind([far], [BOX]), [BOX]) == [[1.0]]
    clear = kelvane.compute_clear_from_similarity([kind([1], [1, 2])], [[3]], [[[0.9], [0.1]]])
    assert (clear.num_gt, clear.num_matches, clear.num_misses) == (2, 1, 1)


@pytest.mark.parametrize("sequence", [[BOX, BOX], (BOX, BOX), type("Plain", (list,), {})([BOX, BOX])])
def test_exact_and_plain_subclassed_sequences(sequence):
    assert kelvane.iou_matrix(sequence, [BOX]) == [[1.0], [1.0]]


class LenRaises(list):
    def __init__(self, items, error):
        super().__init__(items)
        self.error = error

    def __len__(self):
        raise self.error


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_from_len_propagates(interrupt):
    with pytest.raises(interrupt):
        kelvane.iou_matrix(LenRaises([BOX], interrupt()), [BOX])
    with pytest.raises(interrupt):
        kelvane.compute_clear_from_similarity(LenRaises([[1]], interrupt()), [[1]], [[[0.9]]])


@pytest.mark.parametrize("error", [RuntimeError("no length"), ValueError(), TypeError()])
def test_other_failures_of_len_only_lose_the_hint(error):
    assert kelvane.iou_matrix(LenRaises([BOX], error), [BOX]) == [[1.0]]


# --- integers out of their range ---------------------------------------------

TOO_LARGE = "Python int too large to convert to C long"
OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize(
    ("call", "message", "parameter"),
    [
        # ids: 64-bit signed, both ends
        (lambda: kelvane.compute_clear_from_similarity([[2**63]], [[1]], [[[0.5]]]), TOO_LARGE, "gt_ids"),
        (lambda: kelvane.compute_clear_from_similarity([[1]], [[-2**63 - 1]], [[[0.5]]]), TOO_LARGE, "pred_ids"),
        # run lengths: 64-bit signed first, then the 32-bit range
        (lambda: kelvane.Mask((1, 1), [2**64]), TOO_LARGE, "counts"),
        (lambda: kelvane.Mask((1, 1), [-2**63 - 1]), TOO_LARGE, "counts"),
        (lambda: kelvane.Mask((1, 1), [2**32]), OUT_OF_RANGE, "counts"),
        (lambda: kelvane.Mask((1, 1), [-1]), OUT_OF_RANGE, "counts"),
        # sizes: 64-bit unsigned; a negative value keeps the interpreter's text
        (lambda: kelvane.Mask((2**64, 1), []), TOO_LARGE, "size"),
        (lambda: kelvane.Mask((1, 2**100), []), TOO_LARGE, "size"),
        (lambda: kelvane.Mask((-1, 1), []), "can't convert negative int to unsigned", "size"),
    ],
)
def test_out_of_range_integers(call, message, parameter, assert_note):
    with pytest.raises(OverflowError) as error:
        call()
    assert str(error.value) == message
    assert_note(error.value, parameter)


def test_the_extreme_64_bit_values_convert():
    clear = kelvane.compute_clear_from_similarity([[2**63 - 1, -2**63]], [[1]], [[[0.9], [0.1]]])
    assert clear.num_gt == 2
    assert kelvane.Mask((2**64 - 1, 0), []).size == (2**64 - 1, 0)


# --- results longer than a Python list ---------------------------------------

def test_a_result_longer_than_a_list_can_be_raises_overflow_error(assert_no_note):
    with pytest.raises(OverflowError) as error:
        kelvane.mask_decode(kelvane.Mask((2**63, 0), []))
    assert str(error.value) == (
        "cannot make a list of 9223372036854775808 items: a Python list holds at most 9223372036854775807")
    assert_no_note(error.value)


def test_a_list_whose_storage_cannot_be_had_names_the_bytes():
    # 2**62 slots of 8 bytes: the interpreter refuses without trying.
    with pytest.raises(MemoryError) as error:
        kelvane.mask_decode(kelvane.Mask((2**62, 0), []))
    assert str(error.value) == (
        "could not allocate 36893488147419103232 bytes for a list of 4611686018427387904 items")
