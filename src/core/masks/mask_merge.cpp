#include "core/masks/mask_merge.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

// The merge is defined as a fold from the left: the first mask, walked run
// by run with the second, that result with the third, and so on, where a
// walk emits a run wherever the merged state changes. All masks are walked
// here in one pass instead, position by position, with the same result.
// (Only a merged run longer than a run length can hold, in masks of more
// than 2^32 - 1 pixels, is written differently: split once from its own
// start, where a fold of three or more masks would carry the splits of its
// intermediate results into the next walk.)
//
// Between two positions where some mask's run ends, every mask keeps its
// state, so only those positions matter. At a position x a mask changes
// state once per run that begins there: once usually, more often where
// zero-length runs stand (each one flips the state for a step of length 0).
// One walk of the fold meets those flips step by step: its j-th step at x
// flips each of its two lists that has at least j flips there. So what the
// fold knows of a list at x is its state before x and its number of flips
// there, and the walk's output at x is again such a pair: the state before x
// and the number of changes of the merged state over those steps.

// Union or intersection of two states.
struct Combine {
    bool intersect;

    [[nodiscard]] bool operator()(bool a, bool b) const noexcept { return intersect ? a && b : a || b; }
    // The state that decides the result alone (foreground for a union).
    [[nodiscard]] bool absorbing() const noexcept { return !intersect; }
    // The state that leaves the other one as it is.
    [[nodiscard]] bool neutral() const noexcept { return intersect; }
};

// The states of a run list at one position: `before`, then `flips` changes.
struct Flips {
    bool before;
    std::size_t flips;

    [[nodiscard]] bool after(std::size_t steps) const noexcept {
        return before != (std::min(steps, flips) % 2 == 1);
    }
};

// One walk of the fold at a position: `accumulated` (the merge so far) with
// the next mask. At the last position the walk ends with the step that
// consumes the last run of both lists, and that step always emits its run
// once, so a change it makes is not counted.
Flips walk_step(const Flips& accumulated, const Flips& next, Combine combine, bool last_position) noexcept {
    const std::size_t longest = std::max(accumulated.flips, next.flips);
    const std::size_t steps = last_position ? std::max<std::size_t>(longest, 1) - 1 : longest;
    bool state = combine(accumulated.before, next.before);
    const bool before = state;
    std::size_t changes = 0;
    for (std::size_t step = 1; step <= steps; ++step) {
        const bool now = combine(accumulated.after(step), next.after(step));
        if (now != state) ++changes;
        state = now;
    }
    return {before, changes};
}

// One mask in the general walk: its state and where its current run ends.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint32_t> counts) noexcept : counts_(counts), boundary_(counts[0]) {}

    [[nodiscard]] std::uint64_t boundary() const noexcept { return boundary_; }
    [[nodiscard]] bool foreground() const noexcept { return foreground_; }

    // Takes every run that begins at the current boundary; returns how many.
    std::size_t take_runs() noexcept {
        const std::uint64_t at = boundary_;
        std::size_t taken = 0;
        while (boundary_ == at && next_ < counts_.size()) {
            boundary_ += counts_[next_++];
            foreground_ = !foreground_;
            ++taken;
        }
        return taken;
    }

private:
    std::span<const std::uint32_t> counts_;
    std::size_t next_ = 1;
    std::uint64_t boundary_;
    bool foreground_ = false;
};

struct Flipper {
    std::size_t mask;
    Flips flips;
};

// Masks in any form, zero-length runs included: every position where some
// run ends, in order, through a heap of the masks keyed by their next one.
class GeneralMerge {
public:
    GeneralMerge(std::span<const MaskView> masks, Combine combine, InterruptPacer& pacer)
        : combine_(combine), pixels_(masks.front().h * masks.front().w), pacer_(pacer) {
        cursors_.reserve(masks.size());
        for (const MaskView& mask : masks) cursors_.emplace_back(mask.counts);
        for (std::size_t i = 0; i < cursors_.size(); ++i) push(i);
    }

    std::vector<std::uint32_t> run() && {
        while (!heap_.empty()) {
            const std::uint64_t position = heap_.front().first;
            take_flippers(position);
            merge_at(position);
            for (const Flipper& flipper : flippers_) push(flipper.mask);
            pacer_.advance(flippers_.size());
        }
        return std::move(*this).finish();
    }

private:
    using Entry = std::pair<std::uint64_t, std::size_t>;  // (boundary, mask)

