"""Measuring one job beside a peer: best-of-N time, peak extra memory, ratio.

Every comparison times ours and the peer on the same input in the same
process, and checks that both gave the same answer before it prints a ratio:
a fast wrong answer must not look like a win. A row's verdict is "yes" (the
same answer), "by design" (an answer that differs from the peer's only in the
way kelvane's own definition says it will, checked as strictly as that
definition allows), "NO" (any other difference: a failure) or "-" (no peer).
"""

from __future__ import annotations

import dataclasses
import enum
import gc
import time
from typing import Any, Callable, Iterable


def _resident_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _reset_peak() -> bool:
    # Writing 5 to clear_refs resets the peak resident size (VmHWM) to the
    # current one, so the peak of one job can be read on its own.
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


@dataclasses.dataclass
class Measurement:
    seconds: float  # best of the repeats
    peak_mib: float | None  # peak resident memory above the start, None if unknown
    result: Any  # what the last run returned


def measure(job: Callable[[], Any], repeats: int = 5, min_seconds: float = 0.0) -> Measurement:
    """Runs `job` `repeats` times (more while the total stays under `min_seconds`)."""
    gc.collect()
    tracked = _reset_peak()
    start_kib = _resident_kib("VmRSS")
    best = float("inf")
    result = None
    runs = 0
    spent = 0.0
    while runs < repeats or spent < min_seconds:
        began = time.perf_counter()
        result = job()
        took = time.perf_counter() - began
        best = min(best, took)
        spent += took
        runs += 1
    peak = (_resident_kib("VmHWM") - start_kib) / 1024 if tracked else None
    return Measurement(best, max(peak, 0.0) if peak is not None else None, result)


class Verdict(enum.Enum):
    """How a result of ours stands beside the peer's, in the order of concern."""
    EQUAL = "yes"
    BY_DESIGN = "by design"  # differs only as our definition says it will
    DIFFERENT = "NO"

    @classmethod
    def of(cls, same: bool) -> Verdict:
        return cls.EQUAL if same else cls.DIFFERENT

    @classmethod
    def worst(cls, verdicts: Iterable[Verdict]) -> Verdict:
        """One verdict for many results: a single real difference outweighs
        any number of equal or by-design ones."""
        order = list(cls)
        return max(verdicts, key=order.index, default=cls.EQUAL)


@dataclasses.dataclass
class Row:
    job: str
    peer: str
    ours: Measurement
    theirs: Measurement | None
    verdict: Verdict | None  # None: not compared (no peer)

    @property
    def ratio(self) -> float | None:
        if self.theirs is None or self.ours.seconds <= 0:
            return None
        return self.theirs.seconds / self.ours.seconds

    @property
    def failed(self) -> bool:
        """Only a real difference fails: a by-design one is what we promise."""
        return self.verdict is Verdict.DIFFERENT


def _ms(seconds: float) -> str:
    return f"{seconds * 1e3:10.2f}"


def _mib(value: float | None) -> str:
    return "      -" if value is None else f"{value:7.1f}"


def print_table(title: str, rows: list[Row]) -> None:
    print(f"\n## {title}")
    print(f"{'job':44} {'peer':22} {'ours ms':>10} {'MiB':>7} {'peer ms':>10} {'MiB':>7} {'ratio':>8}  equal")
    for row in rows:
        theirs_ms = _ms(row.theirs.seconds) if row.theirs else "         -"
        theirs_mib = _mib(row.theirs.peak_mib) if row.theirs else "      -"
        ratio = f"{row.ratio:8.2f}" if row.ratio is not None else "       -"
        equal = "-" if row.verdict is None else row.verdict.value
        print(f"{row.job:44} {row.peer:22} {_ms(row.ours.seconds)} {_mib(row.ours.peak_mib)} "
              f"{theirs_ms} {theirs_mib} {ratio}  {equal}")


def compare(job: str, peer: str, ours: Callable[[], Any], theirs: Callable[[], Any] | None,
            same: Callable[[Any, Any], bool], repeats: int = 5) -> Row:
    """Measures both sides and checks `same(our_result, their_result)`."""
    mine = measure(ours, repeats)
    if theirs is None:
        return Row(job, peer, mine, None, None)
    other = measure(theirs, repeats)
    return Row(job, peer, mine, other, Verdict.of(bool(same(mine.result, other.result))))
