#pragma once
// The matching shared by match_boxes, match_boxes_3d and match_masks: the
// `method` option and the Matching result class.
#include <string>
#include <string_view>

#include "bind/boxes/box_args.hpp"
#include "core/boxes/assignment.hpp"
#include "py/class_frame.hpp"
#include "py/declaration.hpp"

namespace kelvane::bind {

// The text of `method` ("hungarian"), which every matching function takes
// beside `iou_threshold_arg`; the text is parsed in the body, once every
// parameter is converted.
inline constexpr auto method_arg = py::arg("method", py::to_text, "hungarian");

// "unknown method {quoted}, expected ..." for any other text.
[[nodiscard]] assignment::MatchMethod parse_method(std::string_view text);

// Matches over `iou` and returns a new Matching object; Ctrl-C ends a long
// solve. A NaN or infinite IoU on the optimal path is the caller's input:
// assignment::match_boxes throws Error(InvalidValue) naming the cell, which
// the common entry raises as ValueError.
[[nodiscard]] py::Ref match_to_python(const Matrix& iou, double threshold, assignment::MatchMethod method);

struct MatchingClass : py::ClassDefaults {
    using Record = assignment::Matching;
    static constexpr const char* name = "builtins.Matching";
    static constexpr const char* doc = "The result of matching two sets of boxes.";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using MatchingType = py::PyClass<MatchingClass>;

}  // namespace kelvane::bind
