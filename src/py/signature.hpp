#pragma once
// Parameter lists and the binding of call arguments to them, with the
// interpreter's own wording for arity and keyword errors.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "py/error.hpp"

namespace kelvane::py {

// Every parameter is positional-or-keyword; the first `required` have no
// default.
struct Signature {
    std::string_view function;              // "iou", "update", "__new__"
    std::string_view owner;                 // class of a method or constructor, else empty
    std::span<const std::string_view> parameters;
    std::size_t required;

    // "iou()" or "Accumulator.update()": how every binding message begins.
    [[nodiscard]] std::string label() const;
};

// One slot per parameter: the caller's object (borrowed for the call), or
// NULL when the parameter was not given.
template <std::size_t N>
using Slots = std::array<PyObject*, N>;

// Vectorcall convention: positional arguments, then the values of the
// keywords named in `kwnames` (a tuple or NULL).
void bind_vector(const Signature& signature, std::span<PyObject*> slots, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames);

// tp_new convention: a tuple and an optional dict, walked in its own order.
void bind_tuple(const Signature& signature, std::span<PyObject*> slots, PyObject* args, PyObject* kwargs);

}  // namespace kelvane::py
