#include "core/masks/mask_merge.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

constexpr std::uint64_t longest_run = std::numeric_limits<std::uint32_t>::max();

// Appends a merged run. One longer than a run length can hold (only masks of
// more than 2^32 pixels have those) is written as full runs joined by
// zero-length runs of the other state, so the counts still cover h * w.
void emit(std::vector<std::uint32_t>& out, std::uint64_t length) {
    while (length > longest_run) {
        out.push_back(static_cast<std::uint32_t>(longest_run));
        out.push_back(0);
        length -= longest_run;
    }
    out.push_back(static_cast<std::uint32_t>(length));
}

// Emits a run only where the merged state changes, and once at the end, so
// neighbouring pieces of the same state form one run; a zero-length input run
// that flips the merged state for one step of length 0 stays visible.
std::vector<std::uint32_t> walk(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, bool intersect) {
    RunCursor first(a);
    RunCursor second(b);
    std::vector<std::uint32_t> out;
    out.reserve(a.size() + b.size());
    bool merged = false;
    std::uint64_t accumulated = 0;
    for (;;) {
        const std::uint32_t step = std::min(first.remaining(), second.remaining());
        require_progress(first, second, step);
        accumulated += step;
        first.advance(step);
        second.advance(step);
        const bool state = intersect ? first.foreground() && second.foreground()
                                     : first.foreground() || second.foreground();
        const bool done = first.exhausted() && second.exhausted();
        if (state != merged || done) {
            emit(out, accumulated);
            accumulated = 0;
        }
        if (done) return out;
        merged = state;
    }
}

}  // namespace

Rle merge(std::span<const Rle> masks, bool intersect) {
    if (masks.empty()) return Rle{};
    const Rle& first = masks.front();
    for (const Rle& other : masks.subspan(1)) require_same_size(first, other);
    if (first.h == 0 || first.w == 0 || masks.size() == 1) return first;
    std::vector<std::uint32_t> accumulator = first.counts;
    for (const Rle& other : masks.subspan(1)) accumulator = walk(accumulator, other.counts, intersect);
    return Rle{std::move(accumulator), first.h, first.w};
}

}  // namespace kelvane::mask
