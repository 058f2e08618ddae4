#pragma once
// HOTA over a whole sequence: detection (DetA), association (AssA) and
// localisation (LocA) accuracy at 19 similarity thresholds, with HOTA the
// per-threshold geometric mean of DetA and AssA. Association rests on totals
// over the whole sequence, so there is no frame-by-frame form.
//
// One routine over a frame sequence, whatever its frames are: box frames
// (whose similarity is the IoU of their boxes, kept as its nonzero cells) or
// similarity frames (which carry their own rows). Its per-pair state lives
// only for the pairs of ids that ever co-occur with a nonzero similarity,
// walked in (ground truth, prediction) order where sums are taken, so it
// equals the dense formulation bit for bit. Pure C++; it keeps nothing after
// it returns.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"
#include "core/metrics/frame_sequence.hpp"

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

// Refuses, with kelvane::Error (InvalidValue), the first frame with two
// non-empty sides whose similarity rows hold a NaN or an infinity: the
// assignment cannot take it. For box frames the report says why an IoU can
// be NaN.
void check_finite_similarities(const metrics::FrameSequence& frames);

// The frames are taken as they are: their counts and lengths were checked
// when they were built. Throws kelvane::Error (InvalidValue) before any
// matching when a frame's scores cannot be assigned: a similarity that is not
// finite (checked before anything else), or an alignment score that
// overflows. Polls `interrupt`.
[[nodiscard]] HotaMetrics compute_hota(const metrics::FrameSequence& frames, const InterruptCheck& interrupt = {});

}  // namespace kelvane::hota
