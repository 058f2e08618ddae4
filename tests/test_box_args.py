"""Box-set arguments: NumPy arrays read in place or through their strides,
sequences of boxes, and the errors of both."""

import warnings

import numpy as np
import pytest

import kelvane

ARRAY_LINE = "TypeError: failed to extract field PyBoxes::Array.0, caused by TypeError: "
LIST_LINE = "TypeError: failed to extract field PyBoxes::List.0, caused by "


def neither_form(array_cause, list_cause, kind="PyBoxes"):
    return (
        f"failed to extract enum {kind} ('Array | List')\n"
        f"- variant Array (Array): {ARRAY_LINE.replace('PyBoxes', kind)}{array_cause}\n"
        f"- variant List (List): {LIST_LINE.replace('PyBoxes', kind)}{list_cause}"
    )


@pytest.mark.parametrize(
    ("boxes", "array_cause", "list_cause"),
    [
        ([[0, 0, 1]], "'list' object is not an instance of 'ndarray'",
         "ValueError: expected a sequence of length 4 (got 3)"),
        (None, "'None' is not an instance of 'ndarray'",
         "TypeError: 'None' is not an instance of 'Sequence'"),
        ({"a": 1}, "'dict' object is not an instance of 'ndarray'",
         "TypeError: 'dict' object is not an instance of 'Sequence'"),
        ((b for b in []), "'generator' object is not an instance of 'ndarray'",
         "TypeError: 'generator' object is not an instance of 'Sequence'"),
        ([[0, 0, 1, "x"]], "'list' object is not an instance of 'ndarray'",
         "TypeError: must be real number, not str"),
        (np.zeros(4), "'ndarray' object is not an instance of 'ndarray'",
         "TypeError: 'float64' object is not an instance of 'Sequence'"),
        (np.zeros((2, 3, 4)), "'ndarray' object is not an instance of 'ndarray'",
         "ValueError: expected a sequence of length 4 (got 3)"),
    ],
)
def test_a_box_set_in_neither_form(boxes, array_cause, list_cause, assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.iou_matrix(boxes, [])
    assert str(error.value) == neither_form(array_cause, list_cause)
    assert_note(error.value, "boxes_a")


def test_a_text_is_not_a_list_of_boxes():
    with pytest.raises(TypeError) as error:
        kelvane.iou_matrix("abcd", [])
    assert "a str cannot be taken as a list" in str(error.value)


def test_the_causes_of_a_row_error_are_listed():
    class Chained:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise ValueError("outer") from inner

    with pytest.raises(TypeError) as error:
        kelvane.iou_matrix([[0, 0, 0, Chained()]], [])
    assert str(error.value).endswith(
        "caused by ValueError: outer, caused by KeyError: 'inner'")


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit, MemoryError])
def test_interrupts_are_never_folded_into_the_type_error(interrupt):
    class Interrupts:
        def __float__(self):
            raise interrupt()

    with pytest.raises(interrupt):
        kelvane.iou_matrix([[0, 0, 0, Interrupts()]], [])


