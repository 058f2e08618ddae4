"""Exact lists and tuples of numbers, of boxes and of frames are read without
the sequence protocol, each item read a little before it is converted. Every
outcome must be the protocol's: the oracle is the same input built from
trivial list and tuple subclasses, which keep the protocol. The cases are
those where the direct reads could go wrong: items of every kind of number,
errors at every place, and conversions that run Python code which changes
the lists while they are read (before, inside and past the rows read
ahead, which are read a block of 8 rows ahead)."""

import fractions
import math

import numpy as np
import pytest

import kelvane
from protocol_oracle import EXACT, L, Runs, assert_as_the_protocol_gives


class RunsInt(int):
    """An int subclass whose float() runs Python code (an exact int's does not)."""

    def __new__(cls, value, action):
        made = super().__new__(cls, value)
        made.action = action
        return made

    def __float__(self):
        self.action()
        return float(int(self))


class FloatWithOwnFloat(float):
    """float() of a float subclass reads its value and never calls this."""

    def __float__(self):
        raise AssertionError("not called")


def boxes(count, seed=0):
    rng = np.random.default_rng(seed)
    corners = rng.uniform(0, 50, size=(count, 2))
    sizes = rng.uniform(1, 30, size=(count, 2))
    return np.concatenate([corners, corners + sizes], axis=1).tolist()


REFERENCE = [[0.0, 0.0, 20.0, 20.0], [10.0, 5.0, 40.0, 30.0], [30.0, 30.0, 60.0, 70.0]]
LAYOUTS = [(f, r) for f in EXACT for r in EXACT]
LIST_FRAMES = [(list, r) for r in EXACT]


# ---------------------------------------------------------------------------
# Box sets: rows of four numbers


def _plain_values():
    ints = [[int(v) for v in row] for row in boxes(20, 1)]
    return {
        "floats": boxes(40),
        "one row": boxes(1),
        "no rows": [],
        "ints": ints,
        "mixed": [[row[0], int(row[1]), row[2], int(row[3])] for row in boxes(30, 2)],
        "bools": [[False, False, True, True]] * 3,
        "special floats": [[-0.0, 0.0, math.inf, 1.0], [math.nan, 0.0, 1.0, 1.0], [0.0, 0.0, 5e-324, 1e308]],
        "numpy scalars": [[np.float64(0), np.float32(1), np.int64(9), np.int8(12)]] * 10,
        "subclasses": [[FloatWithOwnFloat(0.5), True, RunsInt(7, lambda: None), 9.0]] * 12,
        "fractions": [[fractions.Fraction(1, 3), 0, 2, 2]],
        "huge int": boxes(12) + [[0, 0, 10**400, 1]] + boxes(5),
        "int beyond float": [[0, 0, 2**1024, 1]],
        "a big int": [[0, 0, 2**1023, 2**70 + 1]],
        "a short row": boxes(20) + [[0.0, 1.0, 2.0]] + boxes(3),
        "a long row": boxes(9) + [[0.0, 1.0, 2.0, 3.0, 4.0]],
        "a str item": boxes(17) + [[0.0, 1.0, "2", 3.0]],
        "a None item": [[None, 1.0, 2.0, 3.0]] + boxes(8),
        "a str row": boxes(3) + ["abcd"],
        "a bytes row": [b"\x00\x00\x01\x01"] * 9,
        "a range row": [range(4)] * 9,
        "an array row": [np.array([0.0, 0.0, 1.0, 1.0])] * 9,
        "a None row": boxes(8) + [None],
        "a dict row": [{0: 1, 1: 1, 2: 2, 3: 2}],
        "the same row": [boxes(1)[0]] * 30,
    }


PLAIN = _plain_values()


def _rebuild(value, frame_type, row_type):
    """The value with its list of rows and its rows (where they are lists)
    made of the given types."""
    return frame_type(row_type(row) if isinstance(row, list) else row for row in value)


