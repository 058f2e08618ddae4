"""mask_merge: union and intersection on the runs, checked pixel by pixel
against a reference and on the zero-length-run cases the rules single out."""

import inspect
import random

import pytest

import kelvane
from kelvane import Mask
from masks_helpers import (
    LONGEST_RUN,
    append_run,
    fold_merge,
    foreground_intervals,
    frame_objects,
    interrupted_after,
    mask_forms,
    maximal_runs,
    pixels,
    random_counts,
    with_zero_runs,
)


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
        masks = [Mask((h, w), random_counts(rng, h * w, longest=4)) for _ in range(rng.randint(1, 4))]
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


@pytest.mark.parametrize("seed", range(4))
def test_merge_equals_the_pairwise_fold(seed):
    # The one pass over all masks gives what folding them two at a time
    # gives, bit for bit, zero-length runs (inside, leading, trailing) and
    # all: random run lists, and objects of a frame in maximal runs, in
    # every form a mask argument takes.
    rng = random.Random(seed)
    for _ in range(300):
        h, w = rng.randint(1, 6), rng.randint(1, 8)
        count = rng.randint(1, 9)
        if rng.random() < 0.5:
            runs = [random_counts(rng, h * w, zero_runs=rng.random() < 0.7, longest=rng.choice([1, 3, 8]))
                    for _ in range(count)]
        else:
            runs = frame_objects(rng, h, w, count)
            runs = [with_zero_runs(rng, c) if rng.random() < 0.2 else c for c in runs]
        masks = [mask_forms(rng, (h, w), c) for c in runs]
        for intersect in (False, True):
            result = kelvane.mask_merge(masks, intersect)
            assert (result.size, result.counts) == fold_merge([((h, w), c) for c in runs], intersect)


def test_a_zero_length_run_flips_the_merge_for_one_step_in_list_order():
    # At position 2 the first mask flips twice (a zero-length run) and the
    # second once; the third keeps its state: where it is the one that
    # decides (foreground for a union), the flips leave no trace.
    size = (1, 6)
    flips = Mask(size, [2, 0, 4])
    once = Mask(size, [2, 4])
    assert kelvane.mask_merge([flips, once]).counts == [2, 4]
    assert kelvane.mask_merge([once, flips]).counts == [2, 4]
    assert kelvane.mask_merge([flips, Mask(size, [6])]).counts == [2, 0, 4]
    assert kelvane.mask_merge([flips, Mask(size, [6]), Mask(size, [0, 6])]).counts == [0, 6]
    assert kelvane.mask_merge([flips, Mask(size, [0, 6])], True).counts == [2, 0, 4]
    assert kelvane.mask_merge([flips, Mask(size, [6])], True).counts == [6]


def test_masks_larger_than_a_run_length():
    # Masks of 3 * 2**32 pixels with runs longer than 32 bits, written as
    # 4294967295, 0, rest: the merged foreground is the union or the
    # intersection of theirs, every run fits in 32 bits, and two masks merge
    # exactly as their walk does.
    n = 3 * 2**32

    def spans(*pairs):
        counts, position = [], 0
        for start, end in pairs:
            append_run(counts, start - position)
            append_run(counts, end - start)
            position = end
        append_run(counts, n - position)
        return counts

    a = spans((0, 2**32))
    b = spans((2**32 - 5, 2**33 + 7))
    c = spans((2**33, 2**33 + 1), (n - 3, n))
    for pair in ([a, b], [b, c], [c, a]):
        for intersect in (False, True):
            result = kelvane.mask_merge([Mask((1, n), counts) for counts in pair], intersect)
            assert result.counts == fold_merge([((1, n), counts) for counts in pair], intersect)[1]
    union = kelvane.mask_merge([Mask((1, n), counts) for counts in (a, b, c)])
    assert foreground_intervals(union.counts) == [(0, 2**33 + 7), (n - 3, n)]
    assert all(run <= LONGEST_RUN for run in union.counts) and sum(union.counts) == n
    # With three or more masks, a fold would carry the splits of its
    # intermediate results into the next walk; the one pass splits each
    # merged run from its own start.
    nothing = kelvane.mask_merge([Mask((1, n), counts) for counts in (a, b, c)], True)
    assert nothing.counts == [LONGEST_RUN, 0, LONGEST_RUN, 0, LONGEST_RUN, 0, 3]


@pytest.mark.parametrize("intersect", [False, True])
@pytest.mark.parametrize("zero_runs", [False, True])
def test_a_long_merge_can_be_interrupted(intersect, zero_runs):
    # 1000 masks of 2**21 runs, all alike: minutes of work unless the call
    # stops at the signal (the two paths: maximal runs, and zero-length
    # runs kept as they stand).
    n = 2**21
    m = Mask((1, n), [1] * n if not zero_runs else [1, 0] + [1] * (n - 1))
    with interrupted_after(0.2) as elapsed:
        kelvane.mask_merge([m] * 1000, intersect)
    assert elapsed() < 30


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
