// Linear sum assignment: the rectangular shortest augmenting path method,
// choosing among equal-cost assignments exactly as SciPy's
// linear_sum_assignment does. Every floating-point operation below is one of
// that method's, on the same operands and in the same order (so ties resolve
// identically); only the data structures and the order in which independent
// work is done are our own.
//
// The matrix being solved has nr <= nc (the given one, or its transposed
// copy when c < r). Per call, in two allocations:
//   u[nr], v[nc]   row and column potentials
//   spc[nc]        shortest path cost of each column for the current row;
//                  a column that has left the list holds NaN
//   fin[nc]        the shortest path cost a column had when it left the list
//   path[nc]       predecessor row of each column
//   row4col[nc]    row assigned to each column (kNone if none)
//   col4row[nr]    column assigned to each row (kNone if none)
//   remaining[nc]  the method's list of remaining columns, live prefix
//                  [0, nrem): starts c-1, ..., 0; a chosen column leaves it by
//                  the last live entry moving into its position. We also park
//                  the chosen column in the freed slot, so remaining[nrem..nc)
//                  is exactly the set of visited columns.
//   pos[nc]        position of each live column in that list
//
// Step 5.2 scans the list in list order; we split it into two passes that
// give the same result:
//   pass 1 (relax) walks the columns in memory order, two lanes at a time.
//     Each column's reduced cost and shortest-path update depends only on
//     that column, so the order of the walk changes nothing; the pass also
//     returns the least shortest-path cost L. Columns that left the list hold
//     NaN in spc: NaN fails every comparison, so they are never updated and
//     never the least.
//   pass 2 (choose) picks the column the list-order scan would keep. That
//     scan ends with the lowest cost equal to L (a finite L; an infinite one
//     fails at step 5.3 anyway) and keeps, among the columns whose cost
//     equals L (+0.0 and -0.0 compare equal), the unassigned one latest in
//     the list if there is one, else the one earliest in the list: the first
//     column reaching L is taken by "strictly less", and later ones only by
//     "equal while unassigned". m then becomes that column's own cost, bit
//     for bit what the scan leaves in its lowest cost.
// Visited rows need no flags: they are the current row plus the rows assigned
// to the visited columns other than the sink, so step 5.5 walks the visited
// columns only. Its updates touch distinct entries, so their order is free.
#include "core/common/lsa.hpp"

#include "core/common/simd.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace kelvane::lsa {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// True if x is NaN or an infinity (exponent bits all set).
inline bool non_finite(double x) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL;
}

// Index of the first non-finite entry, or n if every entry is finite. Scans in
// blocks without an early exit inside a block so that the test vectorises.
std::size_t first_non_finite(const double* data, std::size_t n) noexcept {
    constexpr std::size_t kBlock = 256;
    std::size_t start = 0;
    while (start < n) {
        const std::size_t end = (n - start < kBlock) ? n : start + kBlock;
        bool bad = false;
        for (std::size_t k = start; k < end; ++k) bad |= non_finite(data[k]);
        if (bad) {
            for (std::size_t k = start; k < end; ++k)
                if (non_finite(data[k])) return k;
        }
        start = end;
    }
    return n;
}

using simd::V2d;
using simd::V2u;
using simd::load2;
using simd::select2;
using simd::store2;
static_assert(std::is_same_v<std::size_t, std::uint64_t>, "the column index vectors assume size_t is uint64_t");

// One pair of columns of pass 1 (see relax): updates spc and path in place and
// folds the pair's new spc into `low`.
template <bool Negate>
inline void relax2(const double* crow, std::size_t j, V2d mv, V2d uv, V2u iv, const double* v,
                   double* spc, std::size_t* path, V2d& low) noexcept {
    const V2d c = Negate ? -load2(crow + j) : load2(crow + j);
    const V2d r = ((mv + c) - uv) - load2(v + j);
    const V2d s = load2(spc + j);
    const V2u better = reinterpret_cast<V2u>(r < s);
    const V2d t = select2(better, r, s);
    store2(spc + j, t);
    store2(path + j, (load2(path + j) & ~better) | (iv & better));
    low = select2(reinterpret_cast<V2u>(t < low), t, low);
}

constexpr std::size_t kPrefetch = 256;

