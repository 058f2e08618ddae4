#include "core/masks/mask_merge.hpp"

#include <algorithm>
#include <vector>

#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

// Emits a run only where the merged state changes, and once at the end, so
// neighbouring pieces of the same state form one run; a zero-length input run
// that flips the merged state for one step of length 0 stays visible.
std::vector<std::uint32_t> walk(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, bool intersect,
                                InterruptPacer& pacer) {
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
            append_run(out, accumulated);
            accumulated = 0;
        }
        if (done) return out;
        merged = state;
        pacer.advance(1);
    }
}

}  // namespace

Rle merge(std::span<const Rle> masks, bool intersect, const InterruptCheck& interrupt) {
    if (masks.empty()) return Rle{};
    const Rle& first = masks.front();
    for (const Rle& other : masks.subspan(1)) require_same_size(first, other);
    if (first.h == 0 || first.w == 0 || masks.size() == 1) return first;
    std::vector<std::uint32_t> accumulator = first.counts;
    InterruptPacer pacer(interrupt);
    for (const Rle& other : masks.subspan(1)) accumulator = walk(accumulator, other.counts, intersect, pacer);
    return Rle{std::move(accumulator), first.h, first.w};
}

}  // namespace kelvane::mask