    void push(std::size_t mask) {
        const std::uint64_t boundary = cursors_[mask].boundary();
        // Runs that begin at the end of the image are taken by finish().
        if (boundary >= pixels_) return;
        heap_.emplace_back(boundary, mask);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    }

    void take_flippers(std::uint64_t position) {
        flippers_.clear();
        while (!heap_.empty() && heap_.front().first == position) {
            std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
            const std::size_t mask = heap_.back().second;
            heap_.pop_back();
            Cursor& cursor = cursors_[mask];
            const bool before = cursor.foreground();
            const std::size_t taken = cursor.take_runs();
            if (cursor.boundary() == position)
                throw_broken_invariant("mask run lengths do not cover the same number of pixels");
            flippers_.push_back({mask, {before, taken}});
            if (before != cursor.foreground()) {
                if (cursor.foreground()) {
                    ++foreground_masks_;
                } else {
                    --foreground_masks_;
                }
            }
        }
    }

    [[nodiscard]] bool merged(std::size_t foreground_masks) const noexcept {
        return combine_.intersect ? foreground_masks == cursors_.size() : foreground_masks > 0;
    }

    void merge_at(std::uint64_t position) {
        const bool single_flips =
            std::all_of(flippers_.begin(), flippers_.end(), [](const Flipper& f) { return f.flips.flips == 1; });
        if (single_flips) {
            // Each walk of the fold then takes one step here, and the merge
            // changes exactly where the merged state does. Every flipping
            // mask is now in the other state than before.
            std::size_t foreground_before = foreground_masks_;
            for (const Flipper& flipper : flippers_) {
                if (flipper.flips.before) {
                    ++foreground_before;
                } else {
                    --foreground_before;
                }
            }
            if (merged(foreground_before) != merged(foreground_masks_)) writer_.change_at(position);
            return;
        }
        // A mask that keeps the absorbing state through this position fixes
        // every walk after it, and every walk before it is then overruled.
        const std::size_t absorbing_now = combine_.absorbing() ? foreground_masks_ : cursors_.size() - foreground_masks_;
        std::size_t absorbing_flippers = 0;
        for (const Flipper& flipper : flippers_) {
            if (cursors_[flipper.mask].foreground() == combine_.absorbing()) ++absorbing_flippers;
        }
        if (absorbing_now > absorbing_flippers) return;
        // Masks that keep the neutral state change nothing: fold the
        // flipping masks alone, in list order.
        std::sort(flippers_.begin(), flippers_.end(),
                  [](const Flipper& a, const Flipper& b) { return a.mask < b.mask; });
        Flips accumulated{combine_.neutral(), 0};
        for (const Flipper& flipper : flippers_) accumulated = walk_step(accumulated, flipper.flips, combine_, false);
        for (std::size_t change = 0; change < accumulated.flips; ++change) {
            if (change == 0) {
                writer_.change_at(position);
            } else {
                writer_.change_again();
            }
        }
    }

    // The last position: every mask takes its remaining (zero-length) runs,
    // and the whole fold is followed, since there a mask that keeps its
    // state still ends a walk one step early.
    std::vector<std::uint32_t> finish() && {
        std::optional<Flips> accumulated;
        for (Cursor& cursor : cursors_) {
            const bool before = cursor.foreground();
            const Flips flips{before, cursor.take_runs()};
            accumulated = accumulated ? walk_step(*accumulated, flips, combine_, true) : flips;
        }
        return std::move(writer_).finish(pixels_, accumulated->flips);
    }

    Combine combine_;
    std::uint64_t pixels_;
    InterruptPacer& pacer_;
    std::vector<Cursor> cursors_;
    std::vector<Entry> heap_;
    std::vector<Flipper> flippers_;
    std::size_t foreground_masks_ = 0;
    ChangeWriter writer_;
};