@pytest.mark.parametrize(("frame_type", "row_type"), LAYOUTS)
@pytest.mark.parametrize("name", PLAIN)
def test_box_sets_of_any_numbers(name, frame_type, row_type):
    def build(frames, rows):
        value = _rebuild(PLAIN[name], frames, rows)
        return lambda: kelvane.iou_matrix(value, REFERENCE)

    assert_as_the_protocol_gives(build, frame_type, row_type)


def test_the_values_are_read_exactly():
    # The protocol's own reading of the same numbers, side by side.
    rows = boxes(50, 7)
    assert kelvane.iou_matrix(rows, REFERENCE) == kelvane.iou_matrix(L(L(r) for r in rows), REFERENCE)
    assert kelvane.iou_matrix(rows, REFERENCE) == kelvane.iou_matrix(np.array(rows), REFERENCE)


# Changes a conversion can make to the box set being read: (name, what the
# item's conversion does, given the list of rows and the row it is in).
ROW_SET_CHANGES = [
    ("drop the rows after", lambda frame, row, k: frame.__delitem__(slice(k + 1, None))),
    ("drop every row", lambda frame, row, k: frame.clear()),
    ("add rows", lambda frame, row, k: frame.extend([[1.0, 1.0, 9.0, 9.0]] * 10)),
    ("replace the next row", lambda frame, row, k: frame.__setitem__(k + 1, [2.0, 2.0, 4.0, 4.0])),
    ("replace a row ahead", lambda frame, row, k: frame.__setitem__(min(k + 7, len(frame) - 1), [2, 2, 4, 4])),
    ("replace a row two blocks ahead", lambda frame, row, k: frame.__setitem__(min(k + 17, len(frame) - 1), [3, 3])),
    ("an item of the next row", lambda frame, row, k: frame[k + 1].__setitem__(2, "x")),
    ("an item of a row ahead", lambda frame, row, k: frame[min(k + 5, len(frame) - 1)].__setitem__(0, 30.0)),
    ("shorten the next row", lambda frame, row, k: frame[k + 1].pop()),
    ("insert a row", lambda frame, row, k: frame.insert(k + 1, [0.0, 0.0, 50.0, 50.0])),
]
# Changes to the row being converted itself.
OWN_ROW_CHANGES = [
    ("empty its row", lambda frame, row, k: row.clear()),
    ("replace a later item", lambda frame, row, k: row.__setitem__(3, 45.0)),
    ("a later item becomes text", lambda frame, row, k: row.__setitem__(2, "y")),
    ("grow its row", lambda frame, row, k: row.append(1.0)),
]


def _box_set_with(change, k, position, wrapper, frames, rows):
    """40 rows; item `position` of row `k` runs `change` when converted."""
    made = {}
    built = [list(r) for r in boxes(40, k)]
    built[k][position] = wrapper(built[k][position], lambda: change(made["frame"], made["frame"][k], k))
    made["frame"] = frames(rows(r) for r in built)
    return made["frame"]


@pytest.mark.parametrize("wrapper", [Runs, RunsInt], ids=["__float__", "int subclass"])
@pytest.mark.parametrize("position", [0, 3])
@pytest.mark.parametrize("k", [0, 6, 7, 8, 9, 15, 16, 23, 38])
@pytest.mark.parametrize(("name", "change"), ROW_SET_CHANGES, ids=[c[0] for c in ROW_SET_CHANGES])
def test_box_set_changed_by_a_conversion(name, change, k, position, wrapper):
    def build(frames, rows):
        frame = _box_set_with(change, k, position, wrapper, frames, rows)
        return lambda: kelvane.iou_matrix(frame, REFERENCE)

    assert_as_the_protocol_gives(build, list, list)


