"""Ids chosen to share hash buckets cost about what as many consecutive ids
cost, in every metric entry point. Multiples of 172933 (a bucket count the
standard library's tables take near 100,000 entries) all fell into one bucket
while ids were hashed to themselves."""

import pytest

import kelvane
from timing import best_time

COUNT = 100_000
STRIDE = 172_933


def ground_truth_only(ids):
    return kelvane.compute_clear_from_similarity([ids], [[]], [[[]] * len(ids)])


def one_pair_per_frame(function):
    def run(ids):
        return function([[i] for i in ids], [[i] for i in ids], [[[0.9]]] * len(ids))
    return run


def streamed(ids):
    accumulator = kelvane.Accumulator()
    for i in ids[: COUNT // 4]:
        accumulator.update_from_similarity([i], [i], [[0.9]])
    return accumulator.compute()


@pytest.mark.parametrize("run", [
    ground_truth_only,
    one_pair_per_frame(kelvane.compute_clear_from_similarity),
    one_pair_per_frame(kelvane.compute_identity_from_similarity),
    one_pair_per_frame(kelvane.compute_hota_from_similarity),
    one_pair_per_frame(kelvane.compute_motmetrics_switch_events),
    streamed,
], ids=["clear ground truth", "clear", "identity", "hota", "switch events", "accumulator"])
def test_colliding_ids_cost_about_as_much_as_consecutive_ones(run):
    consecutive = list(range(COUNT))
    colliding = list(range(0, COUNT * STRIDE, STRIDE))
    assert best_time(lambda: run(colliding)) < 10 * best_time(lambda: run(consecutive))
