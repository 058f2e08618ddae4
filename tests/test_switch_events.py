"""compute_motmetrics_switch_events and the MotMetricsSwitchEvents class:
the two-stage matcher and the event rules on small sequences whose every
pairing can be followed by hand, the argument errors, and the class frame."""

import inspect
import math
import re
import weakref

import pytest

import kelvane

NAN = math.nan
INF = math.inf


def events(frames, threshold=0.5):
    """(num_transfer, num_ascend, num_migrate) over frames of (gt ids, pred ids, similarity)."""
    result = kelvane.compute_motmetrics_switch_events(
        [f[0] for f in frames], [f[1] for f in frames], [f[2] for f in frames], threshold)
    return result.num_transfer, result.num_ascend, result.num_migrate


SWAP = [([1, 2], [5, 6], [[0.9, 0.0], [0.0, 0.9]]), ([1, 2], [5, 6], [[0.0, 0.9], [0.9, 0.0]])]

SEQUENCES = {
    "no frames": ([], 0.5, (0, 0, 0)),
    "empty frames": ([([], [], []), ([1], [], [[]]), ([], [5], [])], 0.5, (0, 0, 0)),
    # Both pairings fail the continuity stage; the assignment crosses them.
    "swap": (SWAP, 0.5, (2, 0, 0)),
    "swap of extreme ids": (
        [([-2**63, 2**63 - 1], [2**63 - 1, -2**63], sim) for _, _, sim in SWAP], 0.5, (2, 0, 0)),
    "ascend": ([([1], [5], [[0.9]]), ([1], [7], [[0.9]])], 0.5, (0, 1, 0)),
    "migration": ([([1], [5], [[0.9]]), ([2], [5], [[0.9]])], 0.5, (1, 0, 1)),
    "transfer to a known object": (
        [([1, 2], [5, 6], [[0.9, 0.0], [0.0, 0.9]]), ([1], [6], [[0.9]])], 0.5, (1, 0, 0)),
    # The second frame keeps 1-5 although 1-6 scores higher, so 1 still
    # remembers 5 and pairing it with the never seen 6 is an ascend.
    "continuity wins over a better score": (
        [([1], [5, 6], [[0.9, 0.6]]), ([1], [5, 6], [[0.6, 0.9]]), ([1], [6], [[0.9]])], 0.5, (0, 1, 0)),
    "a gap keeps the pairing": ([([1], [5], [[0.9]]), ([1], [], [[]]), ([1], [5], [[0.9]])], 0.5, (0, 0, 0)),
    "a gap keeps the memory": ([([1], [5], [[0.9]]), ([], [], []), ([1], [7], [[0.9]])], 0.5, (0, 1, 0)),
    "one side empty changes nothing": (
        [([1], [5], [[0.9]]), ([1], [], [[]]), ([], [5], []), ([2], [5], [[0.9]])], 0.5, (1, 0, 1)),
    "the threshold itself pairs in the assignment": (
        [([1], [5], [[0.5]]), ([2], [5], [[0.5]])], 0.5, (1, 0, 1)),
    "the threshold itself keeps a pairing": (
        [([1], [5], [[0.9]]), ([1], [5, 6], [[0.5, 0.9]])], 0.5, (0, 0, 0)),
    "NaN breaks continuity": ([([1], [5], [[0.9]]), ([1], [5, 6], [[NAN, 0.9]])], 0.5, (0, 1, 0)),
    "NaN never pairs": ([([1], [5], [[NAN]]), ([2], [5], [[0.9]])], 0.5, (0, 0, 0)),
    "NaN threshold": (SWAP + [([1], [7], [[0.9]])], NAN, (0, 0, 0)),
    "negative threshold pairs everything": (
        [([1], [5], [[-3.0]]), ([2], [5], [[-0.5]])], -INF, (1, 0, 1)),
    # 2-6 is forced onto a cell below the threshold and dropped: neither
    # 3 taking 6 nor 2 taking 7 is an event.
    "a forced pair is dropped": (
        [([1, 2], [5, 6], [[0.9, 0.0], [0.0, 0.0]]), ([3], [6], [[0.9]]), ([2], [7], [[0.9]])], 0.5, (0, 0, 0)),
    # The assignment must take a cell below the threshold; it still sees that
    # 2-6 scores higher than 1-6 (an ascend), and takes it.
    "a forced cell does not hide the better score": (
        [([1], [5], [[0.9]]), ([1, 2], [8, 6], [[0.25, 0.5], [0.0, 0.625]])], 0.5, (0, 0, 0)),
    # Frame 3 keeps 2-6 by continuity without making 6 belong to 2, and skips
    # 1 (its 6 is taken); frame 4 then pairs 1-6 again, no transfer.
    "the continuity stage leaves pred_to_gt alone": (
        [([1, 2], [5, 6], [[0.9, 0.0], [0.0, 0.9]]), ([1], [6], [[0.9]]),
         ([2, 1], [6, 5], [[0.9, 0.0], [0.0, 0.9]]), ([1], [6], [[0.9]])], 0.5, (1, 0, 0)),
    # 1 and 2 both remember 5. 1 keeps the first 5; for 2 only that same
    # column is tried, so the second 5 is left to the assignment, which
    # prefers 7: an ascend.
    "only the lowest column of a remembered id is tried": (
        [([1], [5], [[0.9]]), ([2], [5], [[0.9]]),
         ([1, 2], [5, 5, 7], [[0.9, 0.0, 0.0], [0.0, 0.6, 0.9]])], 0.5, (1, 1, 1)),
    # Pairs of one frame see the updates of the earlier pairs.
    "a repeated object within a frame": ([([1, 1], [5, 6], [[0.9, 0.0], [0.0, 0.9]])], 0.5, (0, 1, 0)),
    "a repeated prediction within a frame": ([([1, 2], [5, 5], [[0.9, 0.0], [0.0, 0.9]])], 0.5, (1, 0, 1)),
    # A kept pairing never reaches the solver, whatever its score.
    "an infinite score kept by continuity": ([([1], [5], [[0.9]]), ([1], [5], [[INF]])], 0.5, (0, 0, 0)),
    "an infinite score below the threshold": ([([1], [5], [[-INF]])], 0.5, (0, 0, 0)),
}


