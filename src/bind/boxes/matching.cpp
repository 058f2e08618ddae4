#include "bind/boxes/matching.hpp"

#include <string>

#include "core/boxes/iou.hpp"
#include "core/common/quote.hpp"
#include "bind/boxes/box_args.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

Ref matches(const assignment::Matching& record) {
    return py::new_list(record.matches.size(), [&](std::size_t k) {
        return py::new_tuple({py::to_python_u64(record.matches[k].first), py::to_python_u64(record.matches[k].second)});
    });
}
Ref scores(const assignment::Matching& record) { return py::list_of_doubles(record.scores); }
Ref unmatched_a(const assignment::Matching& record) { return py::list_of_u64(record.unmatched_a); }
Ref unmatched_b(const assignment::Matching& record) { return py::list_of_u64(record.unmatched_b); }

std::string describe(const assignment::Matching& record) {
    return "Matching(matches=" + std::to_string(record.matches.size()) +
           " pairs, unmatched_a=" + std::to_string(record.unmatched_a.size()) +
           ", unmatched_b=" + std::to_string(record.unmatched_b.size()) + ")";
}

constexpr std::array<std::string_view, 5> match_boxes_parameters{"boxes_a", "boxes_b", "iou_threshold", "method",
                                                                 "box_format"};
constexpr py::Signature match_boxes_signature{"match_boxes", "", match_boxes_parameters, 2};

Ref match_boxes_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<5>(match_boxes_signature, args, nargs, kwnames);
    const auto sets = BoxSetPair<4>::from_parameters(slots[0], slots[1]);
    const MatchOptions options = MatchOptions::from_parameters(slots[2], slots[3]);
    const std::string format_text = py::parameter_or<std::string>(slots[4], "box_format", "xyxy", py::to_text);
    const assignment::MatchMethod method = parse_method(options.method_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const BoxRows<4> rows_a = sets.a.as_boxes(format);
    const BoxRows<4> rows_b = sets.b.as_boxes(format);
    return match_to_python(iou::iou_matrix(rows_a.rows(), rows_b.rows(), py::signal_check()), options.threshold,
                           method);
}

}  // namespace

const reprfunc MatchingClass::repr = &py::repr<MatchingType, &describe>;

PyGetSetDef* MatchingClass::getters() {
    static PyGetSetDef table[] = {
        {"matches", &py::getter<MatchingType, &matches>, nullptr,
         "Matched `(a_index, b_index)` pairs, ordered by `a_index`.", nullptr},
        {"scores", &py::getter<MatchingType, &scores>, nullptr,
         "IoU score for each matched pair, parallel to `matches`.", nullptr},
        {"unmatched_a", &py::getter<MatchingType, &unmatched_a>, nullptr, "Indices of `boxes_a` that were not matched.",
         nullptr},
        {"unmatched_b", &py::getter<MatchingType, &unmatched_b>, nullptr, "Indices of `boxes_b` that were not matched.",
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

MatchOptions MatchOptions::from_parameters(PyObject* iou_threshold, PyObject* method) {
    const double threshold = py::parameter_or(iou_threshold, "iou_threshold", 0.5, py::to_double);
    return {threshold, py::parameter_or<std::string>(method, "method", "hungarian", py::to_text)};
}

assignment::MatchMethod parse_method(std::string_view text) {
    if (const std::optional<assignment::MatchMethod> method = assignment::match_method_from_text(text)) return *method;
    py::raise_value_error("unknown method " + text::quoted(text) + ", expected \"hungarian\" or \"greedy\"");
}

Ref match_to_python(const Matrix& iou, double threshold, assignment::MatchMethod method) {
    return MatchingType::create(assignment::match_boxes(iou, threshold, method, py::signal_check()));
}

PyMethodDef& match_boxes_function() {
    static PyMethodDef record = py::fast_function<&match_boxes_py>(
        "match_boxes",
        "match_boxes(boxes_a, boxes_b, iou_threshold=0.5, method=\"hungarian\", box_format=\"xyxy\")\n--\n\n"
        "Match two sets of boxes.\n\n"
        "\"hungarian\" (the default) finds the assignment with the largest total IoU and\n"
        "then drops pairs below `iou_threshold`; \"greedy\" takes the highest IoU first.\n"
        "Pairs at or above the threshold are kept. Returns a `Matching`.");
    return record;
}

PyTypeObject* matching_class() { return MatchingType::type(); }

}  // namespace kelvane::bind
