#pragma once
// The per-frame records a call's frames arrive in, before they become a
// metrics::FrameSequence. Both are views: they borrow the converted
// arguments (and the box rows, which may borrow a caller's NumPy array) for
// one call and copy nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/boxes/boxes.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::clear {

using Id = std::int64_t;

// The hash of every per-id table. The standard library hashes an integer to
// itself, so ids that are multiples of the bucket count (easy to produce on
// purpose, or by a tracker that spaces its ids) would all share one bucket;
// a full-avalanche mix (splitmix64's finaliser) spreads any set of ids.
struct IdHash {
    [[nodiscard]] std::size_t operator()(Id id) const noexcept {
        auto h = static_cast<std::uint64_t>(id);
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 31;
        return static_cast<std::size_t>(h);
    }
};

// One frame of the box path: gt_boxes[i] belongs to gt_ids[i], and
// pred_boxes[j] to pred_ids[j].
struct Frame {
    std::span<const Id> gt_ids;
    std::span<const boxes::Box> gt_boxes;
    std::span<const Id> pred_ids;
    std::span<const boxes::Box> pred_boxes;
};

// One frame of the similarity path: gt_ids.size() rows of pred_ids.size()
// scores, higher is better (an IoU matrix is one).
struct SimFrame {
    std::span<const Id> gt_ids;
    std::span<const Id> pred_ids;
    MatrixView similarity;
};

}  // namespace kelvane::clear