@pytest.mark.parametrize("k", [0, 7, 8, 20])
@pytest.mark.parametrize(("name", "change"), OWN_ROW_CHANGES, ids=[c[0] for c in OWN_ROW_CHANGES])
@pytest.mark.parametrize(("frame_type", "row_type"), LIST_FRAMES + [(tuple, list)])
def test_the_row_being_converted_changed_by_its_own_item(name, change, k, frame_type, row_type):
    if row_type is tuple:
        change = ROW_SET_CHANGES[0][1]  # a tuple row cannot change: change the list of rows

    def build(frames, rows):
        frame = _box_set_with(change, k, 0, Runs, frames, rows)
        return lambda: kelvane.iou_matrix(frame, REFERENCE)

    assert_as_the_protocol_gives(build, frame_type, row_type)


def test_a_row_freed_by_a_conversion_is_not_read():
    # The next rows were read ahead; the conversion frees them (their only
    # reference was the list), so only reading them again gives their values.
    frame = [[0.0, 0.0, 1.0, 1.0] for _ in range(20)]

    def replace_everything():
        for k in range(1, 20):
            frame[k] = [float(k), float(k), k + 20.0, k + 20.0]

    frame[0][0] = Runs(0.0, replace_everything)
    assert kelvane.iou_matrix(frame, [[0.0, 0.0, 1.0, 1.0]]) == [[1.0]] + [[0.0]] * 19


def test_a_box_subclass_row_keeps_its_own_methods():
    class Nines(list):
        def __len__(self):
            return 4

        def __getitem__(self, index):
            if index >= 4:
                raise IndexError(index)
            return 9.0

    rows = boxes(10) + [Nines()] + boxes(10)
    want = kelvane.iou_matrix(boxes(10) + [[9.0] * 4] + boxes(10), REFERENCE)
    assert kelvane.iou_matrix(rows, REFERENCE) == want


def test_a_subclassed_list_of_rows_keeps_its_own_iteration():
    class Reversed(list):
        def __iter__(self):
            return reversed(self)

    rows = boxes(20)
    assert kelvane.iou_matrix(Reversed(rows), REFERENCE) == kelvane.iou_matrix(rows[::-1], REFERENCE)


@pytest.mark.parametrize("box_type", [list, tuple])
@pytest.mark.parametrize(
    "box",
    [[1, 2, 3, 4], [0.5, True, 2**60, 7.0], [0, 0, 1], [0, 0, 1, 2, 3], [0, 0, "1", 1], [0, 0, 10**400, 1],
     [np.float32(1), np.int64(2), 3, 4]],
    ids=["ints", "mixed", "short", "long", "text", "huge", "numpy"],
)
def test_a_single_box(box, box_type):
    def build(frames, rows):
        value = rows(box)
        return lambda: kelvane.iou(value, [0, 0, 2, 2])

    assert_as_the_protocol_gives(build, list, box_type)


@pytest.mark.parametrize(("name", "change"), OWN_ROW_CHANGES, ids=[c[0] for c in OWN_ROW_CHANGES])
def test_a_single_box_changed_by_its_own_item(name, change):
    def build(frames, rows):
        box = rows([0.0, 0.0, 2.0, 2.0])
        box[0] = Runs(0.0, lambda: change(None, box, 0))
        return lambda: kelvane.iou(box, [0, 0, 2, 2])

    assert_as_the_protocol_gives(build, list, list)


@pytest.mark.parametrize("size_type", [list, tuple])
@pytest.mark.parametrize("size", [[2, 3], [2, 3, 4], [True, 3], [-1, 3], [2**64, 1], [np.uint8(2), 3]])
def test_a_mask_size(size, size_type):
    def build(frames, rows):
        value = rows(size)
        return lambda: kelvane.Mask(value, [6])

    assert_as_the_protocol_gives(build, list, size_type)


# ---------------------------------------------------------------------------
# Frames: ids and boxes per frame, similarity rows


def _frames(count, seed):
    rng = np.random.default_rng(seed)
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []
    for _ in range(count):
        n, m = int(rng.integers(0, 12)), int(rng.integers(0, 12))
        gt_ids.append([int(i) for i in rng.choice(30, n, replace=False)])
        pred_ids.append([int(i) for i in rng.choice(30, m, replace=False)])
        gt_boxes.append(boxes(n, int(rng.integers(1000))))
        pred_boxes.append(boxes(m, int(rng.integers(1000))))
    return gt_ids, gt_boxes, pred_ids, pred_boxes


