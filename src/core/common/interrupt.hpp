#pragma once
// Long computations poll an InterruptCheck between units of work (frames,
// columns, a few million steps of a solve). The binding layer hands in one
// that checks for pending signals and throws to end the call, so Ctrl-C does
// not wait for the call to finish; the default checks nothing. It throws
// only from poll(), never from a constructor, so a computation that polls
// before it changes any state ends with that state as it was. A check may
// carry a context (the binding layer's record of what else to look at after
// a poll); it must outlive the check.
#include <cstddef>
#include <cstdint>

namespace kelvane {

class InterruptCheck {
public:
    using Poll = void (*)(const void* context);

    constexpr InterruptCheck() noexcept = default;
    explicit constexpr InterruptCheck(Poll check, const void* context = nullptr) noexcept
        : poll_(check), context_(context) {}

    void poll() const {
        if (poll_ != nullptr) poll_(context_);
    }

private:
    Poll poll_ = nullptr;
    const void* context_ = nullptr;
};

// Polls `check` once at least `interval` units of work were done since the
// last poll: for loops whose single steps are too cheap to poll each time.
class InterruptPacer {
public:
    explicit InterruptPacer(const InterruptCheck& check, std::uint64_t interval = std::uint64_t{1} << 22) noexcept
        : check_(check), interval_(interval) {}

    void advance(std::uint64_t work) {
        done_ += work;
        if (done_ >= interval_) {
            done_ = 0;
            check_.poll();
        }
    }

private:
    const InterruptCheck& check_;
    std::uint64_t interval_;
    std::uint64_t done_ = 0;
};

}  // namespace kelvane
