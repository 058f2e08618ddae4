#pragma once
// Pieces shared by the routines that read or write run lists: a cursor for
// the walks that combine two masks run by run, and the writing of a run
// that may be longer than one run length can hold.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/common/error.hpp"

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

// Builds maximal runs from stretches of pixels given in order, background
// first: a stretch of the current state lengthens the run, one of the other
// state closes it. Lengths add up in 64 bits and are split on writing.
class RunBuilder {
public:
    void add(bool foreground, std::uint64_t length) {
        if (foreground != foreground_) {
            append_run(counts_, length_);
            foreground_ = foreground;
            length_ = 0;
        }
        length_ += length;
    }

    // The counts, the last run included; the builder is spent.
    [[nodiscard]] std::vector<std::uint32_t> finish() && {
        append_run(counts_, length_);
        return std::move(counts_);
    }

private:
    std::vector<std::uint32_t> counts_;
    std::uint64_t length_ = 0;
    bool foreground_ = false;
};

class RunCursor {
public:
    // Starts inside the first run, which is background.
    explicit RunCursor(std::span<const std::uint32_t> counts) noexcept
        : counts_(counts), remaining_(counts.empty() ? 0 : counts[0]) {}

    [[nodiscard]] std::uint32_t remaining() const noexcept { return remaining_; }
    [[nodiscard]] bool foreground() const noexcept { return foreground_; }
    // Every run taken and the last one used up.
    [[nodiscard]] bool exhausted() const noexcept { return remaining_ == 0 && next_ >= counts_.size(); }

    // Uses `length` pixels (at most what remains) of the current run; when
    // that empties it, exactly one next run is taken, even a zero-length one,
    // which then lasts for one step of length 0.
    void advance(std::uint32_t length) noexcept {
        remaining_ -= length;
        if (remaining_ == 0 && next_ < counts_.size()) {
            remaining_ = counts_[next_++];
            foreground_ = !foreground_;
        }
    }

private:
    std::span<const std::uint32_t> counts_;
    std::size_t next_ = 1;
    std::uint32_t remaining_;
    bool foreground_ = false;
};

// A step of 0 while one list is spent and the other still has pixels would
// never end; two valid masks of one size never get there.
inline void require_progress(const RunCursor& first, const RunCursor& second, std::uint32_t step) {
    if (step == 0 && (first.exhausted() || second.exhausted()) && (first.remaining() != 0 || second.remaining() != 0))
        throw_broken_invariant("mask run lengths do not cover the same number of pixels");
}

}  // namespace kelvane::mask
