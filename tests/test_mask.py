"""The Mask class, pycocotools' compressed counts text in both directions,
and how mask arguments (Mask objects and pycocotools-style dicts) are read."""

import inspect
import random
import weakref

import pytest

import kelvane
from kelvane import Mask
from masks_helpers import random_counts

OUT_OF_RANGE = "out of range integral type conversion attempted"
# The interpreter's own text for an int beyond 64 bits, as its C long
# conversion words it.
TOO_LARGE_FOR_C_LONG = "Python int too large to convert to C long"
# The run lengths go through the shared integer conversion, whose text for
# these is being changed to the interpreter's alongside; drop the mark once
# that lands.


# --- the class ---------------------------------------------------------------

@pytest.mark.parametrize(
    ("size", "counts", "area"),
    [
        ((0, 0), [], 0),
        ((0, 5), [0], 0),
        ((0, 5), [0, 0], 0),
        ((2, 3), [1, 2, 3], 2),
        ((2, 3), [0, 6], 6),  # a zero-length first run: starts with foreground
        ((2, 3), [6], 0),
        ((1, 5), [2, 0, 3], 0),  # an interior zero run joins its neighbours
        ((1, 5), [1, 1, 0, 0, 2, 1], 2),
        ((1, 2**33), [2**32 - 1, 0, 2**32 - 1, 0, 2], 0),
        ((2**64 - 1, 0), [], 0),
    ],
)
def test_valid_masks_keep_their_counts(size, counts, area):
    m = Mask(size, counts)
    assert m.size == size and type(m.size) is tuple
    assert m.counts == counts
    assert m.area() == area
    assert repr(m) == f"Mask(size=({size[0]}, {size[1]}), area={area})"


def test_keywords_tuples_and_number_like_items():
    class Index:
        def __index__(self):
            return 3

    m = Mask(counts=(1, 2, True, 2), size=[2, Index()])
    assert (m.size, m.counts, m.area()) == ((2, 3), [1, 2, 1, 2], 4)


@pytest.mark.parametrize(
    ("size", "counts", "error", "message", "note"),
    [
        ((2, 3), [], ValueError, "RLE counts cover 0 pixels, expected 6 (2 * 3)", None),
        ((2, 3), [7], ValueError, "RLE counts cover 7 pixels, expected 6 (2 * 3)", None),
        ((2**32, 2**32), [], ValueError, "mask dimensions too large: 4294967296 * 4294967296 overflows", None),
        # the overflow is reported before the sum is compared
        ((2**64 - 1, 2), [5], ValueError, "mask dimensions too large: 18446744073709551615 * 2 overflows", None),
        ((2, 3, 1), [6], ValueError, "expected a sequence of length 2 (got 3)", "size"),
        ((2,), [6], ValueError, "expected a sequence of length 2 (got 1)", "size"),
        ((-1, 3), [], OverflowError, None, "size"),
        ((2**64, 1), [], OverflowError, None, "size"),
        ((2.0, 3), [6], TypeError, None, "size"),
        (None, [6], TypeError, "'None' is not an instance of 'Sequence'", "size"),
        ((2, 3), [1, 2**32, 1], OverflowError, OUT_OF_RANGE, "counts"),
        ((2, 3), [-1, 7], OverflowError, OUT_OF_RANGE, "counts"),
        pytest.param((1, 1), [2**64], OverflowError, TOO_LARGE_FOR_C_LONG, "counts"),
        pytest.param((1, 1), [-2**64], OverflowError, TOO_LARGE_FOR_C_LONG, "counts"),
        ((2, 3), [1.0, 5], TypeError, None, "counts"),
        ((2, 3), "123", TypeError, None, "counts"),  # the text form goes through from_coco
        ((2, 3), {1: 2}, TypeError, "'dict' object is not an instance of 'Sequence'", "counts"),
    ],
)
def test_constructor_errors(size, counts, error, message, note, assert_note, assert_no_note):
    with pytest.raises(error) as raised:
        Mask(size, counts)
    if message is not None:
        assert str(raised.value) == message
    if note is None:
        assert_no_note(raised.value)
    else:
        assert_note(raised.value, note)


