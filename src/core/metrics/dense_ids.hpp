#pragma once
// Dense indices for the ids of one call: each side's ids numbered 0, 1, 2,
// ... in order of first appearance, looked up once per entry, so the metrics
// keep their per-id state in plain vectors. Also the small table that maps a
// pair of dense indices to a slot.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/metrics/frames.hpp"

namespace kelvane::metrics {

using Index = std::uint32_t;

// Open addressing from a 64-bit key to a slot number 0, 1, 2, ... in order
// of insertion: the dense index of an id, or of a pair of dense indices.
// Only probed, never walked, so its layout reaches no result.
class Slots {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    // The slot of `key`, and whether it was just created.
    std::pair<std::uint32_t, bool> insert(std::uint64_t key);
    // The slot of `key`, or `none`.
    [[nodiscard]] std::uint32_t find(std::uint64_t key) const noexcept;
    // Removes every key whose slot is `first` or later (they must all be
    // among `keys`): the table is as it was before they were inserted.
    void forget(std::span<const std::uint64_t> keys, std::uint32_t first);
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    [[nodiscard]] std::size_t home(std::uint64_t key) const noexcept;
    void grow();
    void erase_at(std::size_t bucket);

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;  // none marks an empty bucket
    std::size_t size_ = 0;
};

// One side's ids. Dense indices are 32-bit: a call with more distinct ids
// than that could not hold its per-id state anyway.
class DenseIds {
public:
    // The index of `id`, a new one when the id has not been seen.
    Index intern(clear::Id id);
    // Appends the index of every id of `ids` to `out`.
    void intern(std::span<const clear::Id> ids, std::vector<Index>& out);
    [[nodiscard]] std::size_t size() const noexcept { return table_.size(); }
    // Undoes the interning of those of `ids` that got an index from `first`
    // on, so a frame that was refused leaves no trace.
    void forget(std::span<const clear::Id> ids, Index first);

private:
    Slots table_;
};

// Pairs of dense indices to slots.
class PairSlots {
public:
    static constexpr std::uint32_t none = Slots::none;

    std::pair<std::uint32_t, bool> insert(Index a, Index b) { return table_.insert(key(a, b)); }
    [[nodiscard]] std::uint32_t find(Index a, Index b) const noexcept { return table_.find(key(a, b)); }
    [[nodiscard]] std::size_t size() const noexcept { return table_.size(); }

private:
    [[nodiscard]] static std::uint64_t key(Index a, Index b) noexcept {
        return (static_cast<std::uint64_t>(a) << 32) | b;
    }
    Slots table_;
};

}  // namespace kelvane::metrics
