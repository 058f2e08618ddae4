"""Box arrays are read only once every argument is converted, and the box
frames of a sequence once more, frame by frame, after their counts were
checked. Python code runs in between: the conversions of later arguments,
and the finalizers of earlier frames, which the module lets go as soon as
their frame is read. Such code may give an array new memory and free the old,
or make a view's owner do so (the view then points at freed memory).

What is read must be the argument as it is when it is read, or the call
ends with a ValueError naming the argument, and no state changes: never a
read of freed memory (CI's sanitizer leg would stop on one) and never an
internal failure. Id and similarity arrays are copied when they are
converted: a later change does not reach the result."""

import dataclasses
from typing import Any, Callable, Optional

import numpy as np
import pytest

import kelvane
from array_changes import BOX, METRICS, changed, new_memory, new_values, resized, retyped

RESULT_CLASSES = {"ClearMetrics", "IdentityMetrics", "HotaMetrics", "EvaluationResult", "AccumulatorResult"}


def fields(result):
    """Every field of a result, nested results included, as text (NaN equals NaN)."""
    if type(result).__name__ not in RESULT_CLASSES:
        return repr(result)
    return {name: fields(getattr(result, name)) for name in dir(result) if not name.startswith("_")}


@dataclasses.dataclass
class Target:
    """The array that Python code changes, and what it is a view of."""

    array: np.ndarray
    owner: Optional[np.ndarray] = None


def box_of_width(width, offset=0.0):
    if width == 4:
        return [offset, offset, offset + 1.0, offset + 1.0]
    return [offset, offset, offset, 2.0, 2.0, 2.0, 0.3]


def own_boxes(width):
    return Target(np.array([box_of_width(width)]))


def view_of_boxes(width):
    owner = np.array([box_of_width(width), box_of_width(width, 9.0)])
    return Target(owner[:1], owner)


@dataclasses.dataclass(frozen=True)
class Change:
    make_target: Callable[[int], Target]  # of boxes of this width
    change: Callable[[Target, int], Any]


# The changes every reader below is tried with; each test says which of them
# it refuses. The others are read as the change left them: a new number of
# rows or new values are the caller's to give.
CHANGES = {
    "given more rows": Change(own_boxes, lambda t, w: new_memory(t.array, 5)),
    "given no rows": Change(own_boxes, lambda t, w: new_memory(t.array, 0)),
    "resized": Change(own_boxes, lambda t, w: resized(t.array, 3)),
    "retyped": Change(own_boxes, lambda t, w: retyped(t.array, np.int64)),
    # Rows of another count: NumPy may give an owner of the same size the
    # memory it just freed, which is then no longer freed memory.
    "owner given new memory": Change(view_of_boxes, lambda t, w: new_memory(t.owner, 3)),
    "owner resized": Change(view_of_boxes, lambda t, w: resized(t.owner, 3)),
    "given new memory of the same shape": Change(own_boxes, lambda t, w: new_values(t.array, [box_of_width(w, 0.5)])),
    "values written in place": Change(own_boxes, lambda t, w: t.array.__setitem__(0, box_of_width(w, 0.5))),
}

# The changes of values alone, and those of how the memory is laid out (the
# element type, or the memory of the array's owner).
CHANGES_OF_VALUES = {"given new memory of the same shape", "values written in place"}
CHANGES_OF_LAYOUT = {"retyped", "owner given new memory", "owner resized"}


def sequence_changed_by_a_finalizer(side, target, change):
    """Two frames. gt_boxes[0] is an array whose finalizer makes `change`;
    the first predicted id's conversion takes it out of gt_boxes, so the
    module's reference is its last one, and the finalizer runs when the
    module lets frame 0 go: after every frame was checked, before frame 1 is
    read. Frame 1 of `side` is the target."""

    class LetGoByTheModule(np.ndarray):
        def __del__(self):
            change()

    gt_boxes = [np.array(BOX).view(LetGoByTheModule), target if side == "gt" else np.array(BOX)]
    pred_boxes = [BOX, target if side == "pred" else BOX]

    class TakesFrame0Out:
        def __index__(self):
            gt_boxes.clear()
            return 1

    return [[1], [1]], gt_boxes, [[TakesFrame0Out()], [1]], pred_boxes


def the_same_sequence_read_as(side, frame1):
    gt_boxes = [BOX, frame1 if side == "gt" else BOX]
    pred_boxes = [BOX, frame1 if side == "pred" else BOX]
    return [[1], [1]], gt_boxes, [[1], [1]], pred_boxes


def test_a_later_frame_reshaped_by_a_finalizer_is_refused_not_an_internal_failure():
    frame1 = np.array([[0, 0, 1, 1.0]])

    class Frame0(np.ndarray):
        def __del__(self):
            frame1.__setstate__(np.zeros((5, 4)).__reduce__()[2])

    gt_boxes = [np.array([[0, 0, 1, 1.0]]).view(Frame0), frame1]

    class Id:
        def __index__(self):
            gt_boxes.clear()
            return 1

    with pytest.raises(ValueError) as error:
        kelvane.evaluate([[1], [1]], gt_boxes, [[Id()], [1]], [[[0, 0, 1, 1]]] * 2)
    assert str(error.value) == changed("gt_boxes[1]")


