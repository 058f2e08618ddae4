/*
 * Pairs the rows and columns of an IoU matrix one to one, either through the assignment solver,
 * which maximises the total, or greedily by descending score. match_boxes sizes one used-flag list
 * per side, and one matcher records each kept pair with keep_pair. Every index whose flag stays
 * unset then becomes unmatched. A solver failure is turned into an invalid-value error naming the
 * first bad cell. A matrix with no rows or no columns skips matching, so every index of the other
 * side is unmatched.
 */
#include "core/boxes/assignment.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "core/common/error.hpp"
#include "core/common/lsa.hpp"

namespace kelvane::assignment {
namespace {

// Flags which indices of each side a pair uses, then lists the others.
struct UsedIndices {
    // One flag per row of the IoU matrix; b holds one flag per column.
    std::vector<bool> a;
    std::vector<bool> b;

    UsedIndices(std::size_t len_a, std::size_t len_b) : a(len_a, false), b(len_b, false) {}

    // Indices come out in ascending order because the flags are scanned from the start.
    static std::vector<std::uint64_t> unused(const std::vector<bool>& used) {
        std::vector<std::uint64_t> indices;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i]) indices.push_back(i);
        }
        return indices;
    }
};

// Keeps matches and scores parallel, and sets both flags so that the greedy pass rejects later
// candidates in that row or column.
void keep_pair(Matching& result, UsedIndices& used, std::size_t i, std::size_t j, double score) {
    result.matches.emplace_back(i, j);
    result.scores.push_back(score);
    used.a[i] = true;
    used.b[j] = true;
}

// Reached only for a non-finite cell, so any value that is not NaN is an infinity of that sign.
std::string value_text(double value) {
    if (std::isnan(value)) return "nan";
    return value > 0 ? "inf" : "-inf";
}

[[noreturn]] void refuse(const Matrix& iou, const lsa::Solution& solution) {
    if (solution.status == lsa::Status::InvalidInput) {
        // first_invalid is a row-major flat index; with 3 columns, index 7 gives row 2, column 1.
        const std::size_t row = solution.first_invalid / iou.cols;
        const std::size_t col = solution.first_invalid % iou.cols;
        throw_invalid_value("the IoU matrix holds " + value_text(iou.at(row, col)) + " at row " + std::to_string(row) +
                            ", column " + std::to_string(col) +
                            "; the optimal assignment needs finite IoU values (use method=\"greedy\" to skip them)");
    }
    // Any status other than Ok or InvalidInput ends up here.
    throw_invalid_value("no feasible assignment: the IoU values are too large for the assignment solver");
}

// The solver maximises the total over all min(len_a, len_b) pairs, cells
// below the threshold included; those pairs are dropped afterwards.
void match_optimally(const Matrix& iou, double threshold, const InterruptCheck& interrupt, Matching& result,
                     UsedIndices& used) {
    const lsa::Solution solution = lsa::solve(iou.values, iou.rows, iou.cols, lsa::Direction::Maximise, interrupt);
    if (solution.status != lsa::Status::Ok) refuse(iou, solution);
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const double score = iou.at(solution.rows[k], solution.cols[k]);
        // The solver rejects NaN cells, so only the threshold can be NaN, and then no pair passes.
        if (score >= threshold) keep_pair(result, used, solution.rows[k], solution.cols[k], score);
    }
}

struct Candidate {
    double score;
    std::size_t i;
    std::size_t j;
};

// Never fails on odd values: NaN cells simply never become candidates.
void match_greedily(const Matrix& iou, double threshold, const InterruptCheck& interrupt, Matching& result,
                    UsedIndices& used) {
    std::vector<Candidate> candidates;
    InterruptPacer pacer(interrupt);
    for (std::size_t i = 0; i < iou.rows; ++i) {
        pacer.advance(iou.cols);
        const std::span<const double> row = iou.row(i);
        for (std::size_t j = 0; j < iou.cols; ++j) {
            // An ordered comparison: NaN scores and a NaN threshold admit none.
            if (row[j] >= threshold) candidates.push_back({row[j], i, j});
        }
    }
    // A total order (no two candidates share a cell), so the outcome does not
    // depend on the sort's stability; +0.0 and -0.0 compare equal.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.score != y.score) return x.score > y.score;
        if (x.i != y.i) return x.i < y.i;
        return x.j < y.j;
    });
    // Candidates (0.9, 1, 0), (0.9, 0, 2) and (0.8, 0, 0) sort as (0, 2), (1, 0), (0, 0). The last
    // is rejected because row 0 is already used.
    for (const Candidate& candidate : candidates) {
        if (!used.a[candidate.i] && !used.b[candidate.j]) keep_pair(result, used, candidate.i, candidate.j, candidate.score);
    }
    // Reorder by the first index, each score moving with its pair.
    std::vector<std::size_t> order(result.matches.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return result.matches[x].first < result.matches[y].first; });
    Matching sorted;
    for (const std::size_t k : order) {
        sorted.matches.push_back(result.matches[k]);
        sorted.scores.push_back(result.scores[k]);
    }
    result.matches = std::move(sorted.matches);
    result.scores = std::move(sorted.scores);
}

}  // namespace

std::optional<MatchMethod> match_method_from_text(std::string_view text) noexcept {
    if (text == "hungarian") return MatchMethod::Hungarian;
    if (text == "greedy") return MatchMethod::Greedy;
    return std::nullopt;
}

Matching match_boxes(const Matrix& iou, double threshold, MatchMethod method, const InterruptCheck& interrupt) {
    Matching result;
    UsedIndices used(iou.rows, iou.cols);
    // Neither matcher is called on an empty side, so the solver never sees a zero dimension.
    if (iou.rows > 0 && iou.cols > 0) {
        if (method == MatchMethod::Hungarian) {
            match_optimally(iou, threshold, interrupt, result, used);
        } else {
            match_greedily(iou, threshold, interrupt, result, used);
        }
    }
    result.unmatched_a = UsedIndices::unused(used.a);
    result.unmatched_b = UsedIndices::unused(used.b);
    return result;
}

}  // namespace kelvane::assignment
