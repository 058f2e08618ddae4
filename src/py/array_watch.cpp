#include "py/array_watch.hpp"

#include "py/error.hpp"

namespace kelvane::py {

std::string ArgumentName::text() const {
    std::string text(parameter);
    if (frame) text.append("[").append(std::to_string(*frame)).append("]");
    return text;
}

void raise_array_changed(const ArgumentName& name) {
    raise_value_error(name.text() +
                      " changed during the call: an array argument must keep its memory, shape, strides and element "
                      "type until the call returns");
}

ArrayLayout ArrayLayout::of(PyObject* array) {
    const numpy::ArrayView view = numpy::view(array);
    return {Ref::borrow(array), Ref::borrow(view.descr), view.data, view.ndim, numpy::extent_of(view)};
}

bool ArrayLayout::matches(PyObject* current) const noexcept {
    if (current != array.get()) return false;
    const numpy::ArrayView view = numpy::view(current);
    return view.descr == descr.get() && view.data == data && view.ndim == ndim && numpy::extent_of(view) == extent;
}

MemoryOwners::MemoryOwners(PyObject* array) {
    PyObject* owner = numpy::view(array).base;
    if (owner == nullptr) return;
    PyTypeObject* const array_type = numpy::api().array_type;
    while (owner != nullptr && PyObject_TypeCheck(owner, array_type)) {
        if (first_) {
            further_.push_back(ArrayLayout::of(owner));
        } else {
            first_ = ArrayLayout::of(owner);
        }
        owner = numpy::view(owner).base;
    }
    end_ = owner;
}

bool MemoryOwners::still_hold(PyObject* array) const noexcept {
    PyObject* owner = numpy::view(array).base;
    for (std::size_t k = 0; k < count(); ++k) {
        const ArrayLayout& expected = this->owner(k);
        // NumPy only ever clears an array's base (when the array takes
        // memory of its own), so another object here means none.
        if (owner != expected.array.get()) return true;
        if (!expected.matches(owner)) return false;
        owner = numpy::view(owner).base;
    }
    return true;
}

bool MemoryOwners::unchanged(PyObject* array) const noexcept {
    PyObject* owner = numpy::view(array).base;
    for (std::size_t k = 0; k < count(); ++k) {
        if (!this->owner(k).matches(owner)) return false;
        owner = numpy::view(owner).base;
    }
    return owner == end_;
}

ArrayWatch::ArrayWatch(PyObject* array, ArgumentName name)
    : top_(ArrayLayout::of(array)), owners_(array), name_(name) {
    const numpy::ArrayView view = numpy::view(array);
    for (int d = 0; d < view.ndim && d < 2; ++d) {
        shape_[static_cast<std::size_t>(d)] = view.shape[d];
        strides_[static_cast<std::size_t>(d)] = view.strides[d];
    }
}

bool ArrayWatch::unchanged() const noexcept {
    PyObject* const array = top_.array.get();
    if (!top_.matches(array)) return false;
    const numpy::ArrayView view = numpy::view(array);
    for (int d = 0; d < view.ndim && d < 2; ++d) {
        if (view.shape[d] != shape_[static_cast<std::size_t>(d)] ||
            view.strides[d] != strides_[static_cast<std::size_t>(d)])
            return false;
    }
    return owners_.unchanged(array);
}

void ArrayWatch::check() const {
    if (!unchanged()) raise_array_changed(name_);
}

}  // namespace kelvane::py
