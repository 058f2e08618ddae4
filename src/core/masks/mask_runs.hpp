#pragma once
// Pieces shared by the routines that read or write run lists: the writing
// of a run that may be longer than one run length can hold, and a walk over
// the foreground runs of a mask.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/masks/mask_view.hpp"

namespace kelvane::mask {

inline constexpr std::uint64_t longest_run = std::numeric_limits<std::uint32_t>::max();

// Appends a run of `length` pixels. One longer than a run length can hold
// (only masks of more than 2^32 - 1 pixels have those) is written as full
// runs joined by zero-length runs of the other state, so the counts still
// cover every pixel: 4294967295, 0, rest.
inline void append_run(std::vector<std::uint32_t>& counts, std::uint64_t length) {
    while (length > longest_run) {
        counts.push_back(static_cast<std::uint32_t>(longest_run));
        counts.push_back(0);
        length -= longest_run;
    }
    counts.push_back(static_cast<std::uint32_t>(length));
}

// Writes run lengths from the positions, in order, where the state changes
// (the first change is from background). Lengths add up in 64 bits and are
// split on writing.
class ChangeWriter {
public:
    void change_at(std::uint64_t position) {
        append_run(counts_, position - last_change_);
        last_change_ = position;
    }

    // A second change at the position of the last one: a zero-length run.
    void change_again() { counts_.push_back(0); }

    // A stretch of foreground [start, end) after the last change; no change
    // is written at the end of the image.
    void foreground(std::uint64_t start, std::uint64_t end, std::uint64_t pixels) {
        change_at(start);
        if (end < pixels) change_at(end);
    }

    // Closes the last run at the end of the image, then writes the
    // zero-length runs that stand at its very end.
    [[nodiscard]] std::vector<std::uint32_t> finish(std::uint64_t pixels, std::size_t zero_runs_at_end = 0) && {
        append_run(counts_, pixels - last_change_);
        counts_.insert(counts_.end(), zero_runs_at_end, 0);
        return std::move(counts_);
    }

private:
    std::vector<std::uint32_t> counts_;
    std::uint64_t last_change_ = 0;
};

// The foreground runs of a mask in order, each as the pixel positions
// [start, end), from its first foreground run to its last (the mask must
// have foreground).
class ForegroundRuns {
public:
    explicit ForegroundRuns(const MaskView& mask) noexcept
        : counts_(mask.counts), last_(mask.footprint.last_run), index_(mask.footprint.first_run),
          start_(mask.footprint.first_pixel), end_(start_ + counts_[index_]) {}

    [[nodiscard]] bool done() const noexcept { return index_ > last_; }
    [[nodiscard]] std::uint64_t start() const noexcept { return start_; }
    [[nodiscard]] std::uint64_t end() const noexcept { return end_; }

    void next() noexcept {
        if (index_ >= last_) {
            index_ = last_ + 1;
            return;
        }
        start_ = end_ + counts_[index_ + 1];
        index_ += 2;
        end_ = start_ + counts_[index_];
    }

private:
    std::span<const std::uint32_t> counts_;
    std::size_t last_;
    std::size_t index_;
    std::uint64_t start_;
    std::uint64_t end_;
};

}  // namespace kelvane::mask
