"""Identity metrics: the global trajectory pairing, its counts and scores, the
two module functions and the IdentityMetrics class."""

import inspect
import math
import random
import weakref

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment

import kelvane

FIELDS = ["idf1", "idp", "idr", "idtp", "idfp", "idfn", "num_frames", "num_gt", "num_pred"]
NAN = float("nan")
INF = float("inf")
BOX = [0.0, 0.0, 10.0, 10.0]


def fields(metrics):
    return {name: getattr(metrics, name) for name in FIELDS}


def scores_from_counts(idtp, idfp, idfn, num_gt):
    """The three scores from the counts, each operation in the library's order."""
    denominator = (float(idtp) + 0.5 * float(idfp)) + 0.5 * float(idfn)
    idf1 = idtp / denominator if denominator > 0.0 else 0.0
    idp = idtp / float(idtp + idfp) if idtp + idfp != 0 else 0.0
    idr = idtp / float(num_gt) if num_gt != 0 else 0.0
    return idf1, idp, idr


def reference(gt_ids, pred_ids, similarity, threshold):
    """An independent statement of the metric for frames without repeated ids:
    the pairing of whole trajectories with the largest number of qualifying
    cells, found by SciPy over the overlap matrix."""
    gts = sorted({i for frame in gt_ids for i in frame})
    preds = sorted({i for frame in pred_ids for i in frame})
    overlap = np.zeros((len(gts), len(preds)))
    for frame_gt, frame_pred, rows in zip(gt_ids, pred_ids, similarity):
        for i, g in enumerate(frame_gt):
            for j, p in enumerate(frame_pred):
                if rows[i][j] >= threshold:
                    overlap[gts.index(g), preds.index(p)] += 1
    rows, cols = linear_sum_assignment(overlap, maximize=True)
    best = int(overlap[rows, cols].sum())
    num_gt = sum(len(frame) for frame in gt_ids)
    num_pred = sum(len(frame) for frame in pred_ids)
    idtp, idfp, idfn = best, num_pred - best, num_gt - best
    idf1, idp, idr = scores_from_counts(idtp, idfp, idfn, num_gt)
    return dict(idf1=idf1, idp=idp, idr=idr, idtp=idtp, idfp=idfp, idfn=idfn,
                num_frames=len(gt_ids), num_gt=num_gt, num_pred=num_pred)


SWAP_IN_THE_MIDDLE = (
    [[1, 2]] * 3,
    [[5, 6]] * 3,
    [[[0.9, 0.0], [0.0, 0.9]], [[0.0, 0.9], [0.9, 0.0]], [[0.9, 0.0], [0.0, 0.9]]],
)


