#pragma once
// Dense indices for the ids of one call: each side's ids numbered 0, 1, 2,
// ... in order of first appearance, looked up once per entry, so the metrics
// keep their per-id state in plain vectors. Also the small table that maps a
// pair of dense indices to a slot.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/metrics/frames.hpp"

namespace kelvane::metrics {

using Index = std::uint32_t;

// One side's ids. Dense indices are 32-bit: a call with more distinct ids
// than that could not hold its per-id state anyway.
class DenseIds {
public:
    // The index of `id`, a new one when the id has not been seen.
    Index intern(clear::Id id);
    // Appends the index of every id of `ids` to `out`.
    void intern(std::span<const clear::Id> ids, std::vector<Index>& out);
    [[nodiscard]] std::size_t size() const noexcept { return indices_.size(); }
    // Undoes the interning of those of `ids` that got an index from `first`
    // on, so a frame that was refused leaves no trace.
    void forget(std::span<const clear::Id> ids, Index first);

private:
    std::unordered_map<clear::Id, Index, clear::IdHash> indices_;
};

// Open addressing from a pair of dense indices to a slot number 0, 1, 2, ...
// in order of insertion. Only probed, never walked.
class PairSlots {
public:
    // The slot of (a, b), and whether it was just created.
    std::pair<std::uint32_t, bool> insert(Index a, Index b);
    // The slot of (a, b), or `none`.
    [[nodiscard]] std::uint32_t find(Index a, Index b) const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    static constexpr std::uint32_t none = 0xFFFFFFFFu;

private:
    [[nodiscard]] static std::uint64_t key(Index a, Index b) noexcept {
        return (static_cast<std::uint64_t>(a) << 32) | b;
    }
    [[nodiscard]] std::size_t home(std::uint64_t k) const noexcept;
    void grow();

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;  // none marks an empty bucket
    std::size_t size_ = 0;
};

}  // namespace kelvane::metrics