def test_3d_sets_name_their_own_type(assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.iou_3d_matrix([], [[0] * 6])
    assert str(error.value) == neither_form(
        "'list' object is not an instance of 'ndarray'",
        "ValueError: expected a sequence of length 7 (got 6)", kind="PyBoxes3d")
    assert_note(error.value, "boxes_b")


@pytest.mark.parametrize(
    ("shape", "message"),
    [
        ((3, 5), "boxes array must have shape (N, 4), got [3, 5]"),
        ((0, 3), "boxes array must have shape (N, 4), got [0, 3]"),
        ((1, 7), "boxes array must have shape (N, 4), got [1, 7]"),
    ],
)
def test_a_float64_array_of_the_wrong_width(shape, message, assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.iou_matrix(np.zeros((1, 4)), np.zeros(shape))
    assert str(error.value) == message
    assert_no_note(error.value)


def test_the_format_is_checked_before_the_shape():
    with pytest.raises(ValueError, match="unknown box_format"):
        kelvane.iou_matrix(np.zeros((2, 5)), [], "xyxx")


def test_empty_sets():
    assert kelvane.iou_matrix([], [[0, 0, 1, 1]]) == []
    assert kelvane.iou_matrix(np.zeros((0, 4)), [[0, 0, 1, 1]]) == []
    assert kelvane.iou_matrix([[0, 0, 1, 1]] * 2, []) == [[], []]
    assert kelvane.iou_matrix([[0, 0, 1, 1]] * 2, np.zeros((0, 4))) == [[], []]


def test_the_same_array_twice():
    boxes = np.array([[0, 0, 2, 2], [1, 1, 3, 3]], dtype=float)
    assert kelvane.iou_matrix(boxes, boxes) == [[1.0, 1 / 7], [1 / 7, 1.0]]


def test_xywh_rows():
    # [1, 2, 3, 4] in "xywh" is the box (1, 2, 4, 6); [0, 0, 4, 6] is itself.
    expected = [[kelvane.iou([1, 2, 4, 6], [0, 0, 4, 6])]]
    assert expected == [[0.5]]
    for boxes in ([[1, 2, 3, 4]], np.array([[1, 2, 3, 4]], dtype=float)):
        assert kelvane.iou_matrix(boxes, [[0, 0, 4, 6]], "xywh") == expected


def test_sequence_kinds_of_boxes():
    expected = [[1.0]]
    box = (0, 0, 1, 1)
    for boxes in ([box], (box,), [list(box)], [np.array(box, dtype=float)], [range(4)], [b"\x00\x00\x01\x01"]):
        result = kelvane.iou_matrix(boxes, boxes)
        assert result == expected or result == [[1.0]]


def test_a_lying_len_does_not_reserve_its_size():
    class Boxes:
        def __len__(self):
            return 2**62

        def __getitem__(self, index):
            if index >= 2:
                raise IndexError(index)
            return [0, 0, 1, 1]

    assert kelvane.iou_matrix(Boxes(), [[0, 0, 1, 1]]) == [[1.0], [1.0]]


def test_a_failing_len_only_loses_the_hint():
    class Boxes(list):
        def __len__(self):
            raise RuntimeError("no length")

    assert kelvane.iou_matrix(Boxes([[0, 0, 1, 1]]), [[0, 0, 1, 1]]) == [[1.0]]


def test_an_array_reshaped_by_a_later_conversion():
    # iou_threshold's __float__ runs after boxes_a was accepted as an array.
    boxes = np.zeros((4, 4))

    class Reshapes:
        def __float__(self):
            boxes.resize((2, 8), refcheck=False)
            return 0.5

    with pytest.raises(ValueError) as error:
        kelvane.match_boxes(boxes, [[0, 0, 1, 1]], iou_threshold=Reshapes())
    assert str(error.value) == "boxes array must have shape (N, 4), got [2, 8]"


def test_an_array_retyped_by_a_later_conversion():
    boxes = np.zeros((4, 4))

    class Retypes:
        def __float__(self):
            with warnings.catch_warnings():
                # Retyping in place is deprecated, not gone; it is what a
                # caller's callback may still do to an array we were given.
                warnings.simplefilter("ignore", DeprecationWarning)
                boxes.dtype = np.int64
            return 0.5

    with pytest.raises(ValueError) as error:
        kelvane.match_boxes(boxes, [[0, 0, 1, 1]], iou_threshold=Retypes())
    assert str(error.value) == (
        "boxes_a changed during the call: an array argument must keep its memory, shape, strides and "
        "element type until the call returns"
    )


def test_an_array_subclass_is_an_array():
    class Boxes(np.ndarray):
        pass

    boxes = np.array([[0, 0, 1, 1]], dtype=float).view(Boxes)
    assert kelvane.iou_matrix(boxes, boxes) == [[1.0]]


def test_float64_equivalents_are_arrays_big_endian_is_a_list():
    native = np.array([[0, 0, 2, 2]], dtype="<f8")
    swapped = native.astype(">f8")
    assert kelvane.iou_matrix(swapped, native) == [[1.0]]
    # A big-endian array fails the array form: only the List path can take it,
    # so a wrong width is a row error rather than the shape error.
    with pytest.raises(TypeError, match="expected a sequence of length 4 \\(got 5\\)"):
        kelvane.iou_matrix(np.zeros((1, 5), dtype=">f8"), [])


class EmptiesItsRow:
    """A coordinate whose float() empties the row it stands in."""

    def __init__(self):
        self.row = None

    def __float__(self):
        self.row.clear()
        return 0.0


@pytest.mark.parametrize("rows_before", [0, 7, 8, 30])
def test_a_row_emptied_while_it_is_read(rows_before):
    first = EmptiesItsRow()
    row = [first, 0.0, 1.0, 1.0]
    first.row = row
    with pytest.raises(TypeError) as error:
        kelvane.iou_matrix([[0, 0, 1, 1]] * rows_before + [row], [])
    assert str(error.value) == neither_form("'list' object is not an instance of 'ndarray'",
                                            "IndexError: list index out of range")


@pytest.mark.parametrize("at", [0, 7, 8, 20])
def test_rows_replaced_while_earlier_ones_are_read(at):
    # Rows read ahead of their turn are read again once Python code has run.
    boxes = [[0.0, 0.0, 1.0, 1.0] for _ in range(30)]

    class Moves:
        def __float__(self):
            for k in range(at + 1, 30):
                boxes[k] = [5.0, 5.0, 6.0, 6.0]
            return 0.0

    boxes[at][0] = Moves()
    result = kelvane.iou_matrix(boxes, [[0.0, 0.0, 1.0, 1.0]])
    assert result == [[1.0]] * (at + 1) + [[0.0]] * (29 - at)