def _nested(value, outer, inner):
    return outer(inner(v) for v in value)


def _box_call(gt_ids, gt_boxes, pred_ids, pred_boxes, frames, rows):
    arguments = (_nested(gt_ids, frames, rows), [_rebuild(b, frames, rows) for b in gt_boxes],
                 _nested(pred_ids, frames, rows), [_rebuild(b, frames, rows) for b in pred_boxes])
    return lambda: kelvane.evaluate(*arguments)


ID_VALUES = {
    "ints": [1, 2, 3, 4],
    "big ids": [-2**63, 2**63 - 1, 2**40, 1000],
    "too big": [1, 2, 2**63, 4],
    "too small": [1, -2**63 - 1, 3, 4],
    "bool and numpy": [True, np.int64(2), np.uint8(3), np.int32(4)],
    "an int subclass": [RunsInt(1, lambda: None), 2, 3, 4],
    "a float": [1, 2.0, 3, 4],
    "text": [1, 2, "3", 4],
    "__index__": [Runs(1, lambda: None), 2, 3, 4],
}


@pytest.mark.parametrize(("frame_type", "row_type"), LAYOUTS)
@pytest.mark.parametrize("name", ID_VALUES)
def test_ids_of_any_integers(name, frame_type, row_type):
    gt_ids, gt_boxes, pred_ids, pred_boxes = _frames(12, 3)
    gt_ids[5] = ID_VALUES[name]
    gt_boxes[5] = boxes(4)

    def build(frames, rows):
        return _box_call(gt_ids, gt_boxes, pred_ids, pred_boxes, frames, rows)

    assert_as_the_protocol_gives(build, frame_type, row_type)


FRAME_CHANGES = [
    ("drop the later ids", lambda frames, ids, k: ids.__delitem__(slice(k + 1, None))),
    ("replace the next id", lambda frames, ids, k: ids.__setitem__(k + 1, 0)),
    ("an id too large", lambda frames, ids, k: ids.__setitem__(k + 1, 2**63)),
    ("replace an id ahead", lambda frames, ids, k: ids.__setitem__(min(k + 7, len(ids) - 1), "x")),
    ("add ids", lambda frames, ids, k: ids.extend(range(100, 110))),
    ("drop the later frames", lambda frames, ids, k: frames.__delitem__(slice(3, None))),
    ("replace the next frame", lambda frames, ids, k: frames.__setitem__(3, [1, 2, 2**64])),
    ("add frames", lambda frames, ids, k: frames.extend([[1, 2, 3]] * 4)),
]


@pytest.mark.parametrize("k", [0, 7, 8, 11])
@pytest.mark.parametrize(("name", "change"), FRAME_CHANGES, ids=[c[0] for c in FRAME_CHANGES])
def test_id_frames_changed_by_a_conversion(name, change, k):
    def build(frames, rows):
        gt_ids = frames(rows(list(range(20))) for _ in range(6))
        target = gt_ids[2]
        target[k] = Runs(k, lambda: change(gt_ids, target, k))
        pred_ids = [list(range(20))] * 6
        similarity = [[[1.0] * 20] * 20] * 6
        return lambda: kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity)

    assert_as_the_protocol_gives(build, list, list)


@pytest.mark.parametrize(("name", "change"), ROW_SET_CHANGES[:4], ids=[c[0] for c in ROW_SET_CHANGES[:4]])
def test_box_frames_changed_by_a_conversion(name, change):
    gt_ids, gt_boxes, pred_ids, pred_boxes = _frames(8, 5)

    def build(frames, rows):
        frame_list = frames(_rebuild(b, list, rows) for b in gt_boxes)
        frame_list[2] = _rebuild(boxes(12), list, rows)

        def changes():
            change(frame_list[2], None, 9)
            del frame_list[4:]

        frame_list[2][9][1] = Runs(0.5, changes)
        ids = _nested(gt_ids, frames, rows)
        return lambda: kelvane.compute_clear(ids, frame_list, _nested(pred_ids, frames, rows),
                                             [_rebuild(b, frames, rows) for b in pred_boxes])

    assert_as_the_protocol_gives(build, list, list)