@pytest.mark.parametrize(
    ("gt_ids", "pred_ids", "similarity", "expected"),
    [
        pytest.param([], [], [], dict(idtp=0, idfp=0, idfn=0, num_frames=0, num_gt=0, num_pred=0,
                                      idf1=0.0, idp=0.0, idr=0.0), id="nothing"),
        pytest.param([[], [], []], [[], [], []], [[], [], []],
                     dict(idtp=0, idfp=0, idfn=0, num_frames=3, num_gt=0, num_pred=0,
                          idf1=0.0, idp=0.0, idr=0.0), id="frames-without-ids"),
        pytest.param([[1]], [[7]], [[[0.9]]], dict(idtp=1, idfp=0, idfn=0, idf1=1.0, idp=1.0, idr=1.0),
                     id="one-overlap"),
        pytest.param([[1]], [[7]], [[[0.3]]], dict(idtp=0, idfp=1, idfn=1, idf1=0.0, idp=0.0, idr=0.0),
                     id="below"),
        pytest.param([[1]], [[7]], [[[0.5]]], dict(idtp=1, idfp=0, idfn=0, idf1=1.0), id="at-threshold"),
        pytest.param([[1]], [[7]], [[[NAN]]], dict(idtp=0, idfp=1, idfn=1, idf1=0.0), id="nan-cell"),
        pytest.param([[1]], [[7]], [[[INF]]], dict(idtp=1, idfp=0, idfn=0), id="inf-cell"),
        pytest.param([[1]], [[7]], [[[-INF]]], dict(idtp=0, idfp=1, idfn=1), id="minus-inf-cell"),
        pytest.param([[1], [1]], [[5], [6]], [[[0.9]], [[0.9]]],
                     dict(idtp=1, idfp=1, idfn=1, idf1=0.5, idp=0.5, idr=0.5), id="prediction-switch"),
        pytest.param(*SWAP_IN_THE_MIDDLE, dict(idtp=4, idfp=2, idfn=2, idf1=2 / 3, idp=2 / 3, idr=2 / 3),
                     id="swap-in-the-middle"),
        pytest.param([[]], [[3, 4]], [[]], dict(idtp=0, idfp=2, idfn=0, num_gt=0, num_pred=2,
                                                idf1=0.0, idp=0.0, idr=0.0), id="predictions-only"),
        pytest.param([[1, 2]], [[]], [[[], []]], dict(idtp=0, idfp=0, idfn=2, num_gt=2, num_pred=0,
                                                      num_frames=1, idf1=0.0, idp=0.0, idr=0.0),
                     id="ground-truth-only"),
        # Id 1 twice in one frame: two occurrences and two qualifying cells, so
        # the false-positive sum is -1 and counts as none.
        pytest.param([[1, 1]], [[5]], [[[0.9], [0.7]]],
                     dict(idtp=2, idfp=0, idfn=0, num_gt=2, num_pred=1, idf1=1.0, idp=1.0, idr=1.0),
                     id="repeated-gt-id"),
        # The same id on both sides bears no relation; negative ids pass.
        pytest.param([[-3, 2**63 - 1]], [[2**63 - 1, -2**63]], [[[0.1, 0.8], [0.6, 0.2]]],
                     dict(idtp=2, idfp=0, idfn=0), id="extreme-ids"),
    ],
)
def test_cases(gt_ids, pred_ids, similarity, expected):
    got = fields(kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity))
    assert {name: got[name] for name in expected} == expected
    assert got["idtp"] + got["idfn"] == got["num_gt"]


def test_ground_truth_without_predictions_adds_misses_and_a_frame():
    before = kelvane.compute_identity_from_similarity([[1]], [[5]], [[[0.9]]])
    after = kelvane.compute_identity_from_similarity([[1], [1, 2]], [[5], []], [[[0.9]], [[], []]])
    assert (after.idfn, after.num_gt, after.num_frames) == (before.idfn + 2, before.num_gt + 2, 2)
    boxes = kelvane.compute_identity([[1], [1, 2]], [[BOX], [BOX, BOX]], [[5], []], [[BOX], []])
    assert fields(boxes) == fields(after)


@pytest.mark.parametrize(
    ("threshold", "idtp"),
    [(0.5, 1), (0.7, 1), (0.71, 0), (NAN, 0), (-INF, 1), (True, 0), (0, 1)],
)
def test_threshold(threshold, idtp):
    metrics = kelvane.compute_identity_from_similarity([[1]], [[7]], [[[0.7]]], threshold)
    assert metrics.idtp == idtp


def test_pairing_maximises_the_shared_cells_not_the_first_frame():
    # Frame 0 favours 1-5 and 2-6; the three later frames favour the crossing.
    gt_ids = [[1, 2]] * 4
    pred_ids = [[5, 6]] * 4
    similarity = [[[0.9, 0.6], [0.0, 0.9]]] + [[[0.0, 0.9], [0.9, 0.0]]] * 3
    metrics = kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity)
    assert (metrics.idtp, metrics.idfp, metrics.idfn) == (7, 1, 1)


def random_sequence(rng, *, frames, gt_pool, pred_pool, grid):
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        gts = rng.sample(range(gt_pool), rng.randint(0, min(gt_pool, 5)))
        preds = rng.sample(range(100, 100 + pred_pool), rng.randint(0, min(pred_pool, 5)))
        value = (lambda: rng.choice([0.0, 0.25, 0.5, 0.75, 1.0])) if grid else rng.random
        gt_ids.append(gts)
        pred_ids.append(preds)
        similarity.append([[value() for _ in preds] for _ in gts])
    return gt_ids, pred_ids, similarity


@pytest.mark.parametrize("seed", range(60))
def test_random_sequences_against_the_largest_overlap_pairing(seed):
    rng = random.Random(seed)
    sequence = random_sequence(rng, frames=rng.randint(0, 25), gt_pool=rng.randint(1, 8),
                               pred_pool=rng.randint(1, 8), grid=seed % 2 == 0)
    threshold = 0.5 if seed % 3 else rng.choice([0.0, 0.25, 0.75])
    got = fields(kelvane.compute_identity_from_similarity(*sequence, threshold))
    assert got == reference(*sequence, threshold)


