// mask_decode() and mask_encode(): between run lengths and dense pixels.
#include "core/masks/mask_dense.hpp"

#include <array>
#include <string_view>

#include "bind/masks/mask_args.hpp"
#include "bind/masks/mask_class.hpp"
#include "bind/registry.hpp"
#include "py/borrow.hpp"
#include "py/function.hpp"
#include "py/numpy.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

constexpr std::array<std::string_view, 1> mask_decode_parameters{"mask"};
constexpr py::Signature mask_decode_signature{"mask_decode", "", mask_decode_parameters, 1};

constexpr std::array<std::string_view, 1> mask_encode_parameters{"bitmap"};
constexpr py::Signature mask_encode_signature{"mask_encode", "", mask_encode_parameters, 1};

Ref pixel(std::uint8_t value) { return py::check_result(PyLong_FromLong(value)); }

Ref mask_decode_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<1>(mask_decode_signature, args, nargs, kwnames);
    const mask::Rle rle = extract_rle(slots[0]);
    const std::vector<std::uint8_t> pixels = mask::expand(rle);
    const std::uint64_t h = rle.h;
    return py::new_list(h, [&](std::size_t r) {
        return py::new_list(rle.w, [&](std::size_t c) { return pixel(pixels[r + c * h]); });
    });
}

// A two-dimensional array of unsigned bytes, else the mismatch naming
// NumPy's array type.
PyObject* checked_bitmap(PyObject* bitmap) {
    if (!py::numpy::is_array_of(bitmap, py::numpy::npy_ubyte, 2)) py::raise_type_mismatch(bitmap, "ndarray");
    return bitmap;
}

// The array stays borrowed read-only from the end of its type tests until
// its runs are checked, and is given back before a Mask is made.
mask::Rle encode_borrowed(PyObject* bitmap) {
    const py::ArrayBorrow borrow = py::ArrayBorrow::read_only(bitmap);
    const py::numpy::ArrayView view = py::numpy::view(bitmap);
    const mask::ByteGrid grid{reinterpret_cast<const unsigned char*>(view.data),
                              static_cast<std::uint64_t>(view.shape[0]), static_cast<std::uint64_t>(view.shape[1]),
                              view.strides[0], view.strides[1]};
    return mask::encode(grid);
}

Ref mask_encode_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<1>(mask_encode_signature, args, nargs, kwnames);
    PyObject* const bitmap = py::parameter(slots[0], "bitmap", checked_bitmap);
    mask::Rle rle = raising_value_errors([&] { return encode_borrowed(bitmap); });
    return MaskType::create(std::move(rle));
}

}  // namespace

PyMethodDef& mask_decode_function() {
    static PyMethodDef record = py::fast_function<&mask_decode_py>(
        "mask_decode",
        "mask_decode(mask)\n--\n\n"
        "Decode a mask to a dense `(h, w)` nested list of `0`/`1` values.\n\n"
        "The values are returned as ints so that each row comes back as a list\n"
        "rather than as a bytes object. Row `r` holds one value per column;\n"
        "`numpy.array(rows, dtype=numpy.uint8)` turns the result into a bitmap.");
    return record;
}

PyMethodDef& mask_encode_function() {
    static PyMethodDef record = py::fast_function<&mask_encode_py>(
        "mask_encode",
        "mask_encode(bitmap)\n--\n\n"
        "Encode a dense `(h, w)` `uint8` NumPy array (any nonzero value is\n"
        "foreground) into a [`Mask`].");
    return record;
}

}  // namespace kelvane::bind
