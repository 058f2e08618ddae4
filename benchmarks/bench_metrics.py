"""The tracking metrics beside TrackEval and py-motmetrics, in one process.

Run:  python -m benchmarks.bench_metrics [--quick] [--repeats N]
                                          [--dump FILE | --check FILE]

Sets: (a) TUD-Campus and TUD-Stadtmitte from the installed py-motmetrics
package, (b) seven seeded MOT17-like sequences, (c) scaling cases (frames,
objects per frame, 10,000 ids per side; `--quick` runs the smaller ones).
The peers run on the sets of at most 400,000 ground-truth boxes (200,000 for
a scaling case under `--quick`) and 25 million (ground-truth id, tracker id)
pairs per sequence: beyond those they take minutes, or more memory than the
machine has (ids-10000); ours is timed alone there.

Jobs, each timed beside its peer on the same input and compared with it:
- `evaluate` over lists and over NumPy arrays against TrackEval's CLEAR,
  Identity and HOTA metric classes (their data preparation, IoU matrices and
  dense ids, is its own row) and against py-motmetrics (`MOTAccumulator`
  with its IoU distances, then `compute_many`);
- the `Accumulator` frame by frame against `MOTAccumulator.update`;
- `compute_clear`, `compute_identity`, `compute_hota` against their TrackEval
  classes, and `compute_motmetrics_switch_events` against py-motmetrics.
"yes" means the same counts (TP, FP, FN, IDSW, IDTP, IDFP, IDFN, switch
events) and the same MOTA, IDF1 and HOTA up to the peers' documented
rounding (relative 1e-9). CLEAR may differ by design: in each frame kelvane
first makes as many pairs at or above the threshold as it can, then keeps
the previous partners, where both peers keep a previous partner even when
that leaves another object unmatched. A row that compares CLEAR shows
"by design" when Identity and HOTA are equal and on every sequence the CLEAR
counts are either equal or ours has at least the peer's TP, with TP + FN the
ground-truth boxes and TP + FP the tracker boxes on both sides (IDSW and MOTA
then follow from different matches and are not compared; our MOTA must be
that of our counts). The differing counts are printed under the table. Only
"NO", any other difference, fails the run (exit status 1).

`--dump FILE` writes every field of every result of ours on every set (floats
as hex), `--check FILE` compares a run with such a file bit for bit: the
proof that a faster build computes exactly what the old one did.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import sys
import warnings

import numpy as np

if not hasattr(np, "asfarray"):  # py-motmetrics still calls it
    np.asfarray = lambda a, dtype=np.float64: np.asarray(a, dtype=dtype)

import kelvane  # noqa: E402

from benchmarks import mot_data  # noqa: E402
from benchmarks.common import Measurement, Row, Verdict, measure, print_table  # noqa: E402
from benchmarks.metric_checks import (  # noqa: E402
    checks_against_motmetrics,
    checks_against_trackeval,
    clear_checks_against_trackeval,
    same_events_as_motmetrics,
    same_hota_as_trackeval,
    same_identity_as_trackeval,
)

THRESHOLD = 0.5
# Peers are run only up to this many ground-truth boxes per set: beyond it
# they take minutes. A quick run keeps them to the smaller scaling cases.
PEER_BOX_BUDGET = 400_000
QUICK_PEER_BOX_BUDGET = 200_000
# TrackEval's Identity and HOTA and py-motmetrics' IDF1 hold dense arrays over
# every (ground-truth id, tracker id) pair of a sequence, HOTA one for each of
# its 19 thresholds: TrackEval took about 210 bytes a pair (3.9 GB on
# frames-10000's 20 million pairs). ids-10000's 98 million pairs would need
# more than a 24 GiB machine has, and the run would be killed.
PEER_ID_PAIR_BUDGET = 25_000_000


# ---------------------------------------------------------------------------
# Peers


def trackeval_prepare(sequence: mot_data.Sequence) -> dict:
    """TrackEval's input: dense ids per side and its own IoU matrices."""
    from trackeval.datasets._base_dataset import _BaseDataset

    def dense(frames):
        index = {}
        return [np.array([index.setdefault(i, len(index)) for i in frame], dtype=int) for frame in frames], index

    gt_ids, gt_index = dense(sequence.gt_ids)
    pred_ids, pred_index = dense(sequence.pred_ids)
    similarity = [
        _BaseDataset._calculate_box_ious(np.array(g, dtype=float).reshape(-1, 4),
                                         np.array(p, dtype=float).reshape(-1, 4), box_format="xywh")
        for g, p in zip(sequence.gt_boxes, sequence.pred_boxes)]
    return {
        "num_timesteps": sequence.frames, "num_gt_ids": len(gt_index), "num_tracker_ids": len(pred_index),
        "num_gt_dets": sequence.num_gt, "num_tracker_dets": sequence.num_pred,
        "gt_ids": gt_ids, "tracker_ids": pred_ids, "similarity_scores": similarity,
    }