@pytest.mark.parametrize("seed", range(10))
def test_results_do_not_depend_on_the_order_ids_first_appear(seed):
    rng = random.Random(1000 + seed)
    gt_ids, pred_ids, similarity = random_sequence(rng, frames=12, gt_pool=6, pred_pool=6, grid=True)
    # Reverse the order of ids within every frame (rows and columns with them).
    flipped = [[row[::-1] for row in rows[::-1]] for rows in similarity]
    first = kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity)
    second = kelvane.compute_identity_from_similarity([f[::-1] for f in gt_ids], [f[::-1] for f in pred_ids],
                                                      flipped)
    assert fields(first) == fields(second)


def random_boxes(rng, count):
    boxes = []
    for _ in range(count):
        x, y = rng.uniform(0, 50), rng.uniform(0, 50)
        boxes.append([x, y, x + rng.uniform(1, 20), y + rng.uniform(1, 20)])
    return boxes


@pytest.mark.parametrize("box_format", ["xyxy", "xywh"])
@pytest.mark.parametrize("seed", range(8))
def test_boxes_give_what_their_iou_matrices_give(seed, box_format):
    rng = random.Random(seed)
    gt_ids, pred_ids, gt_boxes, pred_boxes = [], [], [], []
    for _ in range(15):
        gt_ids.append(rng.sample(range(6), rng.randint(0, 4)))
        pred_ids.append(rng.sample(range(6), rng.randint(0, 4)))
        gt_boxes.append(random_boxes(rng, len(gt_ids[-1])))
        pred_boxes.append(random_boxes(rng, len(pred_ids[-1])))
    threshold = rng.choice([0.1, 0.3, 0.5])
    similarity = [kelvane.iou_matrix(g, p, box_format) for g, p in zip(gt_boxes, pred_boxes)]
    expected = fields(kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity, threshold))
    assert fields(kelvane.compute_identity(gt_ids, gt_boxes, pred_ids, pred_boxes, threshold, box_format)) == expected
    arrays = [np.array(b, dtype=np.float64).reshape(-1, 4) for b in gt_boxes]
    pred_arrays = [np.array(b, dtype=np.float64).reshape(-1, 4) for b in pred_boxes]
    by_keyword = kelvane.compute_identity(gt_ids=gt_ids, gt_boxes=arrays, pred_ids=pred_ids, pred_boxes=pred_arrays,
                                          iou_threshold=threshold, box_format=box_format)
    assert fields(by_keyword) == expected


def test_one_box_frame():
    metrics = kelvane.compute_identity([[1]], [[BOX]], [[7]], [[BOX]])
    assert fields(metrics) == dict(idf1=1.0, idp=1.0, idr=1.0, idtp=1, idfp=0, idfn=0,
                                   num_frames=1, num_gt=1, num_pred=1)
    assert repr(metrics) == "IdentityMetrics(idf1=1.0000, idp=1.0000, idr=1.0000, idtp=1, idfp=0, idfn=0)"
    xywh = kelvane.compute_identity([[1]], [[BOX]], [[7]], [[BOX]], box_format="xywh")
    assert fields(xywh) == fields(metrics)


@pytest.mark.parametrize(("iou_threshold", "idtp"), [(0.5, 0), (1 / 3, 1), (0.34, 0), (0.3, 1), (NAN, 0)])
def test_box_threshold_is_inclusive(iou_threshold, idtp):
    # The boxes share half of the first: IoU exactly 1/3.
    metrics = kelvane.compute_identity([[1]], [[[0, 0, 2, 1]]], [[7]], [[[1, 0, 3, 1]]], iou_threshold)
    assert metrics.idtp == idtp


