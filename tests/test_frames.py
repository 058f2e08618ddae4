"""Frame-aligned inputs: what every whole-sequence function accepts, and the
frame-count and per-frame length checks, with their exact texts and order."""

import numpy as np
import pytest

import kelvane

BOX_PATH = ["compute_clear", "compute_identity", "compute_hota", "evaluate"]
SIM_PATH = ["compute_clear_from_similarity", "compute_identity_from_similarity",
            "compute_hota_from_similarity", "compute_motmetrics_switch_events"]

B = [0.0, 0.0, 1.0, 1.0]


@pytest.fixture(params=BOX_PATH)
def box_function(request):
    return getattr(kelvane, request.param)


@pytest.fixture(params=SIM_PATH)
def sim_function(request):
    return getattr(kelvane, request.param)


@pytest.mark.parametrize(
    ("gt_ids", "gt_boxes", "pred_ids", "pred_boxes", "message"),
    [
        ([[1], [2], [3]], [[B]] * 3, [[1], [2]], [[B]] * 2,
         "gt and pred must have the same number of frames, got 3 and 2"),
        # The frame counts of the ids are compared before the box lists.
        ([[1], [2], [3]], [], [[1], [2]], [[B]] * 5,
         "gt and pred must have the same number of frames, got 3 and 2"),
        ([[1], [2]], [[B]] * 3, [[1], [2]], [[B]] * 2, "ids and boxes must have the same number of frames"),
        ([[1], [2]], [[B]] * 2, [[1], [2]], [[B]], "ids and boxes must have the same number of frames"),
        ([[1], [1, 2]], [[B], [B]], [[1], [2]], [[B], [B]],
         "frame 1: gt_ids and gt_boxes length mismatch (2 vs 1)"),
        ([[1, 2]], [[B]], [[1]], [[B, B]], "frame 0: gt_ids and gt_boxes length mismatch (2 vs 1)"),
        ([[1], [1], [1, 2]], [[B], [B], [B]], [[1], [1, 2], [1]], [[B], [B], [B]],
         "frame 1: pred_ids and pred_boxes length mismatch (2 vs 1)"),
        ([[]], [[B]], [[]], [[]], "frame 0: gt_ids and gt_boxes length mismatch (0 vs 1)"),
    ],
)
def test_box_path_checks(box_function, gt_ids, gt_boxes, pred_ids, pred_boxes, message, assert_no_note):
    with pytest.raises(ValueError) as error:
        box_function(gt_ids, gt_boxes, pred_ids, pred_boxes)
    assert str(error.value) == message
    assert_no_note(error.value)


def test_a_shape_error_comes_before_the_frame_counts(box_function):
    with pytest.raises(ValueError) as error:
        box_function([[1], [2]], [[B], [B]], [[1]], [[B], np.zeros((2, 5))])
    assert str(error.value) == "boxes array must have shape (N, 4), got [2, 5]"


def test_a_wrong_format_comes_before_everything_else(box_function):
    with pytest.raises(ValueError) as error:
        box_function([], [], [], [], box_format="XYXY")
    assert str(error.value) == 'unknown box_format "XYXY", expected "xyxy" or "xywh"'


def test_duplicate_ids_within_a_frame_pass(box_function):
    box_function([[4, 4]], [[B, B]], [[4]], [[B]])


