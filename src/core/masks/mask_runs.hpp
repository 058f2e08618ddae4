#pragma once
// A cursor over a run list, shared by the walks that combine two masks run
// by run (IoU and merge).
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kelvane::mask {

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
        throw std::logic_error("mask run lengths do not cover the same number of pixels");
}

}  // namespace kelvane::mask