// Pass 1 of step 5.2 (see the head of the file) over every column j of row i (removed columns hold NaN
// in spc and are left alone): r = ((m + cost(i, j)) - u_i) - v[j]; if r <
// spc[j], spc[j] = r and path[j] = i. Returns the least spc over the columns
// (+inf if none is finite and below it). Comparisons with NaN are false, so a
// NaN r updates nothing and a NaN spc is never the least.
template <bool Negate>
double relax(const double* crow, std::size_t nc, double m, double ui, const double* v, double* spc,
             std::size_t* path, std::size_t i) noexcept {
    const V2d mv = {m, m};
    const V2d uv = {ui, ui};
    const V2u iv = {i, i};
    V2d low0 = {kInf, kInf};
    V2d low1 = low0;
    V2d low2 = low0;
    V2d low3 = low0;
    std::size_t j = 0;
    for (; j + 8 <= nc; j += 8) {
        // One cache line of the row per iteration; ask for the one kPrefetch
        // doubles ahead (the hardware prefetcher alone keeps too few lines
        // in flight when the matrix lives outside the core's caches).
        if (j + kPrefetch < nc) __builtin_prefetch(crow + j + kPrefetch);
        relax2<Negate>(crow, j, mv, uv, iv, v, spc, path, low0);
        relax2<Negate>(crow, j + 2, mv, uv, iv, v, spc, path, low1);
        relax2<Negate>(crow, j + 4, mv, uv, iv, v, spc, path, low2);
        relax2<Negate>(crow, j + 6, mv, uv, iv, v, spc, path, low3);
    }
    for (; j + 2 <= nc; j += 2) relax2<Negate>(crow, j, mv, uv, iv, v, spc, path, low0);
    double lowest = kInf;
    for (const double x : {low0[0], low0[1], low1[0], low1[1], low2[0], low2[1], low3[0], low3[1]})
        if (x < lowest) lowest = x;
    for (; j < nc; ++j) {
        const double c = Negate ? -crow[j] : crow[j];
        const double r = ((m + c) - ui) - v[j];
        if (r < spc[j]) {
            spc[j] = r;
            path[j] = i;
        }
        if (spc[j] < lowest) lowest = spc[j];
    }
    return lowest;
}

// Pass 2 of step 5.2: among the columns whose spc equals `lowest` (a finite
// value), the one the list-order scan keeps: the unassigned one latest in the
// list if any, else the one earliest in the list. As a key to maximise:
// unassigned nc + position, assigned nc - 1 - position.
std::size_t choose(const double* spc, std::size_t nc, double lowest, const std::size_t* pos,
                   const std::size_t* row4col) noexcept {
    std::size_t chosen = kNone;
    std::size_t best = 0;
    const auto consider = [&](std::size_t j) {
        const std::size_t k = row4col[j] == kNone ? nc + pos[j] : nc - 1 - pos[j];
        if (chosen == kNone || k > best) {
            best = k;
            chosen = j;
        }
    };
    const V2d lv = {lowest, lowest};
    std::size_t j = 0;
    for (; j + 4 <= nc; j += 4) {
        const V2u eq0 = reinterpret_cast<V2u>(load2(spc + j) == lv);
        const V2u eq1 = reinterpret_cast<V2u>(load2(spc + j + 2) == lv);
        const V2u any = eq0 | eq1;
        if ((any[0] | any[1]) != 0) {
            for (std::size_t k = 0; k < 4; ++k)
                if (spc[j + k] == lowest) consider(j + k);
        }
    }
    for (; j < nc; ++j)
        if (spc[j] == lowest) consider(j);
    return chosen;
}

// dst (cols x rows) = the transpose of src (rows x cols), each entry negated
// when Negate; in square tiles so that both sides stay in cache.
template <bool Negate>
void transpose_into(const double* src, std::size_t rows, std::size_t cols, double* dst) noexcept {
    constexpr std::size_t kTile = 32;
    for (std::size_t i0 = 0; i0 < rows; i0 += kTile) {
        const std::size_t i1 = rows - i0 < kTile ? rows : i0 + kTile;
        for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
            const std::size_t j1 = cols - j0 < kTile ? cols : j0 + kTile;
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i)
                    dst[j * rows + i] = Negate ? -src[i * cols + j] : src[i * cols + j];
        }
    }
}

struct Work {
    double* u;
    double* v;
    double* spc;
    double* fin;
    std::size_t* path;
    std::size_t* row4col;
    std::size_t* col4row;
    std::size_t* remaining;
    std::size_t* pos;
};

