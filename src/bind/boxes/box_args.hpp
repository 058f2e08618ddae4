#pragma once
// Box-set arguments: a two-dimensional float64 NumPy array (borrowed
// read-only for the call) or a sequence of fixed-length number sequences
// (copied). 2D sets have 4 numbers per box, 3D sets 7.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/boxes/boxes.hpp"
#include "py/array_memory.hpp"
#include "py/borrow.hpp"
#include "py/convert.hpp"
#include "py/declaration.hpp"
#include "py/numpy.hpp"

namespace kelvane::bind {

template <std::size_t Width>
using Row = std::array<double, Width>;

// Rows of a box set: either lent (an array's memory or a list's own rows,
// which must outlive them) or owned. It holds no pointer into itself, so a
// copy or a move is as good as the original.
template <std::size_t Width>
class BoxRows {
public:
    static BoxRows lend(std::span<const Row<Width>> rows) { return BoxRows(rows); }
    static BoxRows own(std::vector<Row<Width>> rows) { return BoxRows(std::move(rows)); }

    [[nodiscard]] std::span<const Row<Width>> rows() const noexcept {
        if (const auto* const owned = std::get_if<Owned>(&rows_)) return *owned;
        return std::get<Lent>(rows_);
    }

private:
    using Lent = std::span<const Row<Width>>;
    using Owned = std::vector<Row<Width>>;
    explicit BoxRows(Lent rows) : rows_(rows) {}
    explicit BoxRows(Owned rows) : rows_(std::move(rows)) {}
    std::variant<Lent, Owned> rows_;
};

// A single box: any sequence (text included) of exactly Width numbers.
template <std::size_t Width>
[[nodiscard]] Row<Width> to_box(PyObject* object) {
    return py::to_fixed<Width, double>(object, py::to_double);
}

template <std::size_t Width>
class BoxSet {
public:
    // The conversion of a box-set argument; its TypeError lists why each
    // form was refused.
    [[nodiscard]] static BoxSet from_python(PyObject* object);

    // Rows of x1, y1, x2, y2 (2D, converted from `format`) or of the seven
    // 3D values, read as the set is now. A float64 array of the wrong width
    // raises ValueError here; one that Python code made into another kind of
    // array since it was accepted raises the ValueError naming `name`.
    [[nodiscard]] BoxRows<Width> as_boxes(boxes::BoxFormat format, const py::ArgumentName& name) const;
    [[nodiscard]] BoxRows<Width> as_boxes(const py::ArgumentName& name) const
        requires(Width == 7)
    {
        return as_boxes(boxes::BoxFormat::Xyxy, name);
    }

    // The number of boxes, with the errors of `as_boxes` but no row read: the
    // memory of an array is not touched.
    [[nodiscard]] std::size_t count(const py::ArgumentName& name) const;

    // The array of the `Array` form read in place, which a call that reads
    // its rows across its polls watches; NULL for the `List` form and for an
    // array read from a private copy, whose rows are the module's own.
    [[nodiscard]] PyObject* array() const noexcept;

private:
    // The array, and how its memory is kept: the rows are read only once
    // every argument is converted.
    struct Array {
        py::ArrayBorrow borrow;
        py::ArrayMemory memory;
    };
    using List = std::vector<Row<Width>>;

    explicit BoxSet(Array array) : value_(std::move(array)) {}
    explicit BoxSet(List list) : value_(std::move(list)) {}

    // The fields to read the rows from once they are checked to be still
    // float64 rows of the set's width: the array's, or its copy's.
    [[nodiscard]] static py::numpy::ArrayView checked_view(const Array& array, const py::ArgumentName& name);
    [[nodiscard]] static BoxRows<Width> rows_of(const py::numpy::ArrayView& view, boxes::BoxFormat format);

    std::variant<Array, List> value_;
};

using PyBoxes = BoxSet<4>;
using PyBoxes3d = BoxSet<7>;

// "unknown box_format {quoted}, expected ..." for any other text.
[[nodiscard]] boxes::BoxFormat parse_box_format(std::string_view text);

// The parameters every box function shares: `box_format` ("xyxy" when
// absent; its text is parsed in the body, once every parameter is
// converted) and, where boxes are matched, `iou_threshold` (0.5).
inline constexpr auto box_format_arg = py::arg("box_format", py::to_text, "xyxy");
inline constexpr auto iou_threshold_arg = py::arg("iou_threshold", py::to_double, 0.5);

}  // namespace kelvane::bind
