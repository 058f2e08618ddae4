"""How our tracking metrics on one sequence stand beside TrackEval's and
py-motmetrics': equal, different only where CLEAR's definition here differs
from theirs, or different.

Identity, HOTA and the switch events must equal the peers'. CLEAR need not:
in each frame kelvane first makes as many pairs at or above the threshold as
it can and only then keeps the previous partners, while both peers keep a
previous partner even when that leaves another object unmatched. Where the
counts differ, ours must therefore have at least as many matches, and both
sides must have seen the same boxes: TP + FN is the sequence's ground-truth
boxes and TP + FP its tracker boxes, on our side and on the peer's. IDSW and
MOTA follow from the matches, so then they cannot be compared with the
peer's; our MOTA must still be what our own counts give. Where the counts
are equal, everything is compared as strictly as ever.
"""

from __future__ import annotations

import dataclasses
import math

import numpy as np

from benchmarks.common import Verdict
from benchmarks.mot_data import Sequence


def close(a, b):
    """Equal up to the peers' documented rounding."""
    return math.isclose(float(a), float(b), rel_tol=1e-9, abs_tol=1e-12)


def same_identity_as_trackeval(ours, theirs):
    return ((ours.idtp, ours.idfp, ours.idfn) == (theirs["IDTP"], theirs["IDFP"], theirs["IDFN"])
            and close(ours.idf1, theirs["IDF1"]))


def same_hota_as_trackeval(ours, theirs):
    return (close(ours.hota, float(np.mean(theirs["HOTA"]))) and close(ours.deta, float(np.mean(theirs["DetA"])))
            and close(ours.assa, float(np.mean(theirs["AssA"]))))


def same_events_as_motmetrics(ours, theirs):
    return ((ours.num_transfer, ours.num_ascend, ours.num_migrate)
            == (theirs["num_transfer"], theirs["num_ascend"], theirs["num_migrate"]))


@dataclasses.dataclass(frozen=True)
class ClearCounts:
    """One side's CLEAR result on one sequence, in the same terms for all."""
    matches: int  # TP
    false_positives: int
    misses: int
    switches: int
    mota: float

    @classmethod
    def ours(cls, clear) -> ClearCounts:
        return cls(clear.num_matches, clear.num_false_positives, clear.num_misses, clear.num_switches, clear.mota)

    @classmethod
    def trackeval(cls, clear: dict) -> ClearCounts:
        return cls(int(clear["CLR_TP"]), int(clear["CLR_FP"]), int(clear["CLR_FN"]), int(clear["IDSW"]),
                   float(clear["MOTA"]))

    @classmethod
    def motmetrics(cls, summary: dict) -> ClearCounts:
        return cls(int(summary["num_detections"]), int(summary["num_false_positives"]),
                   int(summary["num_misses"]), int(summary["num_switches"]), float(summary["mota"]))

    def counts(self) -> tuple[int, int, int, int]:
        return self.matches, self.false_positives, self.misses, self.switches

    def boxes_seen(self) -> tuple[int, int]:
        """The ground-truth and tracker boxes these counts account for."""
        return self.matches + self.misses, self.matches + self.false_positives

    def mota_of_counts(self, num_gt: int) -> float:
        return 1.0 - (self.misses + self.false_positives + self.switches) / num_gt


def differs_by_design(ours: ClearCounts, theirs: ClearCounts, sequence: Sequence) -> bool:
    """Ours has at least the peer's matches, over the same boxes on both sides.
    With no ground truth there is nothing to match, so no such difference."""
    boxes = (sequence.num_gt, sequence.num_pred)
    return (sequence.num_gt > 0 and ours.matches >= theirs.matches
            and ours.boxes_seen() == boxes and theirs.boxes_seen() == boxes
            and close(ours.mota, ours.mota_of_counts(sequence.num_gt)))


def clear_verdict(ours: ClearCounts, theirs: ClearCounts, sequence: Sequence) -> Verdict:
    if ours.counts() == theirs.counts():
        # The same counts leave no room for another MOTA.
        return Verdict.of(close(ours.mota, theirs.mota))
    return Verdict.BY_DESIGN if differs_by_design(ours, theirs, sequence) else Verdict.DIFFERENT


@dataclasses.dataclass(frozen=True)
class SequenceCheck:
    """One sequence of one table row: our CLEAR beside the peer's, and whether
    everything else the row compares (Identity, HOTA) is equal."""
    sequence: Sequence
    peer: str
    others_equal: bool
    ours: ClearCounts
    theirs: ClearCounts

    @property
    def clear(self) -> Verdict:
        return clear_verdict(self.ours, self.theirs, self.sequence)

    @property
    def verdict(self) -> Verdict:
        return self.clear if self.others_equal else Verdict.DIFFERENT

    def note(self) -> str | None:
        """What differs in CLEAR, for the lines under a table."""
        clear = self.clear
        if clear is Verdict.EQUAL:
            return None
        counts = f"TP/FP/FN/IDSW {self.ours.counts()} vs {self.theirs.counts()}"
        if clear is Verdict.BY_DESIGN:
            return (f"{self.sequence.name}: CLEAR differs from {self.peer} by definition (its matcher keeps the "
                    f"previous partner first): {counts}")
        return (f"{self.sequence.name}: CLEAR differs from {self.peer} NOT as the definition allows: {counts}, "
                f"MOTA {self.ours.mota!r} vs {self.theirs.mota!r}, (ground-truth, tracker) boxes "
                f"{self.ours.boxes_seen()} vs {self.theirs.boxes_seen()} of "
                f"{(self.sequence.num_gt, self.sequence.num_pred)}")


def checks_against_trackeval(sequences, ours, theirs) -> list[SequenceCheck]:
    """`evaluate`'s results against TrackEval's CLEAR, Identity and HOTA."""
    return [SequenceCheck(s, "TrackEval",
                          same_identity_as_trackeval(o.identity, t["identity"])
                          and same_hota_as_trackeval(o.hota, t["hota"]),
                          ClearCounts.ours(o.clear), ClearCounts.trackeval(t["clear"]))
            for s, o, t in zip(sequences, ours, theirs, strict=True)]


def clear_checks_against_trackeval(sequences, ours, theirs) -> list[SequenceCheck]:
    """`compute_clear`'s results against TrackEval's CLEAR alone."""
    return [SequenceCheck(s, "TrackEval", True, ClearCounts.ours(o), ClearCounts.trackeval(t))
            for s, o, t in zip(sequences, ours, theirs, strict=True)]


def checks_against_motmetrics(sequences, ours, theirs) -> list[SequenceCheck]:
    """Results with `.clear` and `.identity` against py-motmetrics' summaries."""
    return [SequenceCheck(s, "py-motmetrics", close(o.identity.idf1, t["idf1"]),
                          ClearCounts.ours(o.clear), ClearCounts.motmetrics(t))
            for s, o, t in zip(sequences, ours, theirs, strict=True)]