@pytest.mark.parametrize(
    ("metrics", "text"),
    [
        (lambda: kelvane.compute_identity([], [], [], []),
         "IdentityMetrics(idf1=0.0000, idp=0.0000, idr=0.0000, idtp=0, idfp=0, idfn=0)"),
        (lambda: kelvane.compute_identity_from_similarity([], [], []),
         "IdentityMetrics(idf1=0.0000, idp=0.0000, idr=0.0000, idtp=0, idfp=0, idfn=0)"),
        (lambda: kelvane.compute_identity_from_similarity(*SWAP_IN_THE_MIDDLE),
         "IdentityMetrics(idf1=0.6667, idp=0.6667, idr=0.6667, idtp=4, idfp=2, idfn=2)"),
        # idp 1/3 and idr 1/2 round differently from idf1 0.4.
        (lambda: kelvane.compute_identity_from_similarity([[1], [1]], [[5, 6], [7]], [[[0.9, 0.0]], [[0.0]]]),
         "IdentityMetrics(idf1=0.4000, idp=0.3333, idr=0.5000, idtp=1, idfp=2, idfn=1)"),
    ],
)
def test_repr(metrics, text):
    assert repr(metrics()) == text


def test_field_types():
    metrics = kelvane.compute_identity_from_similarity(*SWAP_IN_THE_MIDDLE)
    for name in FIELDS:
        assert type(getattr(metrics, name)) is (float if name in ("idf1", "idp", "idr") else int)
    assert metrics.idf1 == metrics.idf1


def test_the_class_frame():
    cls = kelvane.IdentityMetrics
    metrics = kelvane.compute_identity_from_similarity([], [], [])
    assert type(metrics) is cls
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("IdentityMetrics", "IdentityMetrics", "builtins")
    assert cls.__doc__ == "Accumulated Identity metrics (IDF1/IDP/IDR) over a sequence."
    with pytest.raises(TypeError, match="builtins.IdentityMetrics"):
        cls()
    with pytest.raises(AttributeError):
        metrics.idf1 = 1.0
    with pytest.raises(AttributeError):
        del metrics.idtp
    with pytest.raises(AttributeError):
        metrics.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(metrics)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    twin = kelvane.compute_identity_from_similarity([], [], [])
    assert metrics != twin and hash(metrics) != hash(twin)
    getters = [name for name, value in vars(cls).items() if inspect.isdatadescriptor(value)]
    assert getters == FIELDS


@pytest.mark.parametrize(
    ("name", "doc"),
    [
        ("idf1", "Identity F1: `IDTP / (IDTP + 0.5 IDFP + 0.5 IDFN)`."),
        ("idp", "Identity precision: `IDTP / (IDTP + IDFP)`."),
        ("idr", "Identity recall: `IDTP / (IDTP + IDFN)`."),
        ("idtp", "Identity true positives."),
        ("idfp", "Identity false positives."),
        ("idfn", "Identity false negatives."),
        ("num_frames", "Number of frames processed."),
        ("num_gt", "Total ground-truth detections across all frames."),
        ("num_pred", "Total predicted detections across all frames."),
    ],
)
def test_getter_docs(name, doc):
    assert getattr(kelvane.IdentityMetrics, name).__doc__.startswith(doc)


