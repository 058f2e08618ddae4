#pragma once
// NumPy's array interface, reached through the capsule of its multiarray
// module (no NumPy headers): found once per process, when the module is
// imported (or, if NumPy could not be had then, at the first argument that
// could be an array), and kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "py/error.hpp"

namespace kelvane::py::numpy {

// NumPy's element type numbers used here.
inline constexpr int npy_ubyte = 2;
inline constexpr int npy_double = 12;

// The flag of an array that allocated its memory itself (and frees it).
inline constexpr int npy_array_owndata = 0x0004;

// The builtin element types up to float64 (NumPy's numbers 0 to 12), whose
// descriptors every type test compares with.
inline constexpr int builtin_type_count = npy_double + 1;

struct Api {
    std::string core_package;  // "numpy._core" (NumPy 2) or "numpy.core"
    PyTypeObject* array_type = nullptr;
    PyObject* (*descr_from_type)(int type_number) = nullptr;
    unsigned char (*equiv_types)(PyObject* first, PyObject* second) = nullptr;
    // One reference to each builtin descriptor, taken once and kept for the
    // process (like the table itself): a type test then asks NumPy nothing
    // when the element type is the very descriptor.
    std::array<PyObject*, builtin_type_count> builtin_descrs{};
};

// The interface; a BrokenInvariant when NumPy is missing or unusable (a
// later call tries again).
[[nodiscard]] const Api& api();

namespace detail {

// The leading public fields of NumPy's array object; their layout is the
// same in NumPy 1.x and 2.x.
struct ArrayFields {
    PyObject header;
    char* data;
    int ndim;
    Py_ssize_t* shape;
    Py_ssize_t* strides;
    PyObject* base;
    PyObject* descr;
    int flags;
};

}  // namespace detail

// Read-only view of an array object's public fields.
struct ArrayView {
    const char* data;
    int ndim;
    const Py_ssize_t* shape;
    const Py_ssize_t* strides;  // in bytes
    PyObject* base;             // what owns the memory when the array does not (borrowed), or NULL
    PyObject* descr;            // the element type (borrowed)
    int flags;

    [[nodiscard]] bool owns_data() const noexcept { return (flags & npy_array_owndata) != 0; }
};

// Inline: the array watches read these fields on every frame of a sequence.
[[nodiscard]] inline ArrayView view(PyObject* array) noexcept {
    const auto* const fields = reinterpret_cast<const detail::ArrayFields*>(array);
    return {fields->data, fields->ndim, fields->shape, fields->strides, fields->base, fields->descr, fields->flags};
}

// The bytes an array's elements may touch: from its lowest to its highest
// element address (one past the first byte of the highest element). Empty
// arrays touch nothing.
struct Extent {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;

    [[nodiscard]] bool operator==(const Extent&) const noexcept = default;
    [[nodiscard]] bool overlaps(const Extent& other) const noexcept { return low < other.high && other.low < high; }
    [[nodiscard]] Extent merged(const Extent& other) const noexcept;
};

// The extent, or nothing when a view's shape and strides reach beyond the
// address space (NumPy's stride tricks can make such a view).
[[nodiscard]] std::optional<Extent> extent_of(const ArrayView& view) noexcept;

// An ndarray (or subclass) with `ndim` dimensions whose element type NumPy
// finds equivalent to `type_number`.
[[nodiscard]] bool is_array_of(PyObject* object, int type_number, int ndim);

// An ndarray itself, not a subclass (whose items may mean something else),
// checked without looking NumPy up when no module has imported it.
[[nodiscard]] bool is_base_array(PyObject* object);

}  // namespace kelvane::py::numpy