@pytest.mark.parametrize(("frames", "threshold", "expected"), SEQUENCES.values(), ids=SEQUENCES.keys())
def test_events(frames, threshold, expected):
    assert events(frames, threshold) == expected


def test_default_threshold_and_keywords():
    gt = [f[0] for f in SWAP]
    pred = [f[1] for f in SWAP]
    sim = [f[2] for f in SWAP]
    by_keyword = kelvane.compute_motmetrics_switch_events(similarity=sim, pred_ids=pred, gt_ids=gt)
    assert by_keyword.num_transfer == 2
    # 0.9 is below a threshold of True (1.0): nothing pairs.
    assert kelvane.compute_motmetrics_switch_events(gt, pred, sim, True).num_transfer == 0
    # Tuples, ranges and other sequences are accepted at every level.
    result = kelvane.compute_motmetrics_switch_events(
        (range(1, 3), (1, 2)), ([5, 6], (5, 6)), (((0.9, 0), (0, 0.9)), [[0, 0.9], (0.9, 0)]), 0.5)
    assert result.num_transfer == 2


@pytest.mark.parametrize(("frames", "threshold", "message"), [
    ([([1], [5], [[INF]])], 0.5,
     "frame 0, row 0, column 0: the switch-events assignment cannot take the score inf (similarity inf)"),
    ([([1], [5], [[0.9]]), ([2], [6], [[0.9]]), ([1, 2], [5, 6], [[0.0, INF], [0.0, 0.0]])], 0.5,
     "frame 2, row 0, column 1: the switch-events assignment cannot take the score inf (similarity inf)"),
    ([([1], [5], [[-INF]])], -INF,
     "frame 0, row 0, column 0: the switch-events assignment cannot take the score -inf (similarity -inf)"),
    # Row 0 is kept by continuity; the rest must avoid a cell below the
    # threshold, and no finite score lies far enough below 1e308.
    ([([1], [5], [[0.9]]), ([1, 2, 3], [5, 6, 7], [[0.9, 0, 0], [0, 1e308, 0], [0, 0, 1e308]])], 0.5,
     "frame 1, row 1, column 1: the switch-events scores are too large for the assignment: no finite score "
     "lies far enough below the score 1e+308 (similarity 1e+308)"),
])
def test_scores_the_assignment_cannot_take_are_a_value_error(frames, threshold, message, assert_no_note):
    with pytest.raises(ValueError) as error:
        events(frames, threshold)
    assert str(error.value) == message
    assert_no_note(error.value)


CALL_ERRORS = [
    (lambda: kelvane.compute_motmetrics_switch_events([], []), TypeError,
     "compute_motmetrics_switch_events() missing 1 required positional argument: 'similarity'"),
    (lambda: kelvane.compute_motmetrics_switch_events(), TypeError,
     "compute_motmetrics_switch_events() missing 3 required positional arguments: "
     "'gt_ids', 'pred_ids', and 'similarity'"),
    (lambda: kelvane.compute_motmetrics_switch_events([], [], [], 0.5, 1), TypeError,
     "compute_motmetrics_switch_events() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: kelvane.compute_motmetrics_switch_events([], [], [], iou_threshold=0.5), TypeError,
     "compute_motmetrics_switch_events() got an unexpected keyword argument 'iou_threshold'"),
    (lambda: kelvane.compute_motmetrics_switch_events([], [], [], gt_ids=[]), TypeError,
     "compute_motmetrics_switch_events() got multiple values for argument 'gt_ids'"),
]


