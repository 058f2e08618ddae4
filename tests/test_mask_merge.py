"""mask_merge: union and intersection on the runs, checked pixel by pixel
against a reference and on the zero-length-run cases the rules single out."""

import inspect
import random

import pytest

import kelvane
from kelvane import Mask


def pixels(counts):
    flat = []
    for i, run in enumerate(counts):
        flat += [i % 2] * run
    return flat


def maximal_runs(flat):
    counts, state, run = [], 0, 0
    for value in flat:
        if value == state:
            run += 1
        else:
            counts.append(run)
            state, run = value, 1
    counts.append(run)
    return counts


def random_counts(rng, total):
    counts, left = [], total
    while left > 0:
        run = min(left, rng.randint(0, 4))
        counts.append(run)
        left -= run
    counts += [0] * rng.choice([0, 0, 1, 2])
    return counts


def merged(masks, intersect):
    return kelvane.mask_merge(masks, intersect)


@pytest.mark.parametrize("intersect", [False, True])
def test_empty_list(intersect):
    m = merged([], intersect)
    assert type(m) is Mask and (m.size, m.counts) == ((0, 0), [])


def test_one_mask_gives_a_new_mask_with_its_counts():
    m = Mask((1, 5), [2, 0, 3])
    result = kelvane.mask_merge([m])
    assert result is not m and (result.size, result.counts) == ((1, 5), [2, 0, 3])
    result = kelvane.mask_merge([{"size": (1, 6), "counts": "123"}], intersect=True)
    assert (result.size, result.counts) == ((1, 6), [1, 2, 3])


@pytest.mark.parametrize(
    ("size", "inputs", "union", "intersection"),
    [
        ((1, 5), [[1, 2, 2], [2, 2, 1]], [1, 3, 1], [2, 1, 2]),
        ((1, 4), [[0, 2, 2], [2, 2]], [0, 4], [4]),
        ((1, 4), [[0, 1, 3], [1, 1, 2], [2, 1, 1]], [0, 3, 1], [4]),
        ((1, 5), [[2, 0, 3], [2, 0, 3]], [2, 0, 3], [2, 0, 3]),
        ((1, 5), [[0, 2, 0, 3], [2, 0, 3]], [0, 5], [5]),
        ((1, 5), [[1, 0, 4], [5]], [1, 0, 4], [5]),
        ((1, 5), [[5], [5, 0]], [5], [5]),
        ((1, 5), [[5, 0], [5, 0]], [5], [5]),
        ((1, 5), [[5, 0, 0], [5, 0, 0]], [5, 0], [5, 0]),
        ((0, 4), [[0], []], [0], [0]),  # no pixels: the first mask's counts
        ((3, 0), [[], [0, 0]], [], []),
    ],
)
def test_cases(size, inputs, union, intersection):
    masks = [Mask(size, counts) for counts in inputs]
    assert merged(masks, False).counts == union
    assert merged(masks, True).counts == intersection
    assert merged(masks, False).size == size
    if len(masks) == 2 and size[0] * size[1] != 0:
        # the walk is symmetric
        assert merged(masks[::-1], False).counts == union
        assert merged(masks[::-1], True).counts == intersection


def test_random_masks_against_pixels():
    rng = random.Random(4)
    for _ in range(500):
        h, w = rng.randint(1, 4), rng.randint(1, 5)
        masks = [Mask((h, w), random_counts(rng, h * w)) for _ in range(rng.randint(1, 4))]
        flats = [pixels(m.counts) for m in masks]
        for intersect in (False, True):
            result = merged(masks, intersect)
            combine = min if intersect else max
            expected = [combine(values) for values in zip(*flats)]
            assert pixels(result.counts) == expected
            assert sum(result.counts) == h * w
            if all(m.counts == maximal_runs(pixels(m.counts)) for m in masks):
                # maximal runs in, maximal runs out
                assert result.counts == maximal_runs(expected)
            if len(masks) == 2:
                assert merged(masks[::-1], intersect).counts == result.counts


def test_runs_longer_than_a_run_length_are_split():
    # Two halves of 2**32 - 1 pixels each: a merged run of 2**33 - 2 pixels
    # does not fit in 32 bits and is written as full runs joined by a
    # zero-length run of the other state.
    size = (2, 2**32 - 1)
    first_half = Mask(size, [0, 2**32 - 1, 2**32 - 1])
    second_half = Mask(size, [2**32 - 1, 2**32 - 1])
    union = merged([first_half, second_half], False)
    assert union.counts == [0, 2**32 - 1, 0, 2**32 - 1]
    assert union.area() == 2**33 - 2
    assert merged([first_half, second_half], True).counts == [2**32 - 1, 0, 2**32 - 1]
    # a split result merges on like any other mask
    assert merged([union, first_half], True).counts == first_half.counts
    assert merged([union, union, second_half], False).counts == union.counts


def test_long_masks_with_zero_runs_keep_covering_every_pixel():
    a = Mask((2, 2**32), [2**32 - 1, 0, 2**32 - 1, 0, 2])
    b = Mask((2, 2**32), [2**32 - 2, 0, 2**32 - 1, 0, 3])
    for intersect in (False, True):
        result = merged([a, b], intersect)
        assert sum(result.counts) == 2**33 and result.area() == 0


@pytest.mark.parametrize(
    ("call", "error", "message", "note"),
    [
        (lambda: kelvane.mask_merge([Mask((2, 3), [6]), Mask((3, 2), [6])]), ValueError,
         "mask size mismatch: (2, 3) vs (3, 2)", None),
        (lambda: kelvane.mask_merge([Mask((0, 4), [0]), Mask((0, 4), []), Mask((0, 5), [])]), ValueError,
         "mask size mismatch: (0, 4) vs (0, 5)", None),
        (lambda: kelvane.mask_merge([Mask((1, 1), [1]), Mask((1, 1), [1]), Mask((2, 1), [2])], True), ValueError,
         "mask size mismatch: (1, 1) vs (2, 1)", None),
        # every element is read before any size is compared
        (lambda: kelvane.mask_merge([Mask((2, 3), [6]), Mask((3, 2), [6]), {}]), KeyError, "'size'", None),
        # and the flag is converted before any element is read
        (lambda: kelvane.mask_merge([{}], 1), TypeError, "'int' object is not an instance of 'bool'", "intersect"),
        (lambda: kelvane.mask_merge("masks"), TypeError, None, "masks"),
        (lambda: kelvane.mask_merge(Mask((1, 1), [1])), TypeError,
         "'Mask' object is not an instance of 'Sequence'", "masks"),
        (lambda: kelvane.mask_merge(), TypeError, "mask_merge() missing 1 required positional argument: 'masks'",
         None),
    ],
)
def test_errors(call, error, message, note, assert_note, assert_no_note):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message
    if note is None:
        assert_no_note(raised.value)
    else:
        assert_note(raised.value, note)


def test_signature_and_docstring():
    assert str(inspect.signature(kelvane.mask_merge)) == "(masks, intersect=False)"
    assert kelvane.mask_merge.__doc__.startswith(
        "Merge a list of same-size masks into their union (`intersect=False`, the\n"
        "default) or intersection (`intersect=True`), matching pycocotools'\n"
        "`merge(rles, intersect)`."
    )


def test_arguments_are_left_untouched():
    masks = [Mask((1, 4), [1, 2, 1]), {"size": [1, 4], "counts": [0, 1, 3]}]
    snapshot = [masks[0].counts, dict(masks[1])]
    kelvane.mask_merge(masks)
    assert [masks[0].counts, masks[1]] == snapshot