def test_size_is_converted_before_counts(assert_note):
    with pytest.raises(ValueError) as raised:
        Mask((1, 2, 3), "not read")
    assert_note(raised.value, "size")


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: Mask(), "Mask.__new__() missing 2 required positional arguments: 'size' and 'counts'"),
        (lambda: Mask((1, 1)), "Mask.__new__() missing 1 required positional argument: 'counts'"),
        (lambda: Mask((1, 1), [1], 3), "Mask.__new__() takes 2 positional arguments but 3 were given"),
        (lambda: Mask((1, 1), size=(1, 1)), "Mask.__new__() got multiple values for argument 'size'"),
        (lambda: Mask((1, 1), count=[1]), "Mask.__new__() got an unexpected keyword argument 'count'"),
        (lambda: Mask.from_coco((1, 1)), "Mask.from_coco() missing 1 required positional argument: 'counts'"),
        (lambda: Mask.from_coco((1, 1), "1", 2), "Mask.from_coco() takes 2 positional arguments but 3 were given"),
        (lambda: Mask.from_coco(size=(1, 1), text="1"), "Mask.from_coco() got an unexpected keyword argument 'text'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_class_frame():
    m = Mask((2, 3), [1, 2, 3])
    assert type(m).__module__ == "builtins" and type(m).__name__ == "Mask"
    assert m.counts is not m.counts
    changed = m.counts
    changed.append(9)
    assert m.counts == [1, 2, 3]
    for attribute in ("size", "counts"):
        with pytest.raises(AttributeError):
            setattr(m, attribute, None)
        with pytest.raises(AttributeError):
            delattr(m, attribute)
    with pytest.raises(AttributeError):
        m.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(m)
    with pytest.raises(TypeError):
        type("Sub", (Mask,), {})
    assert m != Mask((2, 3), [1, 2, 3])
    assert hash(m) == object.__hash__(m)


def test_methods_take_no_arguments():
    m = Mask((1, 1), [1])
    with pytest.raises(TypeError):
        m.area(1)
    with pytest.raises(TypeError):
        m.to_coco(x=1)


def test_docstrings_and_signatures():
    assert Mask.__doc__.startswith(
        "A run-length-encoded binary mask, COCO/pycocotools convention: alternating\n"
        "background/foreground run lengths walked column-major over an `(h, w)`\n"
        "image, always starting with a (possibly zero-length) background run."
    )
    assert str(inspect.signature(Mask)) == "(size, counts)"
    assert str(inspect.signature(Mask.from_coco)) == "(size, counts)"
    assert Mask.from_coco.__doc__.startswith("Decode pycocotools' compressed-string RLE form (`str` or `bytes`).")
    assert Mask.area.__doc__.startswith("Foreground pixel count.")
    assert Mask.to_coco.__doc__.startswith("pycocotools' compressed-string RLE form.")


# --- the compressed counts text ----------------------------------------------

@pytest.mark.parametrize(
    ("counts", "text"),
    [
        ([], ""),
        ([0], "0"),
        ([1, 2, 3], "123"),
        ([1, 2, 1, 2], "1210"),  # the fourth count is written as 2 - 2
        ([5, 20, 3, 2], "5d03^O"),
        ([3, 40, 100, 2, 0, 1], "3X1T3jNlLO"),
        ([4294967295], "oooooo3"),
        ([0, 4294967295, 0, 0], "0oooooo30QPPPPPL"),  # the largest fall: -4294967295
        ([1, 1, 2, 0], "112O"),
    ],
)
def test_text_both_directions(counts, text):
    size = (1, sum(counts))
    assert Mask(size, counts).to_coco() == text
    assert Mask.from_coco(size, text).counts == counts
    assert Mask.from_coco(size, text.encode()).counts == counts


def test_text_round_trips_random_counts():
    rng = random.Random(3)
    for _ in range(2000):
        n = rng.randrange(0, 12)
        big = rng.random() < 0.3
        counts = [rng.randrange(0, 2**32) if big else rng.randrange(0, 70) for _ in range(n)]
        size = (1, sum(counts))
        text = Mask(size, counts).to_coco()
        assert text.isascii() and all("0" <= ch <= "o" for ch in text)
        assert Mask.from_coco(size, text).counts == counts


@pytest.mark.parametrize(
    ("size", "text", "counts"),
    [
        ((0, 0), "", []),
        ((0, 5), "0", [0]),
        ((2, 3), "123", [1, 2, 3]),
        ((1, 0), "P" * 12 + "0", [0]),  # a longer group than needed is accepted
        ((1, 1), "Q" + "P" * 11 + "0", [1]),
        ((2, 73), "3X1T3jNlLO", [3, 40, 100, 2, 0, 1]),
    ],
)
def test_texts_that_decode(size, text, counts):
    for form in (text, text.encode()):
        m = Mask.from_coco(size, form)
        assert m.size == size and m.counts == counts


@pytest.mark.parametrize(
    ("size", "text", "message"),
    [
        ((1, 6), "12~", "invalid byte 0x7e in RLE counts string"),
        ((1, 6), "1 2", "invalid byte 0x20 in RLE counts string"),
        ((1, 6), "\u00e9", "invalid byte 0xc3 in RLE counts string"),
        ((1, 6), b"\xff", "RLE counts bytes must be valid ASCII"),
        ((1, 6), b"1\xc3", "RLE counts bytes must be valid ASCII"),
        ((1, 6), b"\xc3\xa9", "invalid byte 0xc3 in RLE counts string"),  # valid UTF-8, not a count
        ((1, 6), "1P", "truncated RLE counts string"),
        ((1, 6), "O", "RLE counts string decodes to an out-of-range run length (-1)"),
        ((1, 6), "P" * 13, "truncated RLE counts string"),
        ((1, 6), "P" * 14, "RLE counts string has an oversized run-length group"),
        ((1, 6), "P" * 12 + "A", "RLE counts string has an oversized signed run-length group"),
        ((1, 6), "P~", "invalid byte 0x7e in RLE counts string"),  # tested before the truncation
        ((1, 6), "/", "invalid byte 0x2f in RLE counts string"),
        ((1, 6), "p", "invalid byte 0x70 in RLE counts string"),
        ((1, 6), "\x00", "invalid byte 0x00 in RLE counts string"),
        ((1, 6), "PPPPPP4", "RLE counts string decodes to an out-of-range run length (4294967296)"),
        ((1, 6), "000O", "RLE counts string decodes to an out-of-range run length (-1)"),
        ((2, 2), "123", "RLE counts cover 6 pixels, expected 4 (2 * 2)"),
        ((2, 3), "", "RLE counts cover 0 pixels, expected 6 (2 * 3)"),
        # runs on an image of no rows: refused once the text is read, never
        # placed in a column (the bounding box is measured as it is read)
        ((0, 5), "1", "RLE counts cover 1 pixels, expected 0 (0 * 5)"),
        ((0, 5), "01", "RLE counts cover 1 pixels, expected 0 (0 * 5)"),
        ((0, 0), "03", "RLE counts cover 3 pixels, expected 0 (0 * 0)"),
        ((2**32, 2**32), "", "mask dimensions too large: 4294967296 * 4294967296 overflows"),
        # the thirteenth character carries four bits: these give 2**63
        ((1, 6), "P" * 12 + "8", "RLE counts string decodes to an out-of-range run length "
                                           "(-9223372036854775808)"),
    ],
)
def test_texts_that_fail(size, text, message, assert_no_note):
    with pytest.raises(ValueError) as raised:
        Mask.from_coco(size, text)
    assert str(raised.value) == message
    assert_no_note(raised.value)
    # every function reads a mapping's text the same way, those that keep no
    # runs (area, bounding box) included
    mapping = {"size": size, "counts": text}
    calls = [
        lambda: kelvane.mask_area(mapping),
        lambda: kelvane.mask_to_bbox(mapping),
        lambda: kelvane.mask_iou(mapping, mapping),
        lambda: kelvane.mask_iou_matrix([mapping], [mapping]),
        lambda: kelvane.mask_merge([mapping, mapping]),
        lambda: kelvane.mask_decode(mapping),
    ]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == message


def test_mappings_read_without_keeping_runs_agree_with_masks():
    rng = random.Random(12)
    for _ in range(500):
        h, w = rng.randint(1, 6), rng.randint(1, 6)
        counts = random_counts(rng, h * w, zero_runs=rng.random() < 0.5, longest=[1, 3, 40])
        m = Mask((h, w), counts)
        for form in ({"size": (h, w), "counts": m.to_coco()}, {"size": [h, w], "counts": m.to_coco().encode()},
                     {"size": (h, w), "counts": counts}):
            assert kelvane.mask_area(form) == m.area()
            assert kelvane.mask_to_bbox(form) == kelvane.mask_to_bbox(m)


def test_from_coco_takes_other_counts_as_run_lengths(assert_note, assert_no_note):
    assert Mask.from_coco((2, 3), [1, 2, 3]).counts == [1, 2, 3]
    # a bytearray is not text: each byte is one run length
    assert Mask.from_coco((1, 150), bytearray(b"123")).counts == [49, 50, 51]
    with pytest.raises(OverflowError) as raised:
        Mask.from_coco((1, 6), [2**32])
    assert str(raised.value) == OUT_OF_RANGE
    assert_no_note(raised.value)
    with pytest.raises(TypeError) as raised:
        Mask.from_coco((1, 6), None)
    assert str(raised.value) == "'None' is not an instance of 'Sequence'"
    assert_no_note(raised.value)
    # a str that UTF-8 cannot encode is refused as a list, like any text
    with pytest.raises(TypeError) as raised:
        Mask.from_coco((1, 6), "1\ud800")
    assert "str" in str(raised.value) and not isinstance(raised.value, UnicodeError)
    with pytest.raises(ValueError) as raised:
        Mask.from_coco((1, 2, 3), "123")
    assert_note(raised.value, "size")


def test_text_subclasses_are_text():
    class Text(str):
        pass

    class Bytes(bytes):
        pass

    assert Mask.from_coco((2, 3), Text("123")).counts == [1, 2, 3]
    assert Mask.from_coco((2, 3), Bytes(b"123")).counts == [1, 2, 3]


# --- mask arguments ------------------------------------------------------------

def test_dicts_and_masks_are_the_same_mask():
    m = Mask((2, 3), [1, 2, 3])
    forms = [
        m,
        {"size": [2, 3], "counts": [1, 2, 3]},
        {"size": (2, 3), "counts": "123"},
        {"size": (2, 3), "counts": b"123"},
    ]
    for form in forms:
        assert kelvane.mask_area(form) == 2
        assert kelvane.mask_decode(form) == [[0, 1, 0], [1, 0, 0]]
        assert kelvane.mask_iou(form, m) == 1.0
    merged = kelvane.mask_merge([{"size": (2, 3), "counts": "123"}])
    assert type(merged) is Mask and merged.counts == [1, 2, 3]


def test_any_mapping_serves():
    class Lookup:
        def __getitem__(self, key):
            return {"size": (1, 4), "counts": [1, 2, 1]}[key]

    assert kelvane.mask_area(Lookup()) == 2


@pytest.mark.parametrize(
    ("argument", "error", "message"),
    [
        ({"counts": [1]}, KeyError, "'size'"),
        ({}, KeyError, "'size'"),  # "size" is looked up first
        ({"size": (1, 2, 3)}, ValueError, "expected a sequence of length 2 (got 3)"),
        ({"size": (1, 1)}, KeyError, "'counts'"),
        ({"size": (1, -1), "counts": []}, OverflowError, None),
        ({"size": 5, "counts": []}, TypeError, "'int' object is not an instance of 'Sequence'"),
        ([1, 2, 3], TypeError, None),  # no item access by a text key
        (7, TypeError, None),
        (None, TypeError, None),
        ({"size": (1, 6), "counts": "O"}, ValueError,
         "RLE counts string decodes to an out-of-range run length (-1)"),
        ({"size": (1, 6), "counts": [1, 2]}, ValueError, "RLE counts cover 3 pixels, expected 6 (1 * 6)"),
        ({"size": (1, 6), "counts": [1, 2**32]}, OverflowError, OUT_OF_RANGE),
        pytest.param({"size": (1, 1), "counts": [2**64]}, OverflowError, TOO_LARGE_FOR_C_LONG),
    ],
)
def test_bad_mask_arguments_raise_without_a_note(argument, error, message, assert_no_note):
    calls = [
        lambda: kelvane.mask_area(argument),
        lambda: kelvane.mask_iou(argument, argument),
        lambda: kelvane.mask_iou_matrix([argument], []),
        lambda: kelvane.match_masks([argument], []),
        lambda: kelvane.mask_merge([argument]),
        lambda: kelvane.mask_decode(argument),
        lambda: kelvane.mask_to_bbox(argument, "bad format"),
    ]
    for call in calls:
        with pytest.raises(error) as raised:
            call()
        if message is not None:
            assert str(raised.value) == message
        assert_no_note(raised.value)


def test_an_exception_of_the_mapping_itself_passes_unchanged():
    class Broken:
        def __getitem__(self, key):
            raise LookupError("no " + key)

    with pytest.raises(LookupError, match="^no size$"):
        kelvane.mask_area(Broken())