@pytest.mark.parametrize(("call", "kind", "message"), CALL_ERRORS)
def test_binding_errors(call, kind, message):
    with pytest.raises(kind) as error:
        call()
    assert str(error.value) == message


CONVERSION_ERRORS = [
    (("12", [], []), TypeError, "gt_ids"),
    (([[1]], [[2**63]], [[[0.9]]]), OverflowError, "pred_ids"),
    (([[1]], [[5]], (row for row in [[[0.9]]])), TypeError, "similarity"),
    (([[1]], [[5]], [[["0.9"]]]), TypeError, "similarity"),
    # The threshold is converted before any count is compared.
    (([[1], [2]], [[5]], [], "0.5"), TypeError, "threshold"),
]


@pytest.mark.parametrize(("args", "kind", "parameter"), CONVERSION_ERRORS)
def test_conversion_errors_name_their_parameter(args, kind, parameter, assert_note):
    with pytest.raises(kind) as error:
        kelvane.compute_motmetrics_switch_events(*args)
    assert_note(error.value, parameter)


def test_a_generator_is_not_a_sequence():
    with pytest.raises(TypeError, match=re.escape("'generator' object is not an instance of 'Sequence'")):
        kelvane.compute_motmetrics_switch_events([], [], (f for f in []))


SHAPE_ERRORS = [
    (([[1], [2]], [[5], [6]], [[[0.9]]]),
     "gt_ids, pred_ids, and similarity must have the same number of frames, got 2, 2, 1"),
    (([[]], [[7, 8]], [[[]]]), "frame 0: similarity has 1 rows, expected 0 (len(gt_ids[0]))"),
    (([[1], [1, 2]], [[5], [5, 6]], [[[0.9]], [[0.9, 0.1], [0.1]]]),
     "frame 1: similarity row 1 has 1 columns, expected 2 (len(pred_ids[1]))"),
]


@pytest.mark.parametrize(("args", "message"), SHAPE_ERRORS)
def test_shape_errors_come_before_any_frame(args, message, assert_no_note):
    # An infinite score in frame 0 would fail in the solver: the checks run first.
    with pytest.raises(ValueError) as error:
        kelvane.compute_motmetrics_switch_events(*args, -INF)
    assert str(error.value) == message
    assert_no_note(error.value)


def test_signature_and_docstrings():
    function = kelvane.compute_motmetrics_switch_events
    assert str(inspect.signature(function)) == "(gt_ids, pred_ids, similarity, threshold=0.5)"
    assert function.__doc__.startswith(
        "Compute `py-motmetrics`' `num_transfer`/`num_ascend`/`num_migrate` from\n"
        "precomputed per-frame similarity matrices.")
    cls = kelvane.MotMetricsSwitchEvents
    assert cls.__doc__.startswith("`py-motmetrics`' switch-subtype event counts over a sequence.")
    assert cls.num_transfer.__doc__ == "A hypothesis id switched which object it covers."
    assert cls.num_migrate.__doc__ == "A `num_transfer` where the object had never been matched before."
    assert "never been matched before" in cls.num_ascend.__doc__


@pytest.fixture
def result():
    return kelvane.compute_motmetrics_switch_events([[1], [2]], [[5], [5]], [[[0.9]], [[0.9]]])


def test_result_values_are_new_ints(result):
    values = (result.num_transfer, result.num_ascend, result.num_migrate)
    assert values == (1, 0, 1)
    assert all(type(value) is int for value in values)


def test_the_class_frame(result):
    cls = type(result)
    assert cls is kelvane.MotMetricsSwitchEvents
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("MotMetricsSwitchEvents",) * 2 + ("builtins",)
    assert [name for name in vars(cls) if name.startswith("num_")] == ["num_transfer", "num_ascend", "num_migrate"]
    # No repr of its own: the interpreter's default text.
    assert "__repr__" not in vars(cls)
    assert re.fullmatch(r"<builtins\.MotMetricsSwitchEvents object at 0x[0-9a-f]+>", repr(result))
    with pytest.raises(TypeError) as error:
        cls()
    assert str(error.value) == "cannot create 'builtins.MotMetricsSwitchEvents' instances"
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(AttributeError):
        result.num_transfer = 3
    with pytest.raises(AttributeError):
        del result.num_ascend
    with pytest.raises(AttributeError):
        result.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(result)
    twin = kelvane.compute_motmetrics_switch_events([[1], [2]], [[5], [5]], [[[0.9]], [[0.9]]])
    assert twin != result and twin == twin
    assert hash(result) == object.__hash__(result)