@pytest.mark.parametrize(
    ("function", "signature", "first_sentence"),
    [
        ("compute_identity", "(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format='xyxy')",
         "Compute Identity metrics (IDF1, IDP, IDR) for a sequence."),
        ("compute_identity_from_similarity", "(gt_ids, pred_ids, similarity, threshold=0.5)",
         "Compute Identity metrics from precomputed per-frame similarity matrices\ninstead of boxes."),
    ],
)
def test_signatures_and_docs(function, signature, first_sentence):
    assert str(inspect.signature(getattr(kelvane, function))) == signature
    assert getattr(kelvane, function).__doc__.startswith(first_sentence)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: kelvane.compute_identity([], [], []),
         "compute_identity() missing 1 required positional argument: 'pred_boxes'"),
        (lambda: kelvane.compute_identity(),
         "compute_identity() missing 4 required positional arguments: "
         "'gt_ids', 'gt_boxes', 'pred_ids', and 'pred_boxes'"),
        (lambda: kelvane.compute_identity([], [], [], [], 0.5, "xyxy", 1),
         "compute_identity() takes from 4 to 6 positional arguments but 7 were given"),
        (lambda: kelvane.compute_identity_from_similarity([], [], [], threshold=0.5, iou_threshold=0.5),
         "compute_identity_from_similarity() got an unexpected keyword argument 'iou_threshold'"),
        (lambda: kelvane.compute_identity_from_similarity([], [], [], 0.5, threshold=0.5),
         "compute_identity_from_similarity() got multiple values for argument 'threshold'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


@pytest.mark.parametrize(
    ("call", "error_type", "parameter"),
    [
        (lambda: kelvane.compute_identity([], [], [], [], "0.5"), TypeError, "iou_threshold"),
        (lambda: kelvane.compute_identity([], [], [], [], 0.5, 1), TypeError, "box_format"),
        (lambda: kelvane.compute_identity("a", [], [], []), TypeError, "gt_ids"),
        (lambda: kelvane.compute_identity([[2**63]], [[BOX]], [[1]], [[BOX]]), OverflowError, "gt_ids"),
        (lambda: kelvane.compute_identity_from_similarity([[1]], [[2]], [[["x"]]]), TypeError, "similarity"),
        (lambda: kelvane.compute_identity_from_similarity([[1]], [[2]], [[[0.5]]], None), TypeError, "threshold"),
        (lambda: kelvane.compute_identity_from_similarity([[1]], (i for i in [[2]]), [[[0.5]]]), TypeError,
         "pred_ids"),
    ],
)
def test_conversion_errors_name_the_parameter(call, error_type, parameter, assert_note):
    with pytest.raises(error_type) as error:
        call()
    assert_note(error.value, parameter)


def test_a_threshold_that_fails_to_convert_wins_over_a_wrong_format(assert_note):
    with pytest.raises(TypeError) as error:
        kelvane.compute_identity([[1]], [[BOX]], [[1, 2]], [[BOX]], None, "XYXY")
    assert_note(error.value, "iou_threshold")


def test_a_wrong_format_wins_over_box_shapes_and_counts(assert_no_note):
    with pytest.raises(ValueError) as error:
        kelvane.compute_identity([[1], [2]], [np.zeros((1, 5))], [[1]], [[BOX]], 0.5, "XYXY")
    assert str(error.value) == 'unknown box_format "XYXY", expected "xyxy" or "xywh"'
    assert_no_note(error.value)


def test_non_finite_boxes_are_taken():
    # An IoU that is not a number never counts; nothing fails.
    metrics = kelvane.compute_identity([[1]], [[[0, 0, INF, INF]]], [[2]], [[[0, 0, INF, INF]]])
    assert (metrics.idtp, metrics.idfp, metrics.idfn) == (0, 1, 1)


def test_reading_the_scores_leaves_the_streaming_state_unchanged():
    gt_ids, pred_ids, similarity = random_sequence(random.Random(7), frames=10, gt_pool=5, pred_pool=5, grid=True)
    accumulator = kelvane.Accumulator(0.5)
    for t, frame in enumerate(zip(gt_ids, pred_ids, similarity)):
        accumulator.update_from_similarity(*frame)
        first, second = accumulator.compute().identity, accumulator.compute().identity
        assert first is not second
        expected = kelvane.compute_identity_from_similarity(gt_ids[:t + 1], pred_ids[:t + 1], similarity[:t + 1])
        assert fields(first) == fields(second) == fields(expected)


# ---------------------------------------------------------------------------
# The square assignment over ids and their dummies, literally


def square_assignment_reference(gt_ids, pred_ids, similarity, threshold):
    """Identity as the (G + P) x (G + P) construction states it: dense ids in
    order of first appearance, one dummy per id, 1e18 on the cells that must
    not be taken, SciPy's minimising assignment, and the unmatched
    occurrences summed as doubles in row order, rounded half away from zero
    (a negative sum counting as none)."""
    def dense(frames):
        index = {}
        for frame in frames:
            for x in frame:
                index.setdefault(x, len(index))
        return index

    gmap, pmap = dense(gt_ids), dense(pred_ids)
    G, P = len(gmap), len(pmap)
    gc, pc = [0] * G, [0] * P
    overlap = {}
    for frame_gt, frame_pred, rows in zip(gt_ids, pred_ids, similarity):
        for g in frame_gt:
            gc[gmap[g]] += 1
        for p in frame_pred:
            pc[pmap[p]] += 1
        if frame_gt and frame_pred:
            for i, g in enumerate(frame_gt):
                for j, p in enumerate(frame_pred):
                    if rows[i][j] >= threshold:
                        key = (gmap[g], pmap[p])
                        overlap[key] = overlap.get(key, 0) + 1
    num_gt, num_pred = sum(gc), sum(pc)
    result = dict(num_frames=len(gt_ids), num_gt=num_gt, num_pred=num_pred)
    if G == 0 and P == 0:
        return dict(result, idtp=0, idfp=0, idfn=0, idf1=0.0, idp=0.0, idr=0.0)

    def cell(r, c):
        if r < G and c < P:
            shared = overlap.get((r, c), 0)
            return float(gc[r]) - shared, float(pc[c]) - shared
        if r < G:
            return (float(gc[r]) if c - P == r else 1e18), 0.0
        if c < P:
            return 0.0, (float(pc[c]) if r - G == c else 1e18)
        return 0.0, 0.0

    n = G + P
    costs = np.array([[sum(cell(r, c)) for c in range(n)] for r in range(n)])
    rows, cols = linear_sum_assignment(costs)
    misses = false_positives = 0.0
    for r, c in zip(rows, cols):
        miss, false_positive = cell(r, c)
        misses += miss
        false_positives += false_positive

    def to_count(total):
        rounded = math.floor(abs(total) + 0.5) * (1 if total >= 0 else -1)
        return int(rounded) if rounded > 0 else 0

    idfn, idfp = to_count(misses), to_count(false_positives)
    idtp = num_gt - idfn
    idf1, idp, idr = scores_from_counts(idtp, idfp, idfn, num_gt)
    return dict(result, idtp=idtp, idfp=idfp, idfn=idfn, idf1=idf1, idp=idp, idr=idr)


def random_identity_sequence(rng, frames, gt_pool, pred_pool, duplicates, one_sided):
    gt_ids, pred_ids, similarity = [], [], []
    for _ in range(frames):
        g = [rng.randrange(gt_pool) for _ in range(rng.randint(0, 5))]
        p = [100 + rng.randrange(pred_pool) for _ in range(rng.randint(0, 5))]
        if not duplicates:
            g, p = list(dict.fromkeys(g)), list(dict.fromkeys(p))
        if one_sided and rng.random() < 0.3:
            g = [1000 + x for x in g]  # ids that never meet a prediction
        gt_ids.append(g)
        pred_ids.append(p)
        similarity.append([[rng.choice([0.0, 0.2, 0.5, 0.7, 1.0, NAN]) for _ in p] for _ in g])
    return gt_ids, pred_ids, similarity


@pytest.mark.parametrize("duplicates", [False, True], ids=["distinct", "repeated-ids"])
@pytest.mark.parametrize("one_sided", [False, True], ids=["shared", "one-sided-ids"])
@pytest.mark.parametrize("seed", range(4))
def test_equals_the_square_assignment_bit_for_bit(seed, duplicates, one_sided):
    rng = random.Random(seed * 4 + duplicates * 2 + one_sided)
    for _ in range(40):
        sequence = random_identity_sequence(rng, rng.randint(0, 12), rng.randint(1, 8), rng.randint(1, 8),
                                            duplicates, one_sided)
        threshold = rng.choice([0.5, 0.0, 1.0])
        got = fields(kelvane.compute_identity_from_similarity(*sequence, threshold))
        want = square_assignment_reference(*sequence, threshold)
        assert got == want, sequence
        for name in ("idf1", "idp", "idr"):
            assert math.copysign(1.0, got[name]) == math.copysign(1.0, want[name])


def test_many_components_and_one_large_one_equal_the_square_assignment():
    # Short-lived ids make many small components; a crowd of ids that all
    # overlap each other makes one large one.
    rng = random.Random(11)
    gt_ids, pred_ids, similarity = [], [], []
    for t in range(60):
        g = [t // 3 * 10 + k for k in range(3)] + [500 + k for k in range(6)]
        p = [t // 4 * 10 + k for k in range(3)] + [900 + rng.randrange(8) for _ in range(6)]
        gt_ids.append(g)
        pred_ids.append(p)
        similarity.append([[rng.choice([0.0, 0.6, 0.9]) for _ in p] for _ in g])
    got = fields(kelvane.compute_identity_from_similarity(gt_ids, pred_ids, similarity))
    assert got == square_assignment_reference(gt_ids, pred_ids, similarity, 0.5)
    streamed = kelvane.Accumulator()
    for frame in zip(gt_ids, pred_ids, similarity):
        streamed.update_from_similarity(*frame)
    assert fields(streamed.compute().identity) == got