// Solves the nr x nc matrix `cost` (row-major, nr <= nc), reading each entry
// as -cost when Negate (bit-identical to negating the matrix first: negation
// is exact). On success col4row and row4col hold the assignment.
template <bool Negate>
Status run(const double* cost, std::size_t nr, std::size_t nc, const Work& w, const InterruptCheck& interrupt) {
    double* const u = w.u;
    double* const v = w.v;
    double* const spc = w.spc;
    double* const fin = w.fin;
    std::size_t* const path = w.path;
    std::size_t* const row4col = w.row4col;
    std::size_t* const col4row = w.col4row;
    std::size_t* const remaining = w.remaining;
    std::size_t* const pos = w.pos;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (std::size_t i = 0; i < nr; ++i) {
        u[i] = 0.0;
        col4row[i] = kNone;
    }
    for (std::size_t j = 0; j < nc; ++j) {
        v[j] = 0.0;
        row4col[j] = kNone;
        path[j] = kNone;
    }

    InterruptPacer pacer(interrupt);
    for (std::size_t cur = 0; cur < nr; ++cur) {
        pacer.advance(nc);
        // Step 5.1: start of the shortest augmenting path from row `cur`.
        double m = 0.0;
        std::size_t i = cur;
        std::size_t nrem = nc;
        for (std::size_t j = 0; j < nc; ++j) {
            remaining[nc - 1 - j] = j;
            pos[j] = nc - 1 - j;
            spc[j] = kInf;
        }
        std::size_t sink = kNone;

        while (sink == kNone) {
            pacer.advance(nc);
            // Step 5.2, pass 1: reduced costs and shortest path costs, in
            // column order (each column's update is independent of the
            // others); removed columns hold NaN, which no comparison passes.
            const double lowest = relax<Negate>(cost + i * nc, nc, m, u[i], v, spc, path, i);
            // Step 5.3 (the value is the least cost; its zero sign does not
            // matter here, m is taken from the chosen column below).
            if (std::isinf(lowest)) return Status::Infeasible;
            // Step 5.2, pass 2: the column the list-order scan would choose.
            const std::size_t chosen = choose(spc, nc, lowest, pos, row4col);
            if (chosen == kNone) return Status::Infeasible;
            const std::size_t j = chosen;
            m = spc[j];
            // Step 5.4: the chosen column is visited and leaves the list.
            const std::size_t p = pos[j];
            --nrem;
            const std::size_t last = remaining[nrem];
            remaining[p] = last;
            pos[last] = p;
            remaining[nrem] = j;
            fin[j] = m;
            spc[j] = nan;
            if (row4col[j] == kNone) {
                sink = j;
            } else {
                i = row4col[j];
            }
        }

        // Step 5.5: potentials. The visited columns are remaining[nrem..nc);
        // every one but the sink has its row, a visited row other than cur.
        u[cur] += m;
        for (std::size_t p = nrem; p < nc; ++p) {
            const std::size_t j = remaining[p];
            if (j != sink) u[row4col[j]] += m - fin[j];
            v[j] -= m - fin[j];
        }

        // Step 5.6: augment along the path back to row cur.
        std::size_t j = sink;
        for (;;) {
            const std::size_t pi = path[j];
            row4col[j] = pi;
            const std::size_t previous = col4row[pi];
            col4row[pi] = j;
            j = previous;
            if (pi == cur) break;
        }
    }
    return Status::Ok;
}

}  // namespace

Solution solve(std::span<const double> costs, std::size_t rows, std::size_t cols,
               Direction direction, const InterruptCheck& interrupt) {
    Solution out;
    // A caller's size error: rows * cols must not overflow and must match.
    if (rows != 0 && cols > std::numeric_limits<std::size_t>::max() / rows) {
        out.status = Status::InvalidInput;
        out.first_invalid = costs.size();
        return out;
    }
    const std::size_t n = rows * cols;
    if (costs.size() != n) {
        out.status = Status::InvalidInput;
        out.first_invalid = costs.size();
        return out;
    }
    // Step 1.
    if (n == 0) return out;

    // Step 4, done first on the given matrix: transposition and negation keep
    // every entry's finiteness, and the index reported is the given one.
    if (const std::size_t bad = first_non_finite(costs.data(), n); bad != n) {
        out.status = Status::InvalidInput;
        out.first_invalid = bad;
        return out;
    }

    const bool maximise = direction == Direction::Maximise;
    const bool transpose = cols < rows;  // step 2
    const std::size_t nr = transpose ? cols : rows;
    const std::size_t nc = transpose ? rows : cols;

    // One allocation set: doubles u, v, spc, fin and, when c < r, the
    // transposed copy; indices path, row4col, col4row, remaining, pos.
    std::unique_ptr<double[]> dbuf(new double[nr + 3 * nc + (transpose ? n : 0)]);
    std::unique_ptr<std::size_t[]> ibuf(new std::size_t[nr + 4 * nc]);
    double* const d = dbuf.get();
    std::size_t* const x = ibuf.get();
    const Work w{
        d,      d + nr,          d + nr + nc,          d + nr + 2 * nc,
        x,      x + nc,          x + 2 * nc,           x + 2 * nc + nr,
        x + 3 * nc + nr,
    };

    Status status;
    if (transpose) {
        // The solved matrix: nr = cols rows, nc = rows columns, entry (j, i) =
        // given (i, j), negated when maximising (step 3).
        double* const t = d + nr + 3 * nc;
        if (maximise) {
            transpose_into<true>(costs.data(), rows, cols, t);
        } else {
            transpose_into<false>(costs.data(), rows, cols, t);
        }
        status = run<false>(t, nr, nc, w, interrupt);
    } else if (maximise) {
        status = run<true>(costs.data(), nr, nc, w, interrupt);
    } else {
        status = run<false>(costs.data(), nr, nc, w, interrupt);
    }

    if (status != Status::Ok) {
        out.status = status;
        return out;
    }

    // Step 6. Every row of the solved matrix is assigned (nr <= nc).
    out.rows.reserve(nr);
    out.cols.reserve(nr);
    if (transpose) {
        // Solved column k is given row k: walking the solved columns in
        // ascending order gives the pairs in ascending given row.
        for (std::size_t k = 0; k < nc; ++k) {
            const std::size_t r = w.row4col[k];
            if (r != kNone) {
                out.rows.push_back(k);
                out.cols.push_back(r);
            }
        }
    } else {
        for (std::size_t i = 0; i < nr; ++i) {
            out.rows.push_back(i);
            out.cols.push_back(w.col4row[i]);
        }
    }
    return out;
}

}  // namespace kelvane::lsa
