#include "bind/masks/mask_args.hpp"

#include <optional>
#include <string_view>

#include "bind/masks/mask_class.hpp"

namespace kelvane::bind {
namespace {

// obj[key] with a text key, as Python's subscript does it.
py::Ref item(PyObject* object, const char* key) {
    const py::Ref name = py::check(PyUnicode_FromString(key));
    return py::check(PyObject_GetItem(object, name.get()));
}

std::string_view bytes_text(PyObject* bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    py::check_status(PyBytes_AsStringAndSize(bytes, &data, &size));
    return {data, static_cast<std::size_t>(size)};
}

void require_utf8(std::string_view bytes) {
    const py::Ref decoded =
        py::Ref::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
    if (decoded) return;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) py::throw_python_error();
    PyErr_Clear();
    py::raise_value_error("RLE counts bytes must be valid ASCII");
}

// The UTF-8 bytes of a str; none for one that UTF-8 cannot encode (a lone
// surrogate), which is then read, and refused, as a list of run lengths.
std::optional<std::string_view> utf8_text(PyObject* text) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 != nullptr) return std::string_view(utf8, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) py::throw_python_error();
    PyErr_Clear();
    return std::nullopt;
}

}  // namespace

MaskSize MaskSize::from_python(PyObject* object) {
    const auto size = py::to_fixed<2, std::uint64_t>(object, py::to_u64);
    return {size[0], size[1]};
}

std::vector<std::uint32_t> to_run_lengths(PyObject* object) { return py::to_list<std::uint32_t>(object, py::to_u32); }

mask::Rle rle_from_coco_counts(std::uint64_t h, std::uint64_t w, PyObject* counts) {
    if (PyBytes_Check(counts)) {
        const std::string_view bytes = bytes_text(counts);
        require_utf8(bytes);
        return mask::Rle::from_compressed(h, w, bytes);
    }
    if (PyUnicode_Check(counts)) {
        if (const std::optional<std::string_view> text = utf8_text(counts))
            return mask::Rle::from_compressed(h, w, *text);
    }
    return mask::Rle::create(h, w, to_run_lengths(counts));
}

mask::Rle extract_rle(PyObject* object) {
    if (MaskType::is_instance(object)) return MaskType::record(object);
    const py::Ref size_value = item(object, "size");
    const MaskSize size = MaskSize::from_python(size_value.get());
    const py::Ref counts_value = item(object, "counts");
    return rle_from_coco_counts(size.h, size.w, counts_value.get());
}

std::vector<mask::Rle> extract_rles(const std::vector<py::Ref>& objects) {
    std::vector<mask::Rle> masks;
    masks.reserve(objects.size());
    for (const py::Ref& object : objects) masks.push_back(extract_rle(object.get()));
    return masks;
}

std::vector<py::Ref> to_objects(PyObject* object) {
    return py::to_list<py::Ref>(object, [](PyObject* element) { return py::Ref::borrow(element); });
}

}  // namespace kelvane::bind