def trackeval_clear(data):
    from trackeval.metrics import CLEAR
    return CLEAR({"THRESHOLD": THRESHOLD, "PRINT_CONFIG": False}).eval_sequence(data)


def trackeval_identity(data):
    from trackeval.metrics import Identity
    return Identity({"THRESHOLD": THRESHOLD, "PRINT_CONFIG": False}).eval_sequence(data)


def trackeval_hota(data):
    from trackeval.metrics import HOTA
    return HOTA().eval_sequence(data)


def trackeval_all(data):
    return {"clear": trackeval_clear(data), "identity": trackeval_identity(data), "hota": trackeval_hota(data)}


MOTMETRICS_NAMES = ["mota", "idf1", "num_switches", "num_transfer", "num_ascend", "num_migrate",
                    "num_detections", "num_false_positives", "num_misses"]


def motmetrics_accumulator(sequence: mot_data.Sequence):
    import motmetrics as mm

    accumulator = mm.MOTAccumulator(auto_id=True)
    for g, gb, p, pb in zip(sequence.gt_ids, sequence.gt_boxes, sequence.pred_ids, sequence.pred_boxes):
        accumulator.update(g, p, mm.distances.iou_matrix(gb, pb, max_iou=1.0 - THRESHOLD))
    return accumulator


def motmetrics_summary(accumulators):
    import motmetrics as mm

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = mm.metrics.create().compute_many(accumulators, metrics=MOTMETRICS_NAMES,
                                                 names=[str(k) for k in range(len(accumulators))])
    return [{name: frame[name].iloc[k] for name in MOTMETRICS_NAMES} for k in range(len(accumulators))]


def motmetrics_all(sequences):
    return motmetrics_summary([motmetrics_accumulator(s) for s in sequences])


# ---------------------------------------------------------------------------
# Ours


# Ours read x1, y1, x2, y2 boxes (the default format, read in place from
# arrays); the peers read x, y, width, height as they expect.


def evaluate_lists(sequences):
    return [kelvane.evaluate(s.gt_ids, s.gt_xyxy, s.pred_ids, s.pred_xyxy, THRESHOLD) for s in sequences]


def evaluate_arrays(array_sets):
    return [kelvane.evaluate(g, gb, p, pb, THRESHOLD) for g, gb, p, pb in array_sets]


def accumulate(sequence):
    accumulator = kelvane.Accumulator(THRESHOLD)
    for frame in zip(sequence.gt_ids, sequence.gt_xyxy, sequence.pred_ids, sequence.pred_xyxy):
        accumulator.update(*frame)
    return accumulator.compute()


def iou_lists(sequence):
    return [kelvane.iou_matrix(g, p) for g, p in zip(sequence.gt_xyxy, sequence.pred_xyxy)]


# ---------------------------------------------------------------------------
# The tables


def id_pairs(sequence) -> int:
    gt, pred = sequence.distinct_ids()
    return gt * pred


def peer_allowed(sequences, quick):
    """Within the peers' time (boxes per set) and memory (id pairs per sequence)."""
    scaling_case = len(sequences) == 1
    budget = QUICK_PEER_BOX_BUDGET if quick and scaling_case else PEER_BOX_BUDGET
    return (sum(s.num_gt for s in sequences) <= budget
            and max(map(id_pairs, sequences)) <= PEER_ID_PAIR_BUDGET)


def timed(job, repeats):
    return measure(job, repeats)


class ClearNotes:
    """The CLEAR differences behind a table's "by design" and "NO" rows, one
    line for each sequence and peer however many rows share it."""

    def __init__(self, sequences):
        self.order = {s.name: k for k, s in enumerate(sequences)}
        self.jobs: dict[tuple[int, str, str], list[str]] = {}

    def row(self, job, peer, ours, theirs, checks) -> Row:
        """A row whose verdict is the worst of its sequences', noting theirs."""
        for check in checks:
            text = check.note()
            if text is not None:
                self.jobs.setdefault((self.order[check.sequence.name], check.peer, text), []).append(job)
        return Row(job, peer, ours, theirs, Verdict.worst(check.verdict for check in checks))

    def print(self) -> None:
        for (_, _, text), jobs in sorted(self.jobs.items()):
            print(f"  {text} [{', '.join(jobs)}]")


@dataclasses.dataclass
class PeerRuns:
    """The peers' runs over one set, each shared by several rows."""
    prepared: Measurement  # TrackEval's input, prepared once
    trackeval: Measurement  # CLEAR, Identity and HOTA together
    motmetrics: Measurement  # MOTAccumulator and compute_many
    repeats: int

    @property
    def data(self) -> list:
        return self.prepared.result


