"""The streaming Accumulator: frame by frame, the same numbers as the
whole-sequence functions; and its borrow flag against re-entrant use."""

import math
import random

import numpy as np
import pytest

import kelvane

from test_evaluate import fields, random_sequence


def test_a_new_accumulator():
    accumulator = kelvane.Accumulator()
    assert accumulator.num_frames == 0
    assert repr(accumulator) == "Accumulator(num_frames=0)"
    result = accumulator.compute()
    assert fields(result.clear) == fields(kelvane.compute_clear([], [], [], []))
    assert fields(result.identity) == fields(kelvane.compute_identity([], [], [], []))


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("threshold", [0.0, 0.5])
def test_updates_give_the_whole_sequence_numbers(seed, threshold):
    sequence = random_sequence(seed)
    accumulator = kelvane.Accumulator(threshold)
    for t, frame in enumerate(zip(*sequence)):
        accumulator.update(*frame)
        if t % 5 == 0:
            accumulator.compute()  # reading in between changes nothing
    assert accumulator.num_frames == len(sequence[0])
    result = accumulator.compute()
    assert fields(result.clear) == fields(kelvane.compute_clear(*sequence, iou_threshold=threshold))
    assert fields(result.identity) == fields(kelvane.compute_identity(*sequence, iou_threshold=threshold))


@pytest.mark.parametrize("seed", range(4))
def test_similarity_updates_and_mixed_updates(seed):
    gt_ids, gt_boxes, pred_ids, pred_boxes = random_sequence(seed)
    similarity = [kelvane.iou_matrix(g, p) for g, p in zip(gt_boxes, pred_boxes)]
    accumulator = kelvane.Accumulator(iou_threshold=0.3)
    for t in range(len(gt_ids)):
        if t % 2:
            accumulator.update(gt_ids[t], gt_boxes[t], pred_ids[t], pred_boxes[t])
        else:
            accumulator.update_from_similarity(gt_ids[t], pred_ids[t], similarity[t])
    result = accumulator.compute()
    assert fields(result.clear) == fields(kelvane.compute_clear_from_similarity(gt_ids, pred_ids, similarity, 0.3))
    assert fields(result.identity) == fields(
        kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity, 0.3))


def test_xywh_accumulator_reads_every_update_as_xywh():
    accumulator = kelvane.Accumulator(box_format="xywh")
    accumulator.update([1], np.array([[0.0, 0.0, 2.0, 2.0]]), [7], [[1, 1, 2, 2]])
    expected = kelvane.compute_clear([[1]], [[[0, 0, 2, 2]]], [[7]], [[[1, 1, 2, 2]]], box_format="xywh")
    assert fields(accumulator.compute().clear) == fields(expected)


def test_an_empty_frame_counts():
    accumulator = kelvane.Accumulator()
    accumulator.update([], [], [], [])
    accumulator.update_from_similarity([], [3], [])
    accumulator.update_from_similarity([4], [], [[]])
    assert accumulator.num_frames == 3


@pytest.mark.parametrize(
    ("method", "arguments", "message"),
    [
        ("update", ([1, 2], [[0, 0, 1, 1]], [], []), "gt_ids and gt_boxes length mismatch (2 vs 1)"),
        ("update", ([1], [[0, 0, 1, 1]], [5], []), "pred_ids and pred_boxes length mismatch (1 vs 0)"),
        ("update", ([1], np.zeros((1, 5)), [], []), "boxes array must have shape (N, 4), got [1, 5]"),
        ("update_from_similarity", ([1, 2], [5], [[0.5]]), "similarity has 1 rows, expected 2 (len(gt_ids))"),
        ("update_from_similarity", ([], [5], [[0.5]]), "similarity has 1 rows, expected 0 (len(gt_ids))"),
        ("update_from_similarity", ([1, 2], [5], [[0.5], [0.5, 0.1]]),
         "similarity row 1 has 2 columns, expected 1 (len(pred_ids))"),
    ],
)
def test_a_failed_update_folds_nothing_in(method, arguments, message, assert_no_note):
    accumulator = kelvane.Accumulator()
    accumulator.update([1], [[0, 0, 1, 1]], [5], [[0, 0, 1, 1]])
    before = fields(accumulator.compute().clear)
    with pytest.raises(ValueError) as error:
        getattr(accumulator, method)(*arguments)
    assert str(error.value) == message
    assert_no_note(error.value)
    assert accumulator.num_frames == 1
    assert fields(accumulator.compute().clear) == before
    accumulator.update([1], [[0, 0, 1, 1]], [5], [[0, 0, 1, 1]])  # still usable
    assert accumulator.num_frames == 2


@pytest.mark.parametrize(
    ("similarity", "message"),
    [
        ([[math.inf, 0.2], [0.1, 0.7]],
         "frame 1, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity inf)"),
        # Kept: 1-5 gets the continuity bonus, which overflows.
        ([[1e306, 0.2], [0.1, 0.7]],
         "frame 1, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity 1e+306)"),
        ([[1e308, 0.2], [0.1, 1e308]],
         "frame 1, row 0, column 0: the CLEAR assignment cannot take the score inf (similarity 1e+308)"),
    ],
)
def test_a_frame_the_assignment_refuses_folds_nothing_in(similarity, message):
    accumulator = kelvane.Accumulator()
    accumulator.update_from_similarity([1], [5], [[0.9]])
    before = (fields(accumulator.compute().clear), fields(accumulator.compute().identity))
    with pytest.raises(ValueError) as error:
        accumulator.update_from_similarity([1, 2], [5, 6], similarity)
    assert str(error.value) == message
    assert accumulator.num_frames == 1
    assert (fields(accumulator.compute().clear), fields(accumulator.compute().identity)) == before
    accumulator.update_from_similarity([1], [5], [[0.9]])
    assert accumulator.num_frames == 2