@pytest.mark.parametrize("change_name", CHANGES)
@pytest.mark.parametrize("side", ["gt", "pred"])
@pytest.mark.parametrize("metric", METRICS)
def test_a_frame_changed_by_an_earlier_frames_finalizer(metric, side, change_name):
    # Its count was checked before: any change but one of values is refused.
    case = CHANGES[change_name]
    target = case.make_target(4)
    ran = []

    def change():
        ran.append(True)
        case.change(target, 4)

    arguments = sequence_changed_by_a_finalizer(side, target.array, change)
    if change_name not in CHANGES_OF_VALUES:
        with pytest.raises(ValueError) as error:
            METRICS[metric](*arguments)
        assert str(error.value) == changed(f"{side}_boxes[1]")
    else:
        result = METRICS[metric](*arguments)
        assert fields(result) == fields(METRICS[metric](*the_same_sequence_read_as(side, target.array.tolist())))
    assert ran == [True]


# --- Accumulator.update: the ground-truth boxes changed by a later argument


def accumulator_with_one_frame():
    accumulator = kelvane.Accumulator()
    accumulator.update([7], [[0, 0, 2, 2]], [7], [[0, 0, 2, 1]])
    return accumulator


ACCUMULATOR_REFUSALS = {
    # A new count is read as it is now, and then fails the count check.
    "given more rows": "gt_ids and gt_boxes length mismatch (1 vs 5)",
    "given no rows": "gt_ids and gt_boxes length mismatch (1 vs 0)",
    "resized": "gt_ids and gt_boxes length mismatch (1 vs 3)",
    "retyped": changed("gt_boxes"),
    "owner given new memory": changed("gt_boxes"),
    "owner resized": changed("gt_boxes"),
}


@pytest.mark.parametrize("change_name", CHANGES)
def test_accumulator_update_reads_the_boxes_as_a_later_conversion_left_them(change_name):
    case = CHANGES[change_name]
    target = case.make_target(4)

    class ChangesTheBoxes:
        def __index__(self):
            case.change(target, 4)
            return 1

    accumulator = accumulator_with_one_frame()
    before = fields(accumulator.compute())
    if change_name in ACCUMULATOR_REFUSALS:
        with pytest.raises(ValueError) as error:
            accumulator.update([1], target.array, [ChangesTheBoxes()], BOX)
        assert str(error.value) == ACCUMULATOR_REFUSALS[change_name]
        assert accumulator.num_frames == 1
        assert fields(accumulator.compute()) == before
    else:
        accumulator.update([1], target.array, [ChangesTheBoxes()], BOX)
        expected = accumulator_with_one_frame()
        expected.update([1], target.array.tolist(), [1], BOX)
        assert fields(accumulator.compute()) == fields(expected.compute())


# --- Box functions: boxes_a changed by the conversion of boxes_b


def matching_fields(matching):
    return matching.matches, matching.scores, matching.unmatched_a, matching.unmatched_b


BOX_FUNCTIONS = {
    "iou_matrix": (kelvane.iou_matrix, 4, lambda result: result),
    "match_boxes": (kelvane.match_boxes, 4, matching_fields),
    "iou_3d_matrix": (kelvane.iou_3d_matrix, 7, lambda result: result),
    "match_boxes_3d": (kelvane.match_boxes_3d, 7, matching_fields),
}


@pytest.mark.parametrize("change_name", CHANGES)
@pytest.mark.parametrize("function_name", BOX_FUNCTIONS)
def test_boxes_a_read_as_the_conversion_of_boxes_b_left_them(function_name, change_name):
    # Nothing was checked of boxes_a yet but its being an array: only a
    # change of how its memory is laid out is refused.
    function, width, outcome = BOX_FUNCTIONS[function_name]
    case = CHANGES[change_name]
    target = case.make_target(width)

    class ChangesBoxesA:
        def __float__(self):
            case.change(target, width)
            return 0.0

    boxes_b = [[ChangesBoxesA()] + box_of_width(width)[1:]]
    if change_name in CHANGES_OF_LAYOUT:
        with pytest.raises(ValueError) as error:
            function(target.array, boxes_b)
        assert str(error.value) == changed("boxes_a")
    else:
        result = function(target.array, boxes_b)
        assert outcome(result) == outcome(function(target.array.copy(), [[0.0] + box_of_width(width)[1:]]))


# --- Ids and similarities: copied when converted


def test_id_and_similarity_arrays_are_read_as_they_were_converted():
    ids = np.array([3, 4])
    similarity = np.array([[0.9, 0.1], [0.2, 0.8]])

    class ChangesTheFirstFrame:
        def __float__(self):
            new_memory(ids, 7)
            new_memory(similarity, 3)
            return 0.9

    result = kelvane.compute_clear_from_similarity(
        [ids, [3, 4]], [[5, 6], [5, 6]], [similarity, [[ChangesTheFirstFrame(), 0.1], [0.2, 0.8]]]
    )
    expected = kelvane.compute_clear_from_similarity(
        [[3, 4], [3, 4]], [[5, 6], [5, 6]], [[[0.9, 0.1], [0.2, 0.8]]] * 2
    )
    assert fields(result) == fields(expected)
