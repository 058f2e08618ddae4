"""Helpers shared by the tracking-metric tests and their oracles."""

import struct

import numpy as np


def bits(value):
    """The IEEE 754 bytes of a double, to compare results bit for bit."""
    return struct.pack("<d", float(value))


def forbidden_score(scores, allowed):
    """The score of the cells a maximising assignment must avoid: -(2 M + 1),
    M the sum, row by row in order, of each row's largest |score| among its
    allowed cells (0 for a row without one)."""
    total = 0.0
    for row, row_allowed in zip(scores, allowed):
        total += max((abs(s) for s, a in zip(row, row_allowed) if a), default=0.0)
    return -(2.0 * total + 1.0)


def sealed_scores(scores, allowed):
    """A G x P float64 matrix: the allowed cells' scores, every other cell the
    forbidden score (the matrix CLEAR and the switch events hand the solver)."""
    matrix = np.array(scores, dtype=np.float64).reshape(len(scores), -1)
    mask = np.array(allowed, dtype=bool).reshape(matrix.shape)
    return np.where(mask, matrix, forbidden_score(matrix.tolist(), mask.tolist()))