def test_constructor_errors(assert_note, assert_no_note):
    with pytest.raises(TypeError) as error:
        kelvane.Accumulator(0.5, "xyxy", 1)
    assert str(error.value) == "Accumulator.__new__() takes from 0 to 2 positional arguments but 3 were given"
    with pytest.raises(TypeError) as error:
        kelvane.Accumulator(threshold=0.5)
    assert str(error.value) == "Accumulator.__new__() got an unexpected keyword argument 'threshold'"
    with pytest.raises(TypeError) as error:
        kelvane.Accumulator("0.5")
    assert_note(error.value, "iou_threshold")
    with pytest.raises(ValueError) as error:
        kelvane.Accumulator(box_format="XYWH")
    assert str(error.value) == 'unknown box_format "XYWH", expected "xyxy" or "xywh"'
    assert_no_note(error.value)


def test_method_binding_errors():
    accumulator = kelvane.Accumulator()
    with pytest.raises(TypeError) as error:
        accumulator.update([], [], [])
    assert str(error.value) == "Accumulator.update() missing 1 required positional argument: 'pred_boxes'"
    with pytest.raises(TypeError) as error:
        accumulator.update_from_similarity([], [], [], [])
    assert str(error.value) == ("Accumulator.update_from_similarity() takes 3 positional arguments "
                                "but 4 were given")
    with pytest.raises(TypeError):
        accumulator.compute(1)


class ReentrantIds:
    """A list of ids whose iteration calls back into the accumulator."""

    def __init__(self, call):
        self.call = call
        self.error = None

    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        try:
            self.call()
        except RuntimeError as error:
            self.error = str(error)
        return 1


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda a: a.update([], [], [], []), "Already borrowed"),
        (lambda a: a.update_from_similarity([], [], []), "Already borrowed"),
        (lambda a: a.compute(), "Already mutably borrowed"),
        (lambda a: a.num_frames, "Already mutably borrowed"),
        (lambda a: repr(a), "Already mutably borrowed"),
    ],
)
def test_reentrant_use_during_an_update_fails(call, message):
    accumulator = kelvane.Accumulator()
    ids = ReentrantIds(lambda: call(accumulator))
    accumulator.update(ids, [[0, 0, 1, 1]], [], [])
    assert ids.error == message
    assert accumulator.num_frames == 1  # the outer update went through
    ids = ReentrantIds(lambda: call(accumulator))
    accumulator.update_from_similarity(ids, [], [[]])
    assert ids.error == message


def test_binding_errors_come_before_the_borrow_flag():
    accumulator = kelvane.Accumulator()
    seen = []

    def inner():
        with pytest.raises(TypeError, match="missing"):
            accumulator.update([], [])
        seen.append(True)

    accumulator.update(ReentrantIds(inner), [[0, 0, 1, 1]], [], [])
    assert seen == [True]


def test_results_are_new_objects_with_stable_members():
    accumulator = kelvane.Accumulator()
    accumulator.update([1], [[0, 0, 1, 1]], [2], [[0, 0, 1, 1]])
    first, second = accumulator.compute(), accumulator.compute()
    assert first is not second and first.clear is not second.clear
    assert fields(first.clear) == fields(second.clear)
    assert first.clear is first.clear and first.identity is first.identity
    assert repr(first) == f"AccumulatorResult(clear={first.clear!r}, identity={first.identity!r})"
    assert type(first).__doc__ == ("CLEAR and Identity read from a streaming [`Accumulator`] via\n"
                                   "[`Accumulator::compute`].")
    with pytest.raises(TypeError, match="cannot create 'builtins.AccumulatorResult' instances"):
        type(first)()


def test_the_class():
    cls = kelvane.Accumulator
    assert cls.__module__ == "builtins"
    assert cls.__doc__.startswith("A streaming CLEAR + Identity accumulator.")
    assert cls.__text_signature__ == '(iou_threshold=0.5, box_format="xyxy")' or \
        cls.__text_signature__ == "(iou_threshold=0.5, box_format='xyxy')"
    assert cls.num_frames.__doc__ == "Number of frames folded in so far."
    assert cls.update.__doc__.startswith("Fold one frame in.")
    assert cls.update_from_similarity.__doc__.startswith(
        "Fold one frame in from a precomputed similarity matrix instead of boxes.")
    assert cls.compute.__doc__.startswith("Finalize CLEAR and Identity from everything folded in so far.")
    with pytest.raises(TypeError):
        class Sub(cls):
            pass
    accumulator = cls()
    with pytest.raises(AttributeError):
        accumulator.num_frames = 3
    with pytest.raises(AttributeError):
        accumulator.extra = 1


def test_random_interleavings_match(seed=11):
    rng = random.Random(seed)
    sequence = random_sequence(seed, frames=40)
    accumulator = kelvane.Accumulator(0.25)
    for frame in zip(*sequence):
        if rng.random() < 0.3:
            accumulator.compute()
        accumulator.update(*frame)
    assert fields(accumulator.compute().identity) == fields(kelvane.compute_identity(*sequence, iou_threshold=0.25))
