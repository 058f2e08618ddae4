#include "bind/metrics/frames.hpp"

#include <optional>
#include <string>

#include "bind/metrics/array_frames.hpp"
#include "py/read_ahead.hpp"

namespace kelvane::bind {
namespace {

std::string text(std::size_t value) { return std::to_string(value); }

// The number of ids over all frames.
std::size_t entries(const IdFrames& frames) {
    std::size_t total = 0;
    for (const std::vector<clear::Id>& frame : frames) total += frame.size();
    return total;
}

// "frame {t}: " where a message names a frame of a sequence, else nothing.
std::string frame_prefix(std::optional<std::size_t> frame) {
    std::string prefix;
    if (frame) prefix.append("frame ").append(text(*frame)).append(": ");
    return prefix;
}

// "[{t}]" after "len(gt_ids" where a message names a frame of a sequence.
std::string frame_index(std::optional<std::size_t> frame) {
    std::string index;
    if (frame) index.append("[").append(text(*frame)).append("]");
    return index;
}

}  // namespace

SimilarityRows to_similarity_rows(PyObject* object) {
    SimilarityRows rows;
    if (read_similarity_array(object, rows)) return rows;
    py::for_each_item(object, [&](PyObject* row) {
        const std::size_t before = rows.values.size();
        py::for_each_number(row, [&](PyObject* value) { rows.values.push_back(py::to_double(value)); });
        rows.row_lengths.push_back(rows.values.size() - before);
    });
    return rows;
}

std::vector<clear::Id> to_ids(PyObject* object) {
    std::vector<clear::Id> ids;
    if (read_id_array(object, ids)) return ids;
    // A lambda rather than the function itself, so that the conversion inlines.
    return py::to_number_list<clear::Id>(object, [](PyObject* id) { return py::to_i64(id); });
}

IdFrames to_id_frames(PyObject* object) { return py::to_nested_list<std::vector<clear::Id>>(object, to_ids); }

void check_box_count(std::optional<std::size_t> frame, std::string_view side, std::size_t ids, std::size_t boxes) {
    if (ids == boxes) return;
    std::string message = frame_prefix(frame);
    message.append(side).append("_ids and ").append(side).append("_boxes length mismatch (").append(text(ids));
    py::raise_value_error(message.append(" vs ").append(text(boxes)).append(")"));
}

void check_similarity_shape(std::optional<std::size_t> frame, const SimilarityRows& rows, std::size_t gt_count,
                            std::size_t pred_count) {
    if (rows.row_lengths.size() != gt_count) {
        std::string message = frame_prefix(frame);
        message.append("similarity has ").append(text(rows.row_lengths.size())).append(" rows, expected ");
        message.append(text(gt_count)).append(" (len(gt_ids").append(frame_index(frame)).append("))");
        py::raise_value_error(message);
    }
    for (std::size_t r = 0; r < gt_count; ++r) {
        if (rows.row_lengths[r] == pred_count) continue;
        std::string message = frame_prefix(frame);
        message.append("similarity row ").append(text(r)).append(" has ").append(text(rows.row_lengths[r]));
        message.append(" columns, expected ").append(text(pred_count));
        message.append(" (len(pred_ids").append(frame_index(frame)).append("))");
        py::raise_value_error(message);
    }
}

std::vector<PyBoxes> to_box_frames(PyObject* object) {
    return py::to_nested_list<PyBoxes>(object, PyBoxes::from_python);
}

SimilarityFrames to_similarity_frames(PyObject* object) {
    return py::to_list<SimilarityRows>(object, to_similarity_rows);
}

namespace {

// Each frame's number of boxes, in frame order (a box array of the wrong
// width raises here). No row is read yet, so none is converted twice.
std::vector<std::size_t> box_counts(std::span<const PyBoxes> frames, std::string_view parameter) {
    std::vector<std::size_t> counts;
    counts.reserve(frames.size());
    for (std::size_t t = 0; t < frames.size(); ++t) counts.push_back(frames[t].count({parameter, t}));
    return counts;
}

// A frame's rows, read again once every frame was checked. The finalizer of
// an earlier frame's array, run when that frame was let go, may have given
// this one other rows: any number but the checked one is refused, as it no
// longer matches the frame's ids.
BoxRows<4> checked_rows(const PyBoxes& frame, std::size_t checked_count, const py::ArgumentName& name,
                        boxes::BoxFormat format) {
    BoxRows<4> rows = frame.as_boxes(format, name);
    if (rows.rows().size() != checked_count) py::raise_array_changed(name);
    return rows;
}

}  // namespace

void check_box_frames(const IdFrames& gt_ids, std::span<const std::size_t> gt_boxes, const IdFrames& pred_ids,
                      std::span<const std::size_t> pred_boxes) {
    const std::size_t count = gt_ids.size();
    if (pred_ids.size() != count) {
        std::string message = "gt and pred must have the same number of frames, got ";
        py::raise_value_error(message.append(text(count)).append(" and ").append(text(pred_ids.size())));
    }
    if (gt_boxes.size() != count || pred_boxes.size() != count)
        py::raise_value_error("ids and boxes must have the same number of frames");
    for (std::size_t t = 0; t < count; ++t) {
        check_box_count(t, "gt", gt_ids[t].size(), gt_boxes[t]);
        check_box_count(t, "pred", pred_ids[t].size(), pred_boxes[t]);
    }
}

metrics::FrameSequence build_sim_frames(const IdFrames& gt_ids, const IdFrames& pred_ids,
                                        const SimilarityFrames& similarity) {
    const std::size_t count = gt_ids.size();
    if (pred_ids.size() != count || similarity.size() != count) {
        std::string message = "gt_ids, pred_ids, and similarity must have the same number of frames, got ";
        message.append(text(count)).append(", ").append(text(pred_ids.size())).append(", ");
        py::raise_value_error(message.append(text(similarity.size())));
    }
    for (std::size_t t = 0; t < count; ++t) check_similarity_shape(t, similarity[t], gt_ids[t].size(), pred_ids[t].size());
    metrics::FrameSequence frames;
    frames.reserve(count, entries(gt_ids), entries(pred_ids));
    for (std::size_t t = 0; t < count; ++t) {
        // Every row has len(pred_ids[t]) entries now, so the values form a
        // row-major matrix.
        frames.add(clear::SimFrame{gt_ids[t], pred_ids[t],
                                   MatrixView{similarity[t].values.data(), gt_ids[t].size(), pred_ids[t].size()}});
    }
    return frames;
}

metrics::FrameSequence box_sequence(BoxSequenceArguments& arguments, boxes::BoxFormat format) {
    const std::vector<std::size_t> gt_counts = box_counts(arguments.gt_boxes, "gt_boxes");
    const std::vector<std::size_t> pred_counts = box_counts(arguments.pred_boxes, "pred_boxes");
    check_box_frames(arguments.gt_ids, gt_counts, arguments.pred_ids, pred_counts);
    metrics::FrameSequence frames;
    frames.reserve(arguments.gt_ids.size(), entries(arguments.gt_ids), entries(arguments.pred_ids));
    for (std::size_t t = 0; t < arguments.gt_ids.size(); ++t) {
        {
            const BoxRows<4> gt_rows = checked_rows(arguments.gt_boxes[t], gt_counts[t], {"gt_boxes", t}, format);
            const BoxRows<4> pred_rows =
                checked_rows(arguments.pred_boxes[t], pred_counts[t], {"pred_boxes", t}, format);
            frames.add(clear::Frame{arguments.gt_ids[t], gt_rows.rows(), arguments.pred_ids[t], pred_rows.rows()});
        }
        // The frame's boxes and ids are not read again: let them go.
        [[maybe_unused]] const PyBoxes gt_done = std::move(arguments.gt_boxes[t]);
        [[maybe_unused]] const PyBoxes pred_done = std::move(arguments.pred_boxes[t]);
        std::vector<clear::Id>().swap(arguments.gt_ids[t]);
        std::vector<clear::Id>().swap(arguments.pred_ids[t]);
    }
    return frames;
}

}  // namespace kelvane::bind
