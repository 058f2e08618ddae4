/*
 * Maps 64-bit keys to slot numbers 0, 1, 2, ... in insertion order, in a linear-probing table
 * whose bucket count is a power of two (64, then doubled) and which is kept at most half full.
 * insert finds or creates a slot and find only looks one up. forget removes the newest slots by
 * backward shift, so later inserts reuse their numbers.
 */
#include "core/metrics/dense_ids.hpp"

#include <new>

namespace kelvane::metrics {

std::size_t Slots::home(std::uint64_t key) const noexcept {
    // Masking needs a power-of-two bucket count and a non-empty table: insert grows before it
    // probes, and find and forget return early when the table is empty.
    return clear::IdHash{}(static_cast<clear::Id>(key)) & (keys_.size() - 1);
}

void Slots::grow() {
    std::vector<std::uint64_t> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_slots = std::move(slots_);
    // Slot numbers move with their keys, so growth changes no index already handed out.
    const std::size_t buckets = old_keys.empty() ? 64 : old_keys.size() * 2;
    keys_.assign(buckets, 0);
    slots_.assign(buckets, none);
    for (std::size_t b = 0; b < old_keys.size(); ++b) {
        if (old_slots[b] == none) continue;
        std::size_t at = home(old_keys[b]);
        while (slots_[at] != none) at = (at + 1) & (buckets - 1);
        keys_[at] = old_keys[b];
        slots_[at] = old_slots[b];
    }
}

std::pair<std::uint32_t, bool> Slots::insert(std::uint64_t key) {
    // For example, with 64 buckets and 32 entries, (32 + 1) * 2 = 66 > 64, so the table grows to
    // 128 before probing.
    if ((size_ + 1) * 2 > keys_.size()) grow();  // at most half full
    std::size_t at = home(key);
    while (slots_[at] != none) {
        if (keys_[at] == key) return {slots_[at], false};
        at = (at + 1) & (keys_.size() - 1);
    }
    // none marks an empty bucket, so it must never be handed out as a slot.
    if (size_ >= none) throw std::bad_alloc();  // more entries than 32-bit slots
    keys_[at] = key;
    slots_[at] = static_cast<std::uint32_t>(size_);
    return {static_cast<std::uint32_t>(size_++), true};
}

std::uint32_t Slots::find(std::uint64_t key) const noexcept {
    if (keys_.empty()) return none;
    std::size_t at = home(key);
    while (slots_[at] != none) {
        if (keys_[at] == key) return slots_[at];
        at = (at + 1) & (keys_.size() - 1);
    }
    return none;
}

// Backward-shift deletion: later entries of the probe run move up, so every
// key stays reachable from its home bucket without tombstones.
void Slots::erase_at(std::size_t bucket) {
    const std::size_t mask = keys_.size() - 1;
    std::size_t hole = bucket;
    std::size_t next = (hole + 1) & mask;
    while (slots_[next] != none) {
        const std::size_t wanted = home(keys_[next]);
        // The entry may fill the hole when its home is not in (hole, next].
        if (((next - wanted) & mask) >= ((next - hole) & mask)) {
            keys_[hole] = keys_[next];
            slots_[hole] = slots_[next];
            hole = next;
        }
        next = (next + 1) & mask;
    }
    slots_[hole] = none;
}

void Slots::forget(std::span<const std::uint64_t> keys, std::uint32_t first) {
    for (const std::uint64_t key : keys) {
        if (keys_.empty()) return;
        std::size_t at = home(key);
        while (slots_[at] != none && keys_[at] != key) at = (at + 1) & (keys_.size() - 1);
        // Only slots at or above first are erased, and size_ drops with each one, so the next
        // insert hands out first again. A key that is absent or older is left in place.
        if (slots_[at] != none && slots_[at] >= first) {
            erase_at(at);
            --size_;
        }
    }
}

Index DenseIds::intern(clear::Id id) { return table_.insert(static_cast<std::uint64_t>(id)).first; }

void DenseIds::intern(std::span<const clear::Id> ids, std::vector<Index>& out) {
    for (const clear::Id id : ids) out.push_back(intern(id));
}

void DenseIds::forget(std::span<const clear::Id> ids, Index first) {
    for (const clear::Id id : ids) {
        const auto key = static_cast<std::uint64_t>(id);
        table_.forget({&key, 1}, first);
    }
}

}  // namespace kelvane::metrics
