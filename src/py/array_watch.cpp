#include "py/array_watch.hpp"

#include <utility>

#include "py/error.hpp"

namespace kelvane::py {

std::string ArgumentName::text() const {
    std::string text(parameter);
    if (frame != no_frame) text.append("[").append(std::to_string(frame)).append("]");
    return text;
}

void raise_array_changed(const ArgumentName& name) {
    raise_value_error(name.text() +
                      " changed during the call: an array argument must keep its memory, shape, strides and element "
                      "type until the call returns");
}

Ref memoryview_exporter(PyObject* memoryview) noexcept {
    Ref exporter = Ref::steal(PyObject_GetAttrString(memoryview, "obj"));
    if (!exporter) {
        PyErr_Clear();
        return Ref();
    }
    if (exporter.get() == Py_None) return Ref();
    return exporter;
}

namespace {

std::array<Py_ssize_t, 4> leading_shape_and_strides(const numpy::ArrayView& view) noexcept {
    std::array<Py_ssize_t, 4> values{};
    for (int d = 0; d < view.ndim && d < 2; ++d) {
        values[static_cast<std::size_t>(d)] = view.shape[d];
        values[static_cast<std::size_t>(d) + 2] = view.strides[d];
    }
    return values;
}

std::optional<numpy::Extent> extent_beyond_two_dimensions(const numpy::ArrayView& view) noexcept {
    if (view.ndim <= 2) return std::nullopt;
    return numpy::extent_of(view);
}

// An array's base is most often an array of its own type (a view of an
// ndarray), which needs no lookup of NumPy's array type.
bool is_an_array(PyObject* owner, PyObject* array) {
    return Py_TYPE(owner) == Py_TYPE(array) || PyObject_TypeCheck(owner, numpy::api().array_type);
}

}  // namespace

ArrayLayout ArrayLayout::of(PyObject* array) noexcept {
    const numpy::ArrayView view = numpy::view(array);
    return {array,     view.descr, view.data, view.ndim, leading_shape_and_strides(view),
            extent_beyond_two_dimensions(view)};
}

bool ArrayLayout::matches(PyObject* current) const noexcept {
    if (current != array) return false;
    const numpy::ArrayView view = numpy::view(current);
    return view.descr == descr && view.data == data && view.ndim == ndim &&
           leading_shape_and_strides(view) == shape_and_strides && extent_beyond_two_dimensions(view) == extent;
}

MemoryOwners::MemoryOwners(PyObject* array) {
    numpy::ArrayView last = numpy::view(array);
    PyObject* owner = last.base;
    PyObject* via = nullptr;
    while (owner != nullptr) {
        if (is_an_array(owner, array)) {
            ArrayLayout& noted = first_ ? further_.emplace_back(ArrayLayout::of(owner)) : first_.emplace(ArrayLayout::of(owner));
            noted.via = std::exchange(via, nullptr);
            last = numpy::view(owner);
            owner = last.base;
            continue;
        }
        if (Py_TYPE(owner) != &PyMemoryView_Type) break;
        // The exporter is held by the memoryview's buffer for as long as the
        // memoryview is not released, so a borrowed pointer is enough.
        const Ref exporter = memoryview_exporter(owner);
        if (!exporter || !is_an_array(exporter.get(), array)) break;
        via = owner;
        passes_memoryviews_ = true;
        owner = exporter.get();
    }
    end_ = owner;
    last_owns_data_ = last.owns_data();
    passes_memoryviews_ = passes_memoryviews_ || (end_ != nullptr && Py_TYPE(end_) == &PyMemoryView_Type);
}

std::vector<PyObject*> MemoryOwners::memoryviews() const {
    std::vector<PyObject*> found;
    for (std::size_t k = 0; k < count(); ++k) {
        if (owner(k).via != nullptr) found.push_back(owner(k).via);
    }
    if (end_ != nullptr && Py_TYPE(end_) == &PyMemoryView_Type) found.push_back(end_);
    return found;
}

namespace {

// The object that an owner is found as, the base of the one before it: the
// owner itself, or the memoryview it is reached through.
PyObject* reached_as(const ArrayLayout& owner) noexcept { return owner.via != nullptr ? owner.via : owner.array; }

}  // namespace

bool MemoryOwners::still_hold(PyObject* array) const noexcept {
    PyObject* base = numpy::view(array).base;
    for (std::size_t k = 0; k < count(); ++k) {
        const ArrayLayout& expected = this->owner(k);
        // NumPy only ever clears an array's base (when the array takes
        // memory of its own), so another object here means none.
        if (base != reached_as(expected)) return true;
        if (!expected.matches(expected.array)) return false;
        base = numpy::view(expected.array).base;
    }
    return true;
}

bool MemoryOwners::unchanged(PyObject* array) const noexcept {
    PyObject* base = numpy::view(array).base;
    for (std::size_t k = 0; k < count(); ++k) {
        const ArrayLayout& expected = this->owner(k);
        if (base != reached_as(expected) || !expected.matches(expected.array)) return false;
        base = numpy::view(expected.array).base;
    }
    return base == end_;
}

ArrayWatch::ArrayWatch(PyObject* array, ArgumentName name)
    : array_(Ref::borrow(array)), top_(ArrayLayout::of(array)), owners_(array), name_(name) {}

bool ArrayWatch::unchanged() const noexcept {
    PyObject* const array = array_.get();
    return top_.matches(array) && owners_.unchanged(array);
}

void ArrayWatch::check() const {
    if (!unchanged()) raise_array_changed(name_);
}

}  // namespace kelvane::py