@pytest.mark.parametrize(("frame_type", "row_type"), LAYOUTS)
def test_whole_sequences_of_plain_frames(frame_type, row_type):
    frames = _frames(40, 11)

    def build(outer, inner):
        return _box_call(*frames, outer, inner)

    assert_as_the_protocol_gives(build, frame_type, row_type)


SIMILARITY_VALUES = {
    "floats": None,
    "ints": [[1, 0, 0], [0, 1, 0]],
    "numpy": [[np.float32(0.5), np.float64(0.25), np.int64(1)], [0.1, 0.2, 0.3]],
    "nan": [[math.nan, 0.5, 0.5], [0.5, math.nan, 0.5]],
    "text": [[0.5, "0.5", 0.5], [0.5, 0.5, 0.5]],
    "huge": [[0.5, 10**400, 0.5], [0.5, 0.5, 0.5]],
    "a short row": [[0.5, 0.5], [0.5, 0.5, 0.5]],
    "__float__": [[0.5, Runs(0.75, lambda: None), 0.5], [0.5, 0.5, 0.5]],
}


@pytest.mark.parametrize(("frame_type", "row_type"), LAYOUTS)
@pytest.mark.parametrize("name", SIMILARITY_VALUES)
def test_similarity_rows_of_any_numbers(name, frame_type, row_type):
    rng = np.random.default_rng(2)
    frames = [rng.random((2, 3)).tolist() for _ in range(5)]
    if SIMILARITY_VALUES[name] is not None:
        frames[3] = SIMILARITY_VALUES[name]

    def build(outer, inner):
        similarity = [_rebuild(f, outer, inner) for f in frames]
        return lambda: kelvane.compute_hota_from_similarity([[1, 2]] * 5, [[7, 8, 9]] * 5, similarity)

    assert_as_the_protocol_gives(build, frame_type, row_type)


SIMILARITY_CHANGES = [
    ("drop the later values", lambda rows, row, k: row.__delitem__(slice(k + 1, None))),
    ("replace a value ahead", lambda rows, row, k: row.__setitem__(min(k + 5, len(row) - 1), "z")),
    ("replace the next value", lambda rows, row, k: row.__setitem__(k + 1, 0.125)),
    ("add values", lambda rows, row, k: row.extend([0.5] * 3)),
    ("replace the next row", lambda rows, row, k: rows.__setitem__(1, [0.25] * 20)),
    ("drop the next row", lambda rows, row, k: rows.pop()),
]


@pytest.mark.parametrize("k", [0, 7, 8, 9, 18])
@pytest.mark.parametrize(("name", "change"), SIMILARITY_CHANGES, ids=[c[0] for c in SIMILARITY_CHANGES])
def test_similarity_rows_changed_by_a_conversion(name, change, k):
    def build(outer, inner):
        rows = outer(inner(float(j) / 20 for j in range(20)) for _ in range(2))
        row = rows[0]
        row[k] = Runs(0.5, lambda: change(rows, row, k))
        return lambda: kelvane.compute_hota_from_similarity([[1, 2]], [list(range(20))], [rows])

    assert_as_the_protocol_gives(build, list, list)


def test_the_accumulator_reads_its_frames_the_same_way():
    gt_ids, gt_boxes, pred_ids, pred_boxes = _frames(30, 13)

    def build(frames, rows):
        accumulator = kelvane.Accumulator()

        def run():
            for t in range(30):
                accumulator.update(rows(gt_ids[t]), _rebuild(gt_boxes[t], frames, rows), rows(pred_ids[t]),
                                   _rebuild(pred_boxes[t], frames, rows))
            return accumulator.compute()

        return run

    for frame_type, row_type in LAYOUTS:
        assert_as_the_protocol_gives(build, frame_type, row_type)
