#include "core/metrics/dense_ids.hpp"

#include <new>

namespace kelvane::metrics {

Index DenseIds::intern(clear::Id id) {
    const auto next = static_cast<Index>(indices_.size());
    if (next == PairSlots::none) throw std::bad_alloc();  // more ids than 32-bit indices
    return indices_.try_emplace(id, next).first->second;
}

void DenseIds::intern(std::span<const clear::Id> ids, std::vector<Index>& out) {
    for (const clear::Id id : ids) out.push_back(intern(id));
}

void DenseIds::forget(std::span<const clear::Id> ids, Index first) {
    for (const clear::Id id : ids) {
        const auto found = indices_.find(id);
        if (found != indices_.end() && found->second >= first) indices_.erase(found);
    }
}

std::size_t PairSlots::home(std::uint64_t k) const noexcept {
    return static_cast<std::size_t>(clear::IdHash{}(static_cast<clear::Id>(k))) & (keys_.size() - 1);
}

void PairSlots::grow() {
    std::vector<std::uint64_t> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_slots = std::move(slots_);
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

std::pair<std::uint32_t, bool> PairSlots::insert(Index a, Index b) {
    if ((size_ + 1) * 2 > keys_.size()) grow();  // at most half full
    const std::uint64_t k = key(a, b);
    std::size_t at = home(k);
    while (slots_[at] != none) {
        if (keys_[at] == k) return {slots_[at], false};
        at = (at + 1) & (keys_.size() - 1);
    }
    if (size_ >= none) throw std::bad_alloc();
    keys_[at] = k;
    slots_[at] = static_cast<std::uint32_t>(size_);
    return {static_cast<std::uint32_t>(size_++), true};
}

std::uint32_t PairSlots::find(Index a, Index b) const noexcept {
    if (keys_.empty()) return none;
    const std::uint64_t k = key(a, b);
    std::size_t at = home(k);
    while (slots_[at] != none) {
        if (keys_[at] == k) return slots_[at];
        at = (at + 1) & (keys_.size() - 1);
    }
    return none;
}

}  // namespace kelvane::metrics
