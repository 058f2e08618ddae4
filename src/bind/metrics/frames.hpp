#pragma once
// Frame-aligned inputs of the whole-sequence metric functions: per frame the
// ground-truth and predicted ids with either their boxes or one similarity
// matrix. Converted arguments own their values; the frame records built from
// them are views (see core/metrics/frames.hpp) and must not outlive them.
#include <cstddef>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "bind/boxes/box_args.hpp"
#include "core/metrics/frame_sequence.hpp"
#include "core/metrics/frames.hpp"
#include "py/declaration.hpp"

namespace kelvane::bind {

using IdFrames = std::vector<std::vector<clear::Id>>;

// One frame of `similarity`: its rows back to back, and each row's length
// (checked against the ids only once every argument is converted).
struct SimilarityRows {
    std::vector<double> values;
    std::vector<std::size_t> row_lengths;
};
using SimilarityFrames = std::vector<SimilarityRows>;

// One frame's similarity rows (a sequence of number sequences).
[[nodiscard]] SimilarityRows to_similarity_rows(PyObject* object);
// One frame's ids.
[[nodiscard]] std::vector<clear::Id> to_ids(PyObject* object);
[[nodiscard]] IdFrames to_id_frames(PyObject* object);
[[nodiscard]] std::vector<PyBoxes> to_box_frames(PyObject* object);
[[nodiscard]] SimilarityFrames to_similarity_frames(PyObject* object);

// The frame-aligned parameters every whole-sequence function shares.
inline constexpr auto gt_ids_arg = py::arg("gt_ids", to_id_frames);
inline constexpr auto gt_boxes_arg = py::arg("gt_boxes", to_box_frames);
inline constexpr auto pred_ids_arg = py::arg("pred_ids", to_id_frames);
inline constexpr auto pred_boxes_arg = py::arg("pred_boxes", to_box_frames);
inline constexpr auto similarity_arg = py::arg("similarity", to_similarity_frames);

// One frame's shape checks: ids against boxes, and similarity rows against
// the ids. Messages name the frame when `frame` is given (a sequence), and
// not for the single frame of a streaming update.
void check_box_count(std::optional<std::size_t> frame, std::string_view side, std::size_t ids, std::size_t boxes);
void check_similarity_shape(std::optional<std::size_t> frame, const SimilarityRows& rows, std::size_t gt_count,
                            std::size_t pred_count);

// The frame-count and per-frame length checks of box frames, given each
// frame's number of boxes.
void check_box_frames(const IdFrames& gt_ids, std::span<const std::size_t> gt_boxes, const IdFrames& pred_ids,
                      std::span<const std::size_t> pred_boxes);
// The same checks for similarity frames, then the sequence, which borrows
// the similarity values.
[[nodiscard]] metrics::FrameSequence build_sim_frames(const IdFrames& gt_ids, const IdFrames& pred_ids,
                                                      const SimilarityFrames& similarity);

// `gt_ids`, `gt_boxes`, `pred_ids`, `pred_boxes`, as their declarations convert them (in that order,
// each failure with the note naming its parameter).
struct BoxSequenceArguments {
    IdFrames gt_ids;
    std::vector<PyBoxes> gt_boxes;
    IdFrames pred_ids;
    std::vector<PyBoxes> pred_boxes;
};

// The box path after the format is parsed: the ground-truth frames' box
// counts, then the predictions' (so a shape error comes before any count
// error), then the checked frames, then the sequence with each frame's IoU
// matrix kept as its nonzero cells. Each frame's rows are read only then, and
// must still number what was checked. Each frame's boxes (the converted ones
// in `arguments` too) are let go as soon as its IoU matrix is taken, so the
// call never holds the whole input twice.
[[nodiscard]] metrics::FrameSequence box_sequence(BoxSequenceArguments& arguments, boxes::BoxFormat format);

// `gt_ids`, `pred_ids`, `similarity`, as their declarations convert them (in that order, with notes).
struct SimilaritySequenceArguments {
    IdFrames gt_ids;
    IdFrames pred_ids;
    SimilarityFrames similarity;

    // The checked frames, viewing these arguments.
    [[nodiscard]] metrics::FrameSequence frames() const { return build_sim_frames(gt_ids, pred_ids, similarity); }
};

}  // namespace kelvane::bind
