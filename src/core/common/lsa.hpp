#pragma once
// Linear sum assignment: optimal one-to-one pairing over a dense matrix.
//
// For a finite matrix, solve() returns exactly the pairs that SciPy's
// `linear_sum_assignment` returns for the same matrix and direction: the same
// rectangular shortest augmenting path method, step for step, with the same
// floating-point operations in the same order (build with -ffp-contract=off,
// never fast-math). Unlike SciPy it refuses every infinity, not only -inf.
//
// Pure C++: no interpreter, no exceptions of its own (std::bad_alloc and what
// the interrupt check throws may propagate). Each call allocates its buffers once and keeps no state.

#include <cstddef>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"

namespace kelvane::lsa {

enum class Direction { Minimise, Maximise };

enum class Status {
    Ok,            // rows/cols hold min(r, c) pairs, rows strictly ascending
    InvalidInput,  // a NaN or an infinity in the matrix (or a size mismatch, see below)
    Infeasible,    // the path cost became infinite: only arithmetic overflow causes it
};

struct Solution {
    Status status = Status::Ok;
    // With InvalidInput: the row-major index (in the GIVEN matrix) of the first
    // NaN/inf entry. If costs.size() != rows * cols (a caller's error), it is
    // costs.size() instead.
    std::size_t first_invalid = 0;
    std::vector<std::size_t> rows;  // ascending; min(r, c) entries when Ok
    std::vector<std::size_t> cols;  // cols[k] assigned to rows[k]
};

// costs: exactly rows*cols doubles, row-major (entry (i, j) at i*cols + j).
// r = 0 or c = 0 gives Ok with no pairs (the entries are not looked at).
// `interrupt` is polled every few million steps; what it throws propagates.
[[nodiscard]] Solution solve(std::span<const double> costs, std::size_t rows, std::size_t cols,
                             Direction direction, const InterruptCheck& interrupt = {});

}  // namespace kelvane::lsa