def test_empty_sequences(box_function, sim_function):
    box_function([], [], [], [])
    sim_function([], [], [])


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity", "message"),
    [
        ([[1], [2]], [[1], [2]], [[[0.5]], [[0.5]], [[0.5]]],
         "gt_ids, pred_ids, and similarity must have the same number of frames, got 2, 2, 3"),
        ([[1]], [[1], [2]], [[[0.5]]],
         "gt_ids, pred_ids, and similarity must have the same number of frames, got 1, 2, 1"),
        ([[]], [[7, 8]], [[[]]], "frame 0: similarity has 1 rows, expected 0 (len(gt_ids[0]))"),
        ([[5]], [[]], [[]], "frame 0: similarity has 0 rows, expected 1 (len(gt_ids[0]))"),
        ([[1]] * 3 + [[1, 2]], [[1]] * 3 + [[1, 2, 3]], [[[0.5]]] * 3 + [[[0.1, 0.2, 0.3], [0.1, 0.2]]],
         "frame 3: similarity row 1 has 2 columns, expected 3 (len(pred_ids[3]))"),
        # A frame's rows are measured only once its row count is right; the
        # first failing frame wins.
        ([[1, 2], [1]], [[1], [1]], [[[0.5]], [[0.5, 0.5]]],
         "frame 0: similarity has 1 rows, expected 2 (len(gt_ids[0]))"),
    ],
)
def test_similarity_path_checks(sim_function, gt_ids, pred_ids, similarity, message, assert_no_note):
    with pytest.raises(ValueError) as error:
        sim_function(gt_ids, pred_ids, similarity)
    assert str(error.value) == message
    assert_no_note(error.value)


def test_similarity_frames_without_one_side(sim_function):
    sim_function([[]], [[7, 8]], [[]])
    sim_function([[5]], [[]], [[[]]])