def run_peers(sequences, repeats) -> PeerRuns:
    prepared = timed(lambda: [trackeval_prepare(s) for s in sequences], repeats)
    return PeerRuns(prepared, timed(lambda: [trackeval_all(d) for d in prepared.result], repeats),
                    timed(lambda: motmetrics_all(sequences), repeats), repeats)


def alone(job, ours) -> Row:
    """A row timed without a peer (a set too large for them)."""
    return Row(job, "-", ours, None, None)


def time_evaluate(sequences, repeats) -> tuple[Measurement, Measurement]:
    """`evaluate` over lists and over arrays, which must give the same results."""
    array_sets = [s.arrays() for s in sequences]
    lists = timed(lambda: evaluate_lists(sequences), repeats)
    arrays = timed(lambda: evaluate_arrays(array_sets), repeats)
    assert all(repr(a) == repr(b) for a, b in zip(lists.result, arrays.result)), "lists and arrays differ"
    return lists, arrays


def evaluate_rows(sequences, lists, arrays, peers, notes) -> list[Row]:
    if peers is None:
        return [alone("evaluate (lists)", lists), alone("evaluate (arrays)", arrays)]
    rows = [Row("TrackEval data preparation", "(IoU, dense ids)", peers.prepared, None, None)]
    for name, ours in [("evaluate (lists)", lists), ("evaluate (arrays)", arrays)]:
        rows.append(notes.row(name, "TrackEval CLEAR+Id+HOTA", ours, peers.trackeval,
                              checks_against_trackeval(sequences, ours.result, peers.trackeval.result)))
        rows.append(notes.row(name, "py-motmetrics", ours, peers.motmetrics,
                              checks_against_motmetrics(sequences, ours.result, peers.motmetrics.result)))
    return rows


def accumulator_row(sequences, repeats, peers, notes) -> Row:
    job = "Accumulator.update frame by frame"
    streamed = timed(lambda: [accumulate(s) for s in sequences], repeats)
    if peers is None:
        return alone(job, streamed)
    updates = timed(lambda: [motmetrics_accumulator(s) for s in sequences], peers.repeats)
    summary = motmetrics_summary(updates.result)
    return notes.row(job, "MOTAccumulator.update", streamed, updates,
                     checks_against_motmetrics(sequences, streamed.result, summary))


def compute_clear_row(sequences, repeats, peers, notes) -> Row:
    ours = timed(lambda: [kelvane.compute_clear(s.gt_ids, s.gt_xyxy, s.pred_ids, s.pred_xyxy, THRESHOLD)
                          for s in sequences], repeats)
    if peers is None:
        return alone("compute_clear", ours)
    theirs = timed(lambda: [trackeval_clear(d) for d in peers.data], peers.repeats)
    return notes.row("compute_clear", "TrackEval clear", ours, theirs,
                     clear_checks_against_trackeval(sequences, ours.result, theirs.result))


def identity_and_hota_rows(sequences, repeats, peers) -> list[Row]:
    """No by-design difference here: anything but equal is a failure."""
    jobs = [
        ("compute_identity", lambda *a: kelvane.compute_identity(*a, THRESHOLD), trackeval_identity,
         same_identity_as_trackeval),
        ("compute_hota", kelvane.compute_hota, trackeval_hota, same_hota_as_trackeval),
    ]
    rows = []
    for name, function, peer, same in jobs:
        ours = timed(lambda: [function(s.gt_ids, s.gt_xyxy, s.pred_ids, s.pred_xyxy) for s in sequences], repeats)
        if peers is None:
            rows.append(alone(name, ours))
            continue
        theirs = timed(lambda: [peer(d) for d in peers.data], peers.repeats)
        rows.append(Row(name, f"TrackEval {peer.__name__.split('_')[1]}", ours, theirs,
                        Verdict.of(all(same(o, t) for o, t in zip(ours.result, theirs.result, strict=True)))))
    return rows


def switch_events_row(sequences, repeats, peers) -> Row:
    """Compared with the summaries py-motmetrics made for `evaluate`'s row."""
    job = "compute_motmetrics_switch_events"
    similarities = [iou_lists(s) for s in sequences]
    events = timed(lambda: [kelvane.compute_motmetrics_switch_events(s.gt_ids, s.pred_ids, sim, THRESHOLD)
                            for s, sim in zip(sequences, similarities)], repeats)
    if peers is None:
        return alone(job, events)
    theirs = peers.motmetrics
    return Row(job, "py-motmetrics", events, theirs,
               Verdict.of(all(same_events_as_motmetrics(o, t)
                              for o, t in zip(events.result, theirs.result, strict=True))))


