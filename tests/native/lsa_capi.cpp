// C-ABI shim over kelvane::lsa::solve for the ctypes tests and benchmark.
//
// kelvane_test_lsa(costs, rows, cols, maximise, out_rows, out_cols,
//                  out_count, first_invalid) -> status
//   costs         rows*cols doubles, row-major (may be null when rows*cols == 0)
//   out_rows/cols caller buffers of at least min(rows, cols) entries each
//   *out_count    number of pairs written (0 unless status is Ok)
//   *first_invalid the solver's first_invalid (meaningful with InvalidInput)
//   returns       0 = Ok, 1 = InvalidInput, 2 = Infeasible
#include <cstddef>
#include <span>

#include "core/common/lsa.hpp"

extern "C" __attribute__((visibility("default"))) int kelvane_test_lsa(
    const double* costs, std::size_t rows, std::size_t cols, int maximise, std::size_t* out_rows,
    std::size_t* out_cols, std::size_t* out_count, std::size_t* first_invalid) {
    namespace lsa = kelvane::lsa;
    const std::size_t n = rows * cols;
    const std::span<const double> view =
        (n == 0 || costs == nullptr) ? std::span<const double>() : std::span<const double>(costs, n);
    const lsa::Solution s =
        lsa::solve(view, rows, cols, maximise ? lsa::Direction::Maximise : lsa::Direction::Minimise);
    *first_invalid = s.first_invalid;
    *out_count = 0;
    if (s.status == lsa::Status::Ok) {
        for (std::size_t k = 0; k < s.rows.size(); ++k) {
            out_rows[k] = s.rows[k];
            out_cols[k] = s.cols[k];
        }
        *out_count = s.rows.size();
    }
    switch (s.status) {
        case lsa::Status::Ok: return 0;
        case lsa::Status::InvalidInput: return 1;
        case lsa::Status::Infeasible: return 2;
    }
    return -1;
}
