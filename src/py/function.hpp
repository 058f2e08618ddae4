#pragma once
// Module functions: the fast-call entry with keywords (or none), run inside
// the common entry, and the helpers that convert one bound parameter.
#include <string_view>
#include <utility>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/signature.hpp"

namespace kelvane::py {

using FastBody = Ref (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgsBody = Ref (*)();

template <FastBody Body>
PyObject* fast_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&] { return Body(args, nargs, kwnames); });
}

template <NoArgsBody Body>
PyObject* no_args_entry(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return guarded([] { return Body(); });
}

template <FastBody Body>
[[nodiscard]] inline PyMethodDef fast_function(const char* name, const char* doc) noexcept {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

template <NoArgsBody Body>
[[nodiscard]] inline PyMethodDef no_args_function(const char* name, const char* doc) noexcept {
    return {name, &no_args_entry<Body>, METH_NOARGS, doc};
}

// Methods: the same entries with the instance as first argument.
using MethodBody = Ref (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgsMethodBody = Ref (*)(PyObject* self);

template <MethodBody Body>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&] { return Body(self, args, nargs, kwnames); });
}

template <NoArgsMethodBody Body>
PyObject* no_args_method_entry(PyObject* self, PyObject* /*unused*/) noexcept {
    return guarded([&] { return Body(self); });
}

template <MethodBody Body>
[[nodiscard]] inline PyMethodDef method(const char* name, const char* doc) noexcept {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

template <NoArgsMethodBody Body>
[[nodiscard]] inline PyMethodDef no_args_method(const char* name, const char* doc) noexcept {
    return {name, &no_args_method_entry<Body>, METH_NOARGS, doc};
}

// A constructor (tp_new): the class, a tuple and an optional dict.
using ConstructorBody = Ref (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

template <ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&] { return Body(type, args, kwargs); });
}

// Converts a given parameter, with the note naming it on failure.
template <class Convert>
[[nodiscard]] auto parameter(PyObject* slot, std::string_view name, Convert&& convert) {
    return converting(name, [&] { return convert(slot); });
}

// The same for a parameter with a default, used unconverted when absent.
template <class T, class Convert>
[[nodiscard]] T parameter_or(PyObject* slot, std::string_view name, T fallback, Convert&& convert) {
    if (slot == nullptr) return fallback;
    return converting(name, [&] { return T(convert(slot)); });
}

}  // namespace kelvane::py
