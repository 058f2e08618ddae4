#include "bind/masks/mask_args.hpp"

#include <optional>
#include <string_view>

#include "bind/masks/mask_class.hpp"
#include "core/masks/mask_coco.hpp"
#include "py/once.hpp"

namespace kelvane::bind {
namespace {

// The two keys of a mask mapping, made once and kept for the process.
PyObject* interned(py::ProcessOnce<py::Ref>& key, const char* text) {
    return key.get([&] { return py::check(PyUnicode_InternFromString(text)); }).get();
}

PyObject* size_key() {
    static py::ProcessOnce<py::Ref> key;
    return interned(key, "size");
}

PyObject* counts_key() {
    static py::ProcessOnce<py::Ref> key;
    return interned(key, "counts");
}

// obj[key] with a text key, as Python's subscript does it.
py::Ref item(PyObject* object, PyObject* key) { return py::check(PyObject_GetItem(object, key)); }

std::string_view bytes_text(PyObject* bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    py::check_status(PyBytes_AsStringAndSize(bytes, &data, &size));
    return {data, static_cast<std::size_t>(size)};
}

bool is_ascii(std::string_view bytes) noexcept {
    unsigned char seen = 0;
    for (const char byte : bytes) seen |= static_cast<unsigned char>(byte);
    return seen < 0x80;
}

// Bytes that are not ASCII are checked as UTF-8 by the interpreter: that
// error comes before any error of the text itself.
void require_utf8(std::string_view bytes) {
    if (is_ascii(bytes)) return;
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

// The compressed counts text of a "counts" value that is one (str, or bytes
// valid as UTF-8); none for anything else, which is read as run lengths.
std::optional<std::string_view> counts_text(PyObject* counts) {
    if (PyBytes_Check(counts)) {
        const std::string_view bytes = bytes_text(counts);
        require_utf8(bytes);
        return bytes;
    }
    if (PyUnicode_Check(counts)) return utf8_text(counts);
    return std::nullopt;
}

// A mapping's size and "counts" value, looked up in that order.
struct MaskMapping {
    MaskSize size;
    py::Ref counts;

    [[nodiscard]] static MaskMapping read(PyObject* object) {
        const py::Ref size_value = item(object, size_key());
        const MaskSize size = MaskSize::from_python(size_value.get());
        return {size, item(object, counts_key())};
    }
};

}  // namespace

MaskSize MaskSize::from_python(PyObject* object) {
    const auto size = py::to_fixed<2, std::uint64_t>(object, py::to_u64);
    return {size[0], size[1]};
}

std::vector<std::uint32_t> to_run_lengths(PyObject* object) { return py::to_list<std::uint32_t>(object, py::to_u32); }

mask::Rle rle_from_coco_counts(std::uint64_t h, std::uint64_t w, PyObject* counts) {
    if (const std::optional<std::string_view> text = counts_text(counts)) return mask::Rle::from_compressed(h, w, *text);
    return mask::Rle::create(h, w, to_run_lengths(counts));
}

std::uint64_t mask_area_of(PyObject* object) {
    if (MaskType::is_instance(object)) return MaskType::record(object).footprint().area;
    const MaskMapping mapping = MaskMapping::read(object);
    const auto [h, w] = mapping.size;
    // The area alone needs no runs kept.
    if (const std::optional<std::string_view> text = counts_text(mapping.counts.get()))
        return mask::compressed_area(h, w, *text);
    return mask::Rle::create(h, w, to_run_lengths(mapping.counts.get())).area();
}

std::optional<mask::PixelBox> mask_box_of(PyObject* object) {
    if (MaskType::is_instance(object)) return MaskType::record(object).view().foreground_box();
    const MaskMapping mapping = MaskMapping::read(object);
    const auto [h, w] = mapping.size;
    // The box alone needs no runs kept.
    if (const std::optional<std::string_view> text = counts_text(mapping.counts.get()))
        return mask::compressed_foreground_box(h, w, *text);
    const mask::Rle rle = mask::Rle::create(h, w, to_run_lengths(mapping.counts.get()));
    return mask::foreground_box(rle.counts, h);
}

mask::MaskView MaskArguments::add(PyObject* object) {
    if (MaskType::is_instance(object)) {
        views_.push_back(MaskType::record(object).view());
        return views_.back();
    }
    const MaskMapping mapping = MaskMapping::read(object);
    const auto [h, w] = mapping.size;
    if (const std::optional<std::string_view> text = counts_text(mapping.counts.get())) {
        mask::DecodedMask decoded = mask::decode_compressed(h, w, *text);
        decoded_.push_back(std::move(decoded.rle));
        views_.push_back({decoded_.back().counts, h, w, decoded.footprint, {}});
    } else {
        decoded_.push_back(mask::Rle::create(h, w, to_run_lengths(mapping.counts.get())));
        views_.push_back(mask::MaskView::of(decoded_.back()));
    }
    return views_.back();
}

void MaskArguments::add_all(const std::vector<py::Ref>& objects) {
    views_.reserve(views_.size() + objects.size());
    decoded_.reserve(decoded_.size() + objects.size());
    for (const py::Ref& object : objects) static_cast<void>(add(object.get()));
}

std::vector<py::Ref> to_objects(PyObject* object) {
    return py::to_list<py::Ref>(object, [](PyObject* element) { return py::Ref::borrow(element); });
}

}  // namespace kelvane::bind
