/*
 * Reads NumPy id and similarity arrays straight from their memory when their exact type allows it,
 * and otherwise reports false so that the caller falls back. Each reader first rules out lists,
 * tuples and non-base arrays, then checks the element type and number of dimensions. It then takes
 * a read-only borrow and copies elements by stride into the output. Every false return happens
 * before out is touched, so out is left unchanged.
 */
#include "bind/metrics/array_frames.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "py/borrow.hpp"
#include "py/numpy.hpp"

namespace kelvane::bind {
namespace {

// The integer element types whose every value fits a 64-bit signed id, the
// most common first (64-bit unsigned values may not fit: they keep the
// element-wise path and its OverflowError).
struct IntegerType {
    int type_number;
    std::size_t size;
    bool is_signed;
};
// Tried in order, and the first type the array matches is read. An array has one element type, so
// the order only changes how soon the loop stops.
constexpr std::array<IntegerType, 8> id_types{{
    {7, 8, true},   // NPY_LONG (int64 here)
    {9, 8, true},   // NPY_LONGLONG
    {5, 4, true},   // NPY_INT
    {6, 4, false},  // NPY_UINT
    {3, 2, true},   // NPY_SHORT
    {4, 2, false},  // NPY_USHORT
    {1, 1, true},   // NPY_BYTE
    {2, 1, false},  // NPY_UBYTE
}};

template <class T>
clear::Id element(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);  // the address need not be aligned
    return static_cast<clear::Id>(value);
}

// Size and sign select the read width. Size 8 is read as signed because only signed 8-byte types
// are listed, and the default case covers size 1.
clear::Id read_integer(const char* at, const IntegerType& type) {
    switch (type.size) {
    case 8: return element<std::int64_t>(at);
    case 4: return type.is_signed ? element<std::int32_t>(at) : element<std::uint32_t>(at);
    case 2: return type.is_signed ? element<std::int16_t>(at) : element<std::uint16_t>(at);
    default: return type.is_signed ? element<std::int8_t>(at) : element<std::uint8_t>(at);
    }
}

}  // namespace

bool read_id_array(PyObject* object, std::vector<clear::Id>& out) {
    // Lists and tuples always take the element-wise path.
    if (PyList_Check(object) || PyTuple_Check(object) || !py::numpy::is_base_array(object)) return false;
    for (const IntegerType& type : id_types) {
        if (!py::numpy::is_array_of(object, type.type_number, 1)) continue;
        // The borrow lasts while the elements are read and ends on return.
        const py::ArrayBorrow borrow = py::ArrayBorrow::read_only(object);
        const py::numpy::ArrayView view = py::numpy::view(object);
        const auto count = static_cast<std::size_t>(view.shape[0]);
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(read_integer(view.data + static_cast<Py_ssize_t>(i) * view.strides[0], type));
        return true;
    }
    return false;
}

bool read_similarity_array(PyObject* object, SimilarityRows& out) {
    if (PyList_Check(object) || PyTuple_Check(object) || !py::numpy::is_base_array(object) ||
        !py::numpy::is_array_of(object, py::numpy::npy_double, 2))
        return false;
    const py::ArrayBorrow borrow = py::ArrayBorrow::read_only(object);
    const py::numpy::ArrayView view = py::numpy::view(object);
    const auto rows = static_cast<std::size_t>(view.shape[0]);
    const auto cols = static_cast<std::size_t>(view.shape[1]);
    // values is flat and filled row by row, and every row length is cols. For example, a 2×3 array
    // gives six values and row_lengths {3, 3}.
    out.values.reserve(rows * cols);
    out.row_lengths.assign(rows, cols);
    for (std::size_t i = 0; i < rows; ++i) {
        const char* const row = view.data + static_cast<Py_ssize_t>(i) * view.strides[0];
        for (std::size_t j = 0; j < cols; ++j) {
            double value;
            // Copied with memcpy because the strided address need not be aligned for a double.
            std::memcpy(&value, row + static_cast<Py_ssize_t>(j) * view.strides[1], sizeof value);
            out.values.push_back(value);
        }
    }
    return true;
}

}  // namespace kelvane::bind
