"""Tracking sequences for the metric benchmarks: the real TUD sequences that
py-motmetrics ships, and a seeded generator of MOT17-like scenes.

A sequence holds per frame the ground-truth ids and boxes and the tracker's
ids and boxes, boxes as x, y, width, height ("xywh", as the MOT files and
py-motmetrics have them) and as x1, y1, x2, y2 ("xyxy", x2 = x + width),
as Python lists and as NumPy arrays (int64 ids, float64 (N, 4) boxes).
"""

from __future__ import annotations

import dataclasses
import pathlib

import numpy as np


@dataclasses.dataclass
class Sequence:
    name: str
    gt_ids: list
    gt_boxes: list
    pred_ids: list
    pred_boxes: list

    def __post_init__(self):
        def corners(frames):
            return [[[x, y, x + w, y + h] for x, y, w, h in frame] for frame in frames]

        self.gt_xyxy = corners(self.gt_boxes)
        self.pred_xyxy = corners(self.pred_boxes)

    @property
    def frames(self) -> int:
        return len(self.gt_ids)

    @property
    def num_gt(self) -> int:
        return sum(map(len, self.gt_ids))

    @property
    def num_pred(self) -> int:
        return sum(map(len, self.pred_ids))

    def distinct_ids(self) -> tuple[int, int]:
        return (len({i for frame in self.gt_ids for i in frame}),
                len({i for frame in self.pred_ids for i in frame}))

    def arrays(self) -> tuple[list, list, list, list]:
        """The same frames as NumPy arrays, boxes as x1, y1, x2, y2."""
        def ids(frames):
            return [np.array(frame, dtype=np.int64) for frame in frames]

        def boxes(frames):
            return [np.array(frame, dtype=np.float64).reshape(-1, 4) for frame in frames]

        return ids(self.gt_ids), boxes(self.gt_xyxy), ids(self.pred_ids), boxes(self.pred_xyxy)

    def describe(self) -> str:
        gt, pred = self.distinct_ids()
        return (f"{self.name}: {self.frames} frames, {self.num_gt} ground-truth boxes ({gt} ids), "
                f"{self.num_pred} tracker boxes ({pred} ids)")


def _read_mot_file(path: pathlib.Path, frames: int) -> tuple[list, list]:
    ids = [[] for _ in range(frames)]
    boxes = [[] for _ in range(frames)]
    for line in path.read_text().splitlines():
        if not line.strip():
            continue
        fields = line.split(",")
        frame = int(float(fields[0])) - 1
        ids[frame].append(int(float(fields[1])))
        boxes[frame].append([float(v) for v in fields[2:6]])
    return ids, boxes


def tud(name: str) -> Sequence:
    """TUD-Campus or TUD-Stadtmitte from the installed py-motmetrics package."""
    import motmetrics

    folder = pathlib.Path(motmetrics.__file__).parent / "data" / name
    last = 0
    for file in ("gt.txt", "test.txt"):
        for line in (folder / file).read_text().splitlines():
            if line.strip():
                last = max(last, int(float(line.split(",")[0])))
    gt_ids, gt_boxes = _read_mot_file(folder / "gt.txt", last)
    pred_ids, pred_boxes = _read_mot_file(folder / "test.txt", last)
    return Sequence(name, gt_ids, gt_boxes, pred_ids, pred_boxes)


@dataclasses.dataclass
class SceneShape:
    """What one generated sequence looks like."""
    frames: int
    population: int  # objects present at a time, on average
    lifetime: float  # mean frames an object stays (births balance deaths)
    miss: float = 0.1  # a present object is not detected
    false_positives: float = 1.0  # fresh-id clutter boxes per frame, on average
    switch: float = 0.003  # per detection: the track takes a fresh id
    swap: float = 0.01  # per frame: two tracks exchange their ids
    jitter: float = 3.0  # pixels


