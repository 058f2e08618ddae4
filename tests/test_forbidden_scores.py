"""The score of the cells CLEAR and the switch events must not take.

A frame that must take a cell below the threshold (a ground-truth object
without a qualifying prediction, and no more objects than predictions) still
pairs its other objects by their scores: the assignment takes the fewest
forbidden cells and, among those, the largest total score. Checked against a
brute-force search over every assignment of small, tie-heavy frames whose
scores span 1e-3 to 1e17, and on the frames where a fixed -1e18 lost the
scores in the solver's sums."""

import itertools
import math
import random
from fractions import Fraction

import pytest

import kelvane

LEVELS = [1e-3, 1e-3, 0.5, 0.5, 0.9, 1.0, 1.0, 7.0, 1e8, 1e8, 3e16, 1e17, 1e17]
BELOW = [0.0, -2.0, math.nan]  # never qualify under a threshold of 1e-3


def best_assignments(similarity, threshold):
    """(fewest forbidden cells, largest exact total of the allowed cells) over
    every assignment of min(G, P) pairs, and the frame's M."""
    g, p = len(similarity), len(similarity[0])
    best = None
    rows = range(g)
    for cols in itertools.permutations(range(p), min(g, p)) if g <= p else []:
        cells = list(zip(rows, cols))
        best = better(best, cells, similarity, threshold)
    for rows_taken in itertools.permutations(range(g), p) if g > p else []:
        cells = list(zip(rows_taken, range(p)))
        best = better(best, cells, similarity, threshold)
    return best


def better(best, cells, similarity, threshold):
    allowed = [similarity[i][j] for i, j in cells if similarity[i][j] >= threshold]
    key = (-(len(cells) - len(allowed)), sum(map(Fraction, allowed), Fraction(0)))
    return key if best is None or key > best else best


def frame_m(similarity, threshold):
    return sum(max((abs(s) for s in row if s >= threshold), default=0.0) for row in similarity)


def random_frame(rng):
    g, p = rng.randint(1, 6), rng.randint(1, 6)
    below_share = rng.choice([0.2, 0.5, 0.8])
    return [[rng.choice(BELOW) if rng.random() < below_share else rng.choice(LEVELS) for _ in range(p)]
            for _ in range(g)]


@pytest.mark.parametrize("seed", range(6))
def test_the_assignment_takes_the_fewest_forbidden_cells_then_the_largest_total(seed):
    rng = random.Random(seed)
    threshold = 1e-3
    for _ in range(150):
        similarity = random_frame(rng)
        g, p = len(similarity), len(similarity[0])
        got = kelvane.compute_clear_from_similarity([list(range(g))], [list(range(100, 100 + p))], [similarity],
                                                    threshold)
        forbidden, total = best_assignments(similarity, threshold)
        assert got.num_matches == min(g, p) + forbidden, similarity
        # The solver sums doubles: the total may miss the exact best only by
        # what rounding at the frame's magnitude hides.
        ours = Fraction(got.motp) * got.num_matches
        assert abs(ours - total) <= Fraction(1e-12) * Fraction(frame_m(similarity, threshold)), similarity


@pytest.mark.parametrize("s", [2e14, 3.4e14, 1e15, 0.5])
def test_a_forced_frame_keeps_its_scores_at_any_magnitude(s):
    # Frame 2 must take one cell below the threshold (2-20) or give up the
    # kept pair 1-10; taking 1-20 (a switch) and 2-10 accepts two pairs.
    got = kelvane.compute_clear_from_similarity([[1], [1, 2]], [[10], [10, 20]], [[[s]], [[3 * s, s], [s, -1.0]]],
                                                0.0)
    assert (got.num_matches, got.num_switches) == (3, 1)


def test_scores_far_below_zero_still_count():
    got = kelvane.compute_clear_from_similarity([[1, 2]], [[10, 20]], [[[-5e18, -7e18], [-7e18, -5e18]]], -6e18)
    assert (got.num_matches, got.num_misses, got.motp) == (2, 0, -5e18)


def test_switch_events_pair_by_the_scores_of_a_forced_frame():
    # Frame 1 must give one of its objects a cell below the threshold; it
    # pairs 1-5 (0.9) rather than 1-6 (0.6), so in frame 2 prediction 5
    # moves from 1 to the new object 3: a transfer and a migration.
    got = kelvane.compute_motmetrics_switch_events([[2, 1], [3]], [[5, 6], [5]], [[[0, 0], [0.9, 0.6]], [[0.9]]])
    assert (got.num_transfer, got.num_ascend, got.num_migrate) == (1, 0, 1)