def rows_for(title, sequences, repeats, quick=False):
    """Every job over one set of sequences (each job over all of them),
    printed as a table with the CLEAR differences under it."""
    notes = ClearNotes(sequences)
    # Ours first, as the published figures were measured.
    lists, arrays = time_evaluate(sequences, repeats)
    peers = None
    if peer_allowed(sequences, quick):
        peers = run_peers(sequences, 1 if sum(s.num_gt for s in sequences) > 50_000 else repeats)
    rows = evaluate_rows(sequences, lists, arrays, peers, notes)
    rows.append(accumulator_row(sequences, repeats, peers, notes))
    rows.append(compute_clear_row(sequences, repeats, peers, notes))
    rows += identity_and_hota_rows(sequences, repeats, peers)
    rows.append(switch_events_row(sequences, repeats, peers))
    print_table(title, rows)
    notes.print()
    return rows


# ---------------------------------------------------------------------------
# Bit-for-bit record of our results


def exact(value):
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, list):
        return [exact(v) for v in value]
    return value


def fields(result):
    return {name: exact(getattr(result, name)) for name in dir(result)
            if not name.startswith("_") and not callable(getattr(result, name))}


def record(sequence):
    """Every field of every result of ours on one sequence."""
    s = sequence
    sim = iou_lists(s)
    # Boxes in "xywh" here, as the first records were made.
    evaluated = kelvane.evaluate(s.gt_ids, s.gt_boxes, s.pred_ids, s.pred_boxes, THRESHOLD, "xywh")
    corners = kelvane.evaluate(s.gt_ids, s.gt_xyxy, s.pred_ids, s.pred_xyxy, THRESHOLD)
    for part in ("clear", "identity", "hota"):
        assert fields(getattr(evaluated, part)) == fields(getattr(corners, part)), "xywh and xyxy differ"
    streamed = accumulate(s)
    return {
        "evaluate": {part: fields(getattr(evaluated, part)) for part in ("clear", "identity", "hota")},
        "compute_clear": fields(kelvane.compute_clear(s.gt_ids, s.gt_boxes, s.pred_ids, s.pred_boxes, THRESHOLD,
                                                      "xywh")),
        "compute_identity": fields(kelvane.compute_identity(s.gt_ids, s.gt_boxes, s.pred_ids, s.pred_boxes,
                                                            THRESHOLD, "xywh")),
        "compute_hota": fields(kelvane.compute_hota(s.gt_ids, s.gt_boxes, s.pred_ids, s.pred_boxes, "xywh")),
        "clear_from_similarity": fields(kelvane.compute_clear_from_similarity(s.gt_ids, s.pred_ids, sim)),
        "identity_from_similarity": fields(kelvane.compute_identity_from_similarity(s.gt_ids, s.pred_ids, sim)),
        "hota_from_similarity": fields(kelvane.compute_hota_from_similarity(s.gt_ids, s.pred_ids, sim)),
        "switch_events": fields(kelvane.compute_motmetrics_switch_events(s.gt_ids, s.pred_ids, sim)),
        "accumulator": {"clear": fields(streamed.clear), "identity": fields(streamed.identity)},
    }


def all_sets(quick):
    sets = [("TUD", [mot_data.tud("TUD-Campus"), mot_data.tud("TUD-Stadtmitte")]),
            ("MOT17-like", mot_data.mot17_like())]
    sets += [(case.name, [case]) for case in mot_data.scaling_cases(quick)]
    return sets


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="the smaller scaling cases only, and the peers on a scaling case only up to 200,000 "
                             "ground-truth boxes")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--dump", help="write every result field of ours to this file")
    parser.add_argument("--check", help="compare every result field of ours with this file")
    parser.add_argument("--only", help="run only these sets (comma-separated names, e.g. TUD,MOT17-like,frames-1000)")
    args = parser.parse_args(argv)

    wanted = args.only.split(",") if args.only else None
    sets = [(name, seqs) for name, seqs in all_sets(args.quick) if wanted is None or name in wanted]
    if args.dump or args.check:
        results = {s.name: record(s) for _, seqs in sets for s in seqs}
        if args.dump:
            with open(args.dump, "w") as out:
                json.dump(results, out, indent=0, sort_keys=True)
            print(f"wrote {len(results)} sequences' results to {args.dump}")
            return 0
        with open(args.check) as source:
            expected = json.load(source)
        results = json.loads(json.dumps(results))
        # Records made before a job was added lack it: compare what both have.
        differing = [name for name in results
                     if any(expected.get(name, {}).get(job) != value
                            for job, value in results[name].items() if job in expected.get(name, {}))]
        print(f"compared {len(results)} sequences: " + ("all equal bit for bit" if not differing
                                                       else "DIFFERENT: " + ", ".join(differing)))
        return 1 if differing else 0

    failed = False
    for name, seqs in sets:
        print("\n" + "\n".join(s.describe() for s in seqs))
        rows = rows_for(name, seqs, args.repeats, args.quick)
        failed |= any(row.failed for row in rows)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
