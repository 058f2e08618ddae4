#pragma once
// HOTA over a whole sequence: detection (DetA), association (AssA) and
// localisation (LocA) accuracy at 19 similarity thresholds, with HOTA the
// per-threshold geometric mean of DetA and AssA. Association rests on totals
// over the whole sequence, so there is no frame-by-frame form.
//
// One routine, written once over a frame source: box frames (whose
// similarity is the IoU of their boxes) and similarity frames (which carry
// their own). Pure C++; it keeps nothing after it returns.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"
#include "core/metrics/frames.hpp"

namespace kelvane::hota {

inline constexpr std::size_t alpha_count = 19;

// One value per threshold, parallel to the thresholds.
using Curve = std::array<double, alpha_count>;

// The k-th threshold (k = 1 ... 19) is the double product k * 0.05, which
// differs from k / 20 in the last bit for seven of them.
[[nodiscard]] constexpr Curve make_alphas() noexcept {
    Curve alphas{};
    for (std::size_t k = 1; k <= alpha_count; ++k) alphas[k - 1] = static_cast<double>(k) * 0.05;
    return alphas;
}
inline constexpr Curve alphas = make_alphas();

struct HotaMetrics {
    double hota = 0.0;  // the means over the thresholds
    double deta = 0.0;
    double assa = 0.0;
    double loca = 0.0;
    Curve alphas{};
    Curve hota_alphas{};
    Curve deta_alphas{};
    Curve assa_alphas{};
    Curve loca_alphas{};
    Curve hota_tp_alphas{};  // counts, held as doubles
    Curve hota_fn_alphas{};
    Curve hota_fp_alphas{};
    Curve ass_re_alphas{};
    Curve ass_pr_alphas{};
    std::uint64_t num_frames = 0;
    std::uint64_t num_gt = 0;
    std::uint64_t num_pred = 0;
};

// A frame's similarity rows: owned (a box frame's IoU matrix) or borrowed
// (a similarity frame's own rows, never copied). The view may point into the
// owned matrix, so a copy would point into the original: only moves, which
// keep the matrix's buffer, are allowed.
class FrameSimilarity {
public:
    FrameSimilarity() = default;
    FrameSimilarity(const FrameSimilarity&) = delete;
    FrameSimilarity& operator=(const FrameSimilarity&) = delete;
    FrameSimilarity(FrameSimilarity&&) noexcept = default;
    FrameSimilarity& operator=(FrameSimilarity&&) noexcept = default;
    ~FrameSimilarity() = default;

    [[nodiscard]] static FrameSimilarity borrow(MatrixView rows) noexcept { return FrameSimilarity({}, rows); }
    [[nodiscard]] static FrameSimilarity own(Matrix rows) {
        const MatrixView view = rows.view();
        return FrameSimilarity(std::move(rows), view);  // moving keeps the buffer
    }
    [[nodiscard]] const MatrixView& rows() const noexcept { return view_; }

private:
    FrameSimilarity(Matrix owned, MatrixView view) noexcept : owned_(std::move(owned)), view_(view) {}
    Matrix owned_;
    MatrixView view_;
};

// What the routine reads of one frame: its two id lists and, asked only when
// both are non-empty, one row of similarities per ground-truth entry with one
// value per prediction entry (higher means more alike).
template <class Frame>
struct FrameSource;

// Why a box frame's IoU can be NaN (it is never infinite).
inline constexpr std::string_view box_iou_note =
    " (an IoU that is not a number: infinite box coordinates, or coordinates whose differences overflow)";

template <>
struct FrameSource<clear::Frame> {
    [[nodiscard]] static std::span<const clear::Id> gt_ids(const clear::Frame& frame) noexcept {
        return frame.gt_ids;
    }
    [[nodiscard]] static std::span<const clear::Id> pred_ids(const clear::Frame& frame) noexcept {
        return frame.pred_ids;
    }
    [[nodiscard]] static FrameSimilarity similarity(const clear::Frame& frame);  // the IoU matrix
    // Appended to the report of a similarity that is not finite.
    static constexpr std::string_view non_finite_note = box_iou_note;
};

template <>
struct FrameSource<clear::SimFrame> {
    [[nodiscard]] static std::span<const clear::Id> gt_ids(const clear::SimFrame& frame) noexcept {
        return frame.gt_ids;
    }
    [[nodiscard]] static std::span<const clear::Id> pred_ids(const clear::SimFrame& frame) noexcept {
        return frame.pred_ids;
    }
    [[nodiscard]] static FrameSimilarity similarity(const clear::SimFrame& frame) noexcept {
        return FrameSimilarity::borrow(frame.similarity);
    }
    static constexpr std::string_view non_finite_note = {};
};

template <class Frame>
concept HotaFrame = requires(const Frame& frame) {
    { FrameSource<Frame>::gt_ids(frame) } -> std::convertible_to<std::span<const clear::Id>>;
    { FrameSource<Frame>::pred_ids(frame) } -> std::convertible_to<std::span<const clear::Id>>;
    { FrameSource<Frame>::similarity(frame) } -> std::same_as<FrameSimilarity>;
};

// Refuses, with kelvane::Error (InvalidValue), the first frame with two
// non-empty sides whose similarity rows hold a NaN or an infinity: the
// assignment cannot take it. `note` is appended to the report.
void check_finite_similarity(std::size_t frame, const MatrixView& rows, std::string_view note);
void check_finite_similarities(std::span<const clear::SimFrame> frames, std::string_view note);

// The frames are taken as they are: their counts and lengths were checked
// when they were built. Throws kelvane::Error (InvalidValue) before any
// matching when a frame's scores cannot be assigned: a similarity that is not
// finite, or an alignment score that overflows. Polls `interrupt`.
template <HotaFrame Frame>
[[nodiscard]] HotaMetrics compute_hota_generic(std::span<const Frame> frames, const InterruptCheck& interrupt = {});

extern template HotaMetrics compute_hota_generic<clear::Frame>(std::span<const clear::Frame>, const InterruptCheck&);
extern template HotaMetrics compute_hota_generic<clear::SimFrame>(std::span<const clear::SimFrame>,
                                                                  const InterruptCheck&);

}  // namespace kelvane::hota