// Masks in maximal runs (no zero-length run but the first and the last),
// where the fold gives the maximal runs of the union: the foreground runs
// of all masks, in order of their start through a heap of the masks that
// have begun, joined where they touch or overlap.
std::vector<std::uint32_t> union_of_maximal(std::span<const MaskView> masks, InterruptPacer& pacer) {
    const std::uint64_t pixels = masks.front().h * masks.front().w;
    std::vector<ForegroundRuns> sources;
    for (const MaskView& mask : masks) {
        if (mask.footprint.area != 0) sources.emplace_back(mask);
    }
    std::sort(sources.begin(), sources.end(),
              [](const ForegroundRuns& a, const ForegroundRuns& b) { return a.start() < b.start(); });
    const auto later = [&](std::size_t a, std::size_t b) { return sources[a].start() > sources[b].start(); };
    std::vector<std::size_t> heap;
    std::size_t waiting = 0;
    ChangeWriter writer;
    bool open = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    while (waiting < sources.size() || !heap.empty()) {
        if (waiting < sources.size() && (heap.empty() || sources[waiting].start() < sources[heap.front()].start())) {
            heap.push_back(waiting++);
            std::push_heap(heap.begin(), heap.end(), later);
            continue;
        }
        std::pop_heap(heap.begin(), heap.end(), later);
        ForegroundRuns& source = sources[heap.back()];
        if (!open || source.start() > end) {
            if (open) writer.foreground(start, end, pixels);
            start = source.start();
            end = source.end();
            open = true;
        } else {
            end = std::max(end, source.end());
        }
        source.next();
        if (source.done()) {
            heap.pop_back();
        } else {
            std::push_heap(heap.begin(), heap.end(), later);
        }
        pacer.advance(1);
    }
    if (open) writer.foreground(start, end, pixels);
    return std::move(writer).finish(pixels, 0);
}

struct Interval {
    std::uint64_t start;
    std::uint64_t end;
};

// Masks in maximal runs: the maximal runs of the pixels that every mask
// holds, found only where all of them have foreground.
std::vector<std::uint32_t> intersection_of_maximal(std::span<const MaskView> masks, InterruptPacer& pacer) {
    const std::uint64_t pixels = masks.front().h * masks.front().w;
    ChangeWriter writer;
    std::uint64_t from = 0;
    std::uint64_t to = pixels;
    for (const MaskView& mask : masks) {
        if (mask.footprint.area == 0) return std::move(writer).finish(pixels, 0);
        from = std::max(from, mask.footprint.first_pixel);
        to = std::min(to, mask.footprint.end_pixel);
    }
    if (from >= to) return std::move(writer).finish(pixels, 0);
    std::vector<Interval> shared{{from, to}};
    std::vector<Interval> narrowed;
    for (const MaskView& mask : masks) {
        if (shared.empty()) break;
        narrowed.clear();
        ForegroundRuns runs(mask);
        std::size_t i = 0;
        while (i < shared.size() && !runs.done()) {
            const std::uint64_t start = std::max(shared[i].start, runs.start());
            const std::uint64_t end = std::min(shared[i].end, runs.end());
            if (start < end) narrowed.push_back({start, end});
            if (runs.end() < shared[i].end) {
                runs.next();
            } else {
                ++i;
            }
            pacer.advance(1);
        }
        std::swap(shared, narrowed);
    }
    for (const Interval& interval : shared) writer.foreground(interval.start, interval.end, pixels);
    return std::move(writer).finish(pixels, 0);
}

}  // namespace

Rle merge(std::span<const MaskView> masks, bool intersect, const InterruptCheck& interrupt) {
    if (masks.empty()) return Rle{};
    const MaskView& first = masks.front();
    for (const MaskView& other : masks.subspan(1)) require_same_size(first, other);
    const auto copy_of_first = [&] {
        return Rle{std::vector<std::uint32_t>(first.counts.begin(), first.counts.end()), first.h, first.w};
    };
    if (first.h == 0 || first.w == 0 || masks.size() == 1) return copy_of_first();
    InterruptPacer pacer(interrupt);
    const bool maximal =
        std::none_of(masks.begin(), masks.end(), [](const MaskView& mask) { return mask.footprint.inner_zero_runs; });
    std::vector<std::uint32_t> counts;
    if (!maximal) {
        counts = GeneralMerge(masks, Combine{intersect}, pacer).run();
    } else if (intersect) {
        counts = intersection_of_maximal(masks, pacer);
    } else {
        counts = union_of_maximal(masks, pacer);
    }
    return Rle{std::move(counts), first.h, first.w};
}

}  // namespace kelvane::mask
