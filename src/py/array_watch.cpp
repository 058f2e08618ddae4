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

ArrayWatch::Layout ArrayWatch::Layout::of(PyObject* array) {
    const numpy::ArrayView view = numpy::view(array);
    return {Ref::borrow(array), Ref::borrow(view.descr), view.data, view.ndim, numpy::extent_of(view)};
}

bool ArrayWatch::Layout::matches(PyObject* current) const noexcept {
    if (current != array.get()) return false;
    const numpy::ArrayView view = numpy::view(current);
    return view.descr == descr.get() && view.data == data && view.ndim == ndim &&
           numpy::extent_of(view) == extent;
}

ArrayWatch::ArrayWatch(PyObject* array, ArgumentName name) : top_(Layout::of(array)), name_(name) {
    const numpy::ArrayView view = numpy::view(array);
    for (int d = 0; d < view.ndim && d < 2; ++d) {
        shape_[static_cast<std::size_t>(d)] = view.shape[d];
        strides_[static_cast<std::size_t>(d)] = view.strides[d];
    }
    PyTypeObject* const array_type = numpy::api().array_type;
    PyObject* owner = view.base;
    while (owner != nullptr && PyObject_TypeCheck(owner, array_type)) {
        owners_.push_back(Layout::of(owner));
        owner = numpy::view(owner).base;
    }
    end_ = owner;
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
    PyObject* owner = view.base;
    for (const Layout& expected : owners_) {
        if (!expected.matches(owner)) return false;
        owner = numpy::view(owner).base;
    }
    return owner == end_;
}

void ArrayWatch::check() const {
    if (!unchanged()) raise_array_changed(name_);
}

}  // namespace kelvane::py
