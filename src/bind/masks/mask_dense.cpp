// mask_decode() and mask_encode(): between run lengths and dense pixels.
#include "core/masks/mask_dense.hpp"

#include <array>
#include <string>
#include <vector>

#include "bind/masks/mask_args.hpp"
#include "bind/masks/mask_class.hpp"
#include "bind/registry.hpp"
#include "core/common/allocation.hpp"
#include "py/array_memory.hpp"
#include "py/array_watch.hpp"
#include "py/borrow.hpp"
#include "py/declaration.hpp"
#include "py/numpy.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

void set_item(PyObject* list, std::uint64_t index, PyObject* item) {
    // PyList_SetItem steals the item even when it fails.
    Py_INCREF(item);
    if (PyList_SetItem(list, static_cast<Py_ssize_t>(index), item) < 0) py::throw_python_error();
}

// A list of `length` references to `value`.
Ref repeated(PyObject* value, std::uint64_t length) {
    Ref list = py::allocate_list(length);
    for (std::uint64_t i = 0; i < length; ++i) set_item(list.get(), i, value);
    return list;
}

// A new list with the items of `row`, as memory allows.
Ref copy_of(const Ref& row, std::uint64_t length) {
    PyObject* const copy = PyList_GetSlice(row.get(), 0, static_cast<Py_ssize_t>(length));
    if (copy != nullptr) return Ref::steal(copy);
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) py::throw_python_error();
    PyErr_Clear();
    throw_allocation_failure({length, sizeof(PyObject*)}, "a list of " + std::to_string(length) + " items");
}

// h rows, each a copy of `template_row` of w items, held by `rows` and
// listed in the result.
std::vector<PyObject*> fill_with_rows(const Ref& rows, std::uint64_t h, const Ref& template_row, std::uint64_t w) {
    std::vector<PyObject*> row_lists;
    if (w != 0) row_lists.reserve(h);
    for (std::uint64_t r = 0; r < h; ++r) {
        Ref row = w != 0 ? copy_of(template_row, w) : py::allocate_list(0);
        if (w != 0) row_lists.push_back(row.get());
        if (PyList_SetItem(rows.get(), static_cast<Py_ssize_t>(r), row.release()) < 0) py::throw_python_error();
    }
    return row_lists;
}

// Every row starts as a copy of a row of the mask's more common value,
// which the interpreter makes many items at a time; then only the pixels of
// the other value are set one by one, straight from the runs. No buffer of
// pixels: the only memory asked for is that of the lists themselves.
Ref mask_decode_py(PyObject* mask_object) {
    MaskArguments masks;
    const mask::MaskView rle = masks.add(mask_object);
    // Lengths too long for a list are refused before any row is made.
    static_cast<void>(py::to_length(rle.h));
    if (rle.h != 0) static_cast<void>(py::to_length(rle.w));
    Ref rows = py::allocate_list(rle.h);
    if (rle.h == 0 || rle.w == 0) {
        static_cast<void>(fill_with_rows(rows, rle.h, Ref(), 0));
        return rows;
    }
    // Two objects stand for every pixel: the interpreter's own 0 and 1.
    const std::array<Ref, 2> values{py::to_python_u64(0), py::to_python_u64(1)};
    const bool common = rle.footprint.area > rle.h * rle.w - rle.footprint.area;
    const std::vector<PyObject*> row_lists =
        fill_with_rows(rows, rle.h, repeated(values[common ? 1 : 0].get(), rle.w), rle.w);
    PyObject* const other = values[common ? 0 : 1].get();
    mask::for_each_segment(rle.counts, rle.h, [&](const mask::ColumnSegment& segment) {
        if (segment.foreground == common) return;
        for (std::uint64_t r = segment.first_row; r < segment.first_row + segment.rows; ++r)
            set_item(row_lists[r], segment.column, other);
    });
    return rows;
}

// A two-dimensional array of unsigned bytes, else the mismatch naming
// NumPy's array type.
PyObject* checked_bitmap(PyObject* bitmap) {
    if (!py::numpy::is_array_of(bitmap, py::numpy::npy_ubyte, 2)) py::raise_type_mismatch(bitmap, "ndarray");
    return bitmap;
}

// The array stays borrowed read-only from the end of its type tests until
// its runs are checked, and is given back before a Mask is made. Read in
// place, it is watched until the runs are counted: the signal handlers that
// run at the polls could give it other memory. An array whose memory the
// module could neither watch nor hold is encoded from a copy instead.
mask::Rle encode_borrowed(PyObject* bitmap) {
    const py::ArrayBorrow borrow = py::ArrayBorrow::read_only(bitmap);
    const py::ArrayMemory memory =
        py::converting("bitmap", [&] { return py::ArrayMemory(bitmap, sizeof(unsigned char)); });
    const py::ArrayCopy* const copy = memory.copy();
    const py::numpy::ArrayView view = copy != nullptr ? copy->view() : py::numpy::view(bitmap);
    const mask::ByteGrid grid{reinterpret_cast<const unsigned char*>(view.data),
                              static_cast<std::uint64_t>(view.shape[0]), static_cast<std::uint64_t>(view.shape[1]),
                              view.strides[0], view.strides[1]};
    const py::WatchedArrays<1> watched(std::array{py::ReadInPlace{copy != nullptr ? nullptr : bitmap, {"bitmap"}}});
    return mask::encode(grid, watched.signal_check());
}

Ref mask_encode_py(PyObject* bitmap) { return MaskType::create(mask::MeasuredMask(encode_borrowed(bitmap))); }

constexpr auto mask_decode = py::function<&mask_decode_py>(
    "mask_decode",
    "Decode a mask to a dense `(h, w)` nested list of `0`/`1` values.\n\n"
    "The values are returned as ints so that each row comes back as a list\n"
    "rather than as a bytes object. Row `r` holds one value per column;\n"
    "`numpy.array(rows, dtype=numpy.uint8)` turns the result into a bitmap.",
    py::arg("mask", py::as_object));

constexpr auto mask_encode = py::function<&mask_encode_py>(
    "mask_encode",
    "Encode a dense `(h, w)` `uint8` NumPy array (any nonzero value is\n"
    "foreground) into a [`Mask`].",
    py::arg("bitmap", checked_bitmap));

constexpr py::Entry table[] = {py::entry<mask_decode>(), py::entry<mask_encode>()};

}  // namespace

py::Entries mask_dense_entries() { return table; }

}  // namespace kelvane::bind