def generate(name: str, shape: SceneShape, seed: int) -> Sequence:
    """Objects enter (a Poisson stream), move with constant velocity and leave
    after a geometric lifetime; the tracker misses some, jitters the boxes,
    adds false positives with fresh ids, switches and swaps ids."""
    rng = np.random.default_rng(seed)
    next_gt, next_track = 1, 1_000_000
    alive: dict[int, list] = {}  # id -> [x, y, w, h, vx, vy, track]
    birth_rate = shape.population / shape.lifetime
    gt_ids, gt_boxes, pred_ids, pred_boxes = [], [], [], []

    def born(count):
        nonlocal next_gt, next_track
        for _ in range(count):
            w = rng.uniform(20, 120)
            alive[next_gt] = [rng.uniform(0, 1800), rng.uniform(0, 1000), w, w * rng.uniform(1.8, 3.0),
                              rng.normal(0, 2), rng.normal(0, 1), next_track]
            next_gt += 1
            next_track += 1

    born(shape.population)
    for _ in range(shape.frames):
        for o in [o for o in alive if rng.random() < 1.0 / shape.lifetime]:
            del alive[o]
        born(int(rng.poisson(birth_rate)))
        ids, boxes, tracks, detections = [], [], [], []
        for o, state in alive.items():
            state[0] += state[4]
            state[1] += state[5]
            ids.append(o)
            boxes.append([state[0], state[1], state[2], state[3]])
            if rng.random() < shape.miss:
                continue
            if rng.random() < shape.switch:
                state[6], next_track = next_track, next_track + 1
            tracks.append(state[6])
            detections.append([state[0] + rng.normal(0, shape.jitter), state[1] + rng.normal(0, shape.jitter),
                               state[2] * rng.normal(1, 0.03), state[3] * rng.normal(1, 0.03)])
        if len(tracks) >= 2 and rng.random() < shape.swap:
            a, b = rng.choice(len(tracks), size=2, replace=False)
            tracks[a], tracks[b] = tracks[b], tracks[a]
        for _ in range(int(rng.poisson(shape.false_positives))):
            w = rng.uniform(20, 120)
            tracks.append(next_track)
            next_track += 1
            detections.append([rng.uniform(0, 1800), rng.uniform(0, 1000), w, w * 2.4])
        order = rng.permutation(len(tracks))
        gt_ids.append(ids)
        gt_boxes.append(boxes)
        pred_ids.append([tracks[k] for k in order])
        pred_boxes.append([detections[k] for k in order])
    return Sequence(name, gt_ids, gt_boxes, pred_ids, pred_boxes)


def mot17_like(seed: int = 17) -> list[Sequence]:
    """Seven sequences of 500 to 1,050 frames with 20 to 60 objects each."""
    rng = np.random.default_rng(seed)
    sequences = []
    for k in range(7):
        shape = SceneShape(frames=int(rng.integers(500, 1051)), population=int(rng.integers(20, 61)),
                           lifetime=float(rng.uniform(150, 600)))
        sequences.append(generate(f"MOT17-like-{k + 1:02d}", shape, seed * 100 + k))
    return sequences


def scaling_cases(quick: bool) -> list[Sequence]:
    """Frames (ids growing with births and deaths), objects per frame, and
    10,000 distinct ids per side."""
    frame_counts = [1_000, 10_000] if quick else [1_000, 10_000, 100_000]
    object_counts = [10, 100] if quick else [10, 100, 1_000]
    cases = [generate(f"frames-{n}", SceneShape(frames=n, population=30, lifetime=200.0), 1000 + n)
             for n in frame_counts]
    cases += [generate(f"objects-{n}", SceneShape(frames=200, population=n, lifetime=400.0,
                                                  false_positives=n / 100), 2000 + n)
              for n in object_counts]
    # About 10,000 ids on each side: short lives, clutter-free tracks.
    cases.append(generate("ids-10000", SceneShape(frames=2_000, population=50, lifetime=10.0,
                                                  false_positives=0.0, switch=0.0), 3000))
    return cases