@pytest.mark.parametrize(
    ("position", "value", "error_type", "message"),
    [
        (0, "abc", TypeError, None),  # a str is not a list of frames
        (0, [[1], "ab"], TypeError, None),  # nor of ids
        (0, (x for x in []), TypeError, "'generator' object is not an instance of 'Sequence'"),
        (0, [[2**63]], OverflowError, None),
        (0, [[1.5]], TypeError, None),
        (2, [[[0.5, "x"]]], TypeError, "must be real number, not str"),
        (2, {0: 1}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    ],
)
def test_similarity_path_conversion_errors(sim_function, position, value, error_type, message, assert_note):
    arguments = [[[1]], [[1]], [[[0.5]]]]
    arguments[position] = value
    with pytest.raises(error_type) as error:
        sim_function(*arguments)
    if message is not None:
        assert str(error.value) == message
    assert_note(error.value, ["gt_ids", "pred_ids", "similarity"][position])


def test_box_path_conversion_order(box_function, assert_note):
    # Every argument converts before any check: a bad pred_boxes is reported
    # even though the frame counts differ.
    with pytest.raises(TypeError) as error:
        box_function([[1], [2]], [[B], [B]], [[1]], [[[0, 0, 1]]])
    assert str(error.value).startswith("failed to extract enum PyBoxes ('Array | List')")
    assert_note(error.value, "pred_boxes")


def test_ids_accept_any_64_bit_integer(sim_function):
    sim_function([[-2**63, 2**63 - 1, np.int64(3), True]], [[0]], [[[0.1], [0.2], [0.3], [0.4]]])


# ---------------------------------------------------------------------------
# NumPy frames read through their buffer


import numpy as np  # noqa: E402

ID_DTYPES = ["int64", "int32", "int16", "int8", "uint32", "uint16", "uint8", ">i8", "uint64", "bool"]


def _hota_fields(metrics):
    return repr([getattr(metrics, name) for name in dir(metrics) if not name.startswith("_")])


@pytest.mark.parametrize("dtype", ID_DTYPES)
def test_id_arrays_give_what_their_elements_give(dtype):
    rng = np.random.default_rng(3)
    values = rng.integers(0, 100, size=(6, 5))
    gt = [np.array(row, dtype=dtype) for row in values]
    pred = [np.array(row[::-1], dtype=dtype)[::2] for row in values]  # strided views too
    similarity = [rng.random((len(g), len(p))) for g, p in zip(gt, pred)]
    as_lists = [[[x for x in frame] for frame in frames] for frames in (gt, pred)]
    for function in (kelvane.compute_clear_from_similarity, kelvane.compute_identity_from_similarity,
                     kelvane.compute_hota_from_similarity, kelvane.compute_motmetrics_switch_events):
        try:
            want = function(*as_lists, similarity)
        except TypeError as error:  # bool elements are no integers
            with pytest.raises(TypeError) as raised:
                function(gt, pred, similarity)
            assert str(raised.value) == str(error)
            continue
        assert _hota_fields(function(gt, pred, similarity)) == _hota_fields(want), function


def test_id_array_errors_are_those_of_their_elements(assert_note):
    big = np.array([2**63], dtype=np.uint64)
    with pytest.raises(OverflowError) as from_array:
        kelvane.compute_clear_from_similarity([big], [[]], [[[]]])
    with pytest.raises(OverflowError) as from_elements:
        kelvane.compute_clear_from_similarity([list(big)], [[]], [[[]]])
    assert str(from_array.value) == str(from_elements.value)
    assert_note(from_array.value, "gt_ids")


@pytest.mark.parametrize("layout", ["C", "F", "strided", "big-endian", "float32", "subclass", "empty rows"])
def test_similarity_arrays_give_what_their_elements_give(layout):
    rng = np.random.default_rng(5)
    gt = [[1, 2, 3], [1, 2], [3, 1, 2]]
    pred = [[7, 8], [8, 9, 7], [9, 7]]
    base = [np.round(rng.random((len(g), len(p))), 2) for g, p in zip(gt, pred)]
    if layout == "C":
        arrays = base
    elif layout == "F":
        arrays = [np.asfortranarray(s) for s in base]
    elif layout == "strided":
        arrays = [np.repeat(np.repeat(s, 2, axis=0), 3, axis=1)[::2, ::3] for s in base]
    elif layout == "big-endian":
        arrays = [s.astype(">f8") for s in base]
    elif layout == "float32":
        arrays = [s.astype(np.float32) for s in base]
        base = [s.astype(np.float32).astype(np.float64) for s in base]
    elif layout == "subclass":
        arrays = [s.view(type("Sub", (np.ndarray,), {})) for s in base]
    else:
        gt, pred = [[1], [], [2]], [[], [], []]
        arrays = [np.zeros((1, 0)), np.zeros((0, 0)), np.zeros((1, 0))]
        base = [[[]], [], [[]]]
    lists = [np.asarray(s).tolist() for s in base]
    for function in (kelvane.compute_clear_from_similarity, kelvane.compute_identity_from_similarity,
                     kelvane.compute_hota_from_similarity, kelvane.compute_motmetrics_switch_events):
        assert _hota_fields(function(gt, pred, arrays)) == _hota_fields(function(gt, pred, lists)), function
    accumulator_arrays, accumulator_lists = kelvane.Accumulator(), kelvane.Accumulator()
    for g, p, a, s in zip(gt, pred, arrays, lists):
        accumulator_arrays.update_from_similarity(g, p, a)
        accumulator_lists.update_from_similarity(g, p, s)
    assert repr(accumulator_arrays.compute()) == repr(accumulator_lists.compute())


def test_a_similarity_array_of_the_wrong_shape_is_reported_as_a_list_would_be():
    with pytest.raises(ValueError) as error:
        kelvane.compute_clear_from_similarity([[1, 2]], [[7]], [np.zeros((2, 3))])
    assert str(error.value) == "frame 0: similarity row 0 has 3 columns, expected 1 (len(pred_ids[0]))"


@pytest.mark.parametrize("at", [0, 3, 9])
def test_ids_dropped_by_a_conversion_end_their_frame(at):
    ids = list(range(12))

    class DropsLater:
        def __index__(self):
            del ids[at + 1:]
            return at

    ids[at] = DropsLater()
    metrics = kelvane.compute_identity_from_similarity([ids], [[]], [[[]] * (at + 1)])
    assert metrics.idfn == at + 1


def test_a_float_subclass_is_read_by_its_value():
    # float() of a float subclass never calls its __float__: nor does the
    # conversion, whichever the row's type.
    class Odd(float):
        def __float__(self):
            return 0.0

    for row in ([Odd(0.75)], (Odd(0.75),)):
        assert kelvane.compute_hota_from_similarity([[1]], [[7]], [[row]]).loca_alphas[0] == 0.75
