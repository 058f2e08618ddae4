#include "bind/boxes/box_args.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/quote.hpp"
#include "py/numpy.hpp"
#include "py/pending_error.hpp"
#include "py/read_ahead.hpp"

namespace kelvane::bind {
namespace {

template <std::size_t Width>
struct Names;
template <>
struct Names<4> {
    static constexpr std::string_view type = "PyBoxes";
    static constexpr std::string_view shape_error = "boxes array must have shape (N, 4), got ";
};
template <>
struct Names<7> {
    static constexpr std::string_view type = "PyBoxes3d";
    static constexpr std::string_view shape_error = "3D boxes array must have shape (N, 7), got ";
};

// Interrupts, exits and running out of memory are not reasons to try
// another form: they must reach the caller unchanged.
bool is_foldable(const py::PendingError& error) {
    return error.value() != nullptr && error.matches(PyExc_Exception) && !error.matches(PyExc_MemoryError);
}

// "Type: message, caused by Type: message, ..." down the chain of causes.
std::string describe_with_causes(PyObject* exception) {
    std::string text = py::describe_exception(exception);
    py::Ref cause = py::Ref::steal(PyException_GetCause(exception));
    for (int depth = 0; cause && depth < 64; ++depth) {
        text += ", caused by " + py::describe_exception(cause.get());
        cause = py::Ref::steal(PyException_GetCause(cause.get()));
    }
    return text;
}

template <std::size_t Width>
std::string variant_line(std::string_view variant, const std::string& cause) {
    return "\n- variant " + std::string(variant) + " (" + std::string(variant) + "): TypeError: failed to extract field " +
           std::string(Names<Width>::type) + "::" + std::string(variant) + ".0, caused by " + cause;
}

template <std::size_t Width>
[[noreturn]] void raise_neither_form(PyObject* object, const std::string& list_error) {
    const std::string array_error = "TypeError: " + py::type_mismatch_text(object, "ndarray");
    py::raise_type_error("failed to extract enum " + std::string(Names<Width>::type) + " ('Array | List')" +
                         variant_line<Width>("Array", array_error) + variant_line<Width>("List", list_error));
}

std::string shape_text(const py::numpy::ArrayView& view) {
    std::string text = "[";
    for (int d = 0; d < view.ndim; ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(view.shape[d]);
    }
    return text + "]";
}

template <std::size_t Width>
Row<Width> read_row(const char* row_start, Py_ssize_t column_stride) {
    Row<Width> row{};
    for (std::size_t j = 0; j < Width; ++j) {
        // memcpy: the address need not be aligned for a double.
        std::memcpy(&row[j], row_start + static_cast<Py_ssize_t>(j) * column_stride, sizeof(double));
    }
    return row;
}

template <std::size_t Width>
Row<Width> in_format(const Row<Width>& row, boxes::BoxFormat format) {
    if constexpr (Width == 4) {
        return boxes::to_xyxy(row, format);
    } else {
        return row;
    }
}

}  // namespace

template <std::size_t Width>
BoxSet<Width> BoxSet<Width>::from_python(PyObject* object) {
    if (py::numpy::is_array_of(object, py::numpy::npy_double, 2))
        return BoxSet(Array{py::ArrayBorrow::read_only(object), py::ArrayMemory(object, sizeof(double))});
    try {
        return BoxSet(py::to_number_rows<Width>(object));
    } catch (const py::PythonError&) {
        py::PendingError error = py::PendingError::fetch();
        if (!is_foldable(error)) error.raise();
        raise_neither_form<Width>(object, describe_with_causes(error.value()));
    }
}

template <std::size_t Width>
BoxRows<Width> BoxSet<Width>::as_boxes(boxes::BoxFormat format, const py::ArgumentName& name) const {
    if (const auto* const array = std::get_if<Array>(&value_)) {
        // A view whose owner took other memory since points at memory that
        // may be gone.
        if (array->memory.copy() == nullptr && !array->memory.owners().still_hold(array->borrow.array()))
            py::raise_array_changed(name);
        return rows_of(checked_view(*array, name), format);
    }
    const List& list = std::get<List>(value_);
    if (Width == 7 || format == boxes::BoxFormat::Xyxy) return BoxRows<Width>::lend(list);
    std::vector<Row<Width>> converted;
    converted.reserve(list.size());
    for (const Row<Width>& row : list) converted.push_back(in_format(row, format));
    return BoxRows<Width>::own(std::move(converted));
}

template <std::size_t Width>
PyObject* BoxSet<Width>::array() const noexcept {
    const auto* const array = std::get_if<Array>(&value_);
    if (array == nullptr || array->memory.copy() != nullptr) return nullptr;
    return array->borrow.array();
}

template <std::size_t Width>
std::size_t BoxSet<Width>::count(const py::ArgumentName& name) const {
    if (const auto* const array = std::get_if<Array>(&value_))
        return static_cast<std::size_t>(checked_view(*array, name).shape[0]);
    return std::get<List>(value_).size();
}

template <std::size_t Width>
py::numpy::ArrayView BoxSet<Width>::checked_view(const Array& array, const py::ArgumentName& name) {
    py::numpy::ArrayView view{};
    if (const py::ArrayCopy* const copy = array.memory.copy()) {
        // Copied when it was accepted, as it was then: nothing can change it.
        view = copy->view();
    } else {
        // Python code run by later conversions (a __float__, say) can
        // reshape or retype the array after it was accepted: look again
        // before reading. A new shape is the caller's to give (its rows are
        // read as they are now); an array that is no longer one of float64
        // rows is not a box set.
        PyObject* const object = array.borrow.array();
        if (!py::numpy::is_array_of(object, py::numpy::npy_double, 2)) py::raise_array_changed(name);
        view = py::numpy::view(object);
    }
    if (view.shape[1] != static_cast<Py_ssize_t>(Width))
        py::raise_value_error(std::string(Names<Width>::shape_error) + shape_text(view));
    return view;
}

template <std::size_t Width>
BoxRows<Width> BoxSet<Width>::rows_of(const py::numpy::ArrayView& view, boxes::BoxFormat format) {
    const auto count = static_cast<std::size_t>(view.shape[0]);
    const Py_ssize_t row_stride = view.strides[0];
    const Py_ssize_t column_stride = view.strides[1];
    constexpr auto element = static_cast<Py_ssize_t>(sizeof(double));
    const bool aligned = reinterpret_cast<std::uintptr_t>(view.data) % alignof(Row<Width>) == 0;
    const bool packed = count == 0 || (column_stride == element &&
                                       (count == 1 || row_stride == static_cast<Py_ssize_t>(sizeof(Row<Width>))));
    if (aligned && packed) {
        const std::span<const Row<Width>> rows(reinterpret_cast<const Row<Width>*>(view.data), count);
        if (Width == 7 || format == boxes::BoxFormat::Xyxy) return BoxRows<Width>::lend(rows);
    }
    // Any other layout (strided, misaligned, "xywh") is read at its exact
    // byte offsets into rows of our own.
    std::vector<Row<Width>> copied;
    copied.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* const row_start = view.data + static_cast<Py_ssize_t>(i) * row_stride;
        copied.push_back(in_format(read_row<Width>(row_start, column_stride), format));
    }
    return BoxRows<Width>::own(std::move(copied));
}

template class BoxSet<4>;
template class BoxSet<7>;

boxes::BoxFormat parse_box_format(std::string_view text) {
    if (const std::optional<boxes::BoxFormat> format = boxes::box_format_from_text(text)) return *format;
    py::raise_value_error("unknown box_format " + text::quoted(text) + ", expected \"xyxy\" or \"xywh\"");
}

}  // namespace kelvane::bind
