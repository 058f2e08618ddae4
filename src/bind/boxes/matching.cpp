// match_boxes() and match_boxes_3d(), the `method` option and the Matching
// class that match_masks shares.
#include "bind/boxes/matching.hpp"

#include <string>

#include "bind/boxes/box_args.hpp"
#include "bind/boxes/box_matrices.hpp"
#include "bind/registry.hpp"
#include "core/common/quote.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/repr_fields.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// Each matched pair becomes a two-item tuple of Python ints (a index, b index), in the order
// record.matches holds them. Every read of the property builds a new list.
Ref matches(const assignment::Matching& record) {
    return py::new_list(record.matches.size(), [&](std::size_t k) {
        return py::new_tuple({py::to_python_u64(record.matches[k].first), py::to_python_u64(record.matches[k].second)});
    });
}
// Like the other getters here, each access copies the record's vector into a fresh Python list, so
// changing the list leaves the Matching unchanged.
Ref scores(const assignment::Matching& record) { return py::list_of_doubles(record.scores); }
Ref unmatched_a(const assignment::Matching& record) { return py::list_of_u64(record.unmatched_a); }
Ref unmatched_b(const assignment::Matching& record) { return py::list_of_u64(record.unmatched_b); }

// Only sizes appear in the repr, never indices or scores: a record with 3 pairs, 1 unmatched a and
// 0 unmatched b shows "3 pairs", "1" and "0".
std::string describe(const assignment::Matching& record) {
    return py::repr_of("Matching", {{"matches", std::to_string(record.matches.size()) + " pairs"},
                                    {"unmatched_a", std::to_string(record.unmatched_a.size())},
                                    {"unmatched_b", std::to_string(record.unmatched_b.size())}});
}

// Method is parsed before format, so when both texts are unknown the method error is raised. Both
// are parsed before the IoU matrix is built, so no rows are read for a bad option.
Ref match_boxes_py(const PyBoxes& boxes_a, const PyBoxes& boxes_b, double threshold, const std::string& method_text,
                   const std::string& format_text) {
    const assignment::MatchMethod method = parse_method(method_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    return match_to_python(iou_matrix_of(boxes_a, boxes_b, format), threshold, method);
}

// Same order as the 2D version, without a format: the method error comes before any row of either
// set is read.
Ref match_boxes_3d_py(const PyBoxes3d& boxes_a, const PyBoxes3d& boxes_b, double threshold,
                      const std::string& method_text) {
    const assignment::MatchMethod method = parse_method(method_text);
    return match_to_python(iou_3d_matrix_of(boxes_a, boxes_b), threshold, method);
}

// Parameters are, in order, boxes_a, boxes_b, iou_threshold (0.5), method ("hungarian") and
// box_format ("xyxy").
constexpr auto match_boxes = py::function<&match_boxes_py>(
    "match_boxes",
    "Match two sets of boxes.\n\n"
    "\"hungarian\" (the default) finds the assignment with the largest total IoU and\n"
    "then drops pairs below `iou_threshold`; \"greedy\" takes the highest IoU first.\n"
    "Pairs at or above the threshold are kept. Returns a `Matching`.",
    py::arg("boxes_a", PyBoxes::from_python), py::arg("boxes_b", PyBoxes::from_python), iou_threshold_arg, method_arg,
    box_format_arg);

constexpr auto match_boxes_3d = py::function<&match_boxes_3d_py>(
    "match_boxes_3d",
    "Match two sets of oriented 3D boxes, mirroring [`match_boxes`] for 3D IoU.\n\n"
    "Returns a `Matching`.",
    py::arg("boxes_a", PyBoxes3d::from_python), py::arg("boxes_b", PyBoxes3d::from_python), iou_threshold_arg,
    method_arg);

// Registers both matching functions and the Matching class itself.
constexpr py::Entry table[] = {py::entry<match_boxes>(), py::entry<match_boxes_3d>(),
                               py::class_entry<MatchingType>()};

}  // namespace

// The repr of a Matching object is built by describe from its record.
const reprfunc MatchingClass::repr = &py::repr<MatchingType, &describe>;

// The table is static, built on the first call and returned on each later one; end_of_properties
// closes it, as CPython reads getset tables up to a terminating entry.
PyGetSetDef* MatchingClass::getters() {
    static PyGetSetDef table[] = {
        py::property<MatchingType, &matches>("matches", "Matched `(a_index, b_index)` pairs, ordered by `a_index`."),
        py::property<MatchingType, &scores>("scores", "IoU score for each matched pair, parallel to `matches`."),
        py::property<MatchingType, &unmatched_a>("unmatched_a", "Indices of `boxes_a` that were not matched."),
        py::property<MatchingType, &unmatched_b>("unmatched_b", "Indices of `boxes_b` that were not matched."),
        py::end_of_properties,
    };
    return table;
}

// Same pattern as parse_box_format: known text maps to a MatchMethod, and anything else raises
// ValueError quoting the text.
assignment::MatchMethod parse_method(std::string_view text) {
    if (const std::optional<assignment::MatchMethod> parsed = assignment::match_method_from_text(text)) return *parsed;
    py::raise_value_error("unknown method " + text::quoted(text) + ", expected \"hungarian\" or \"greedy\"");
}

// The matrix is already computed and owned here, so only py::signal_check() is passed, without
// watched arrays; Ctrl-C can still end a long solve.
Ref match_to_python(const Matrix& iou, double threshold, assignment::MatchMethod match_method) {
    return MatchingType::create(assignment::match_boxes(iou, threshold, match_method, py::signal_check()));
}

// Returns the table that registers match_boxes, match_boxes_3d and the Matching class.
py::Entries matching_entries() { return table; }

}  // namespace kelvane::bind
