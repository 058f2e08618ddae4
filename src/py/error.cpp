/*
 * Raises a Python exception from a UTF-8 message, or turns a NULL result from the interpreter into
 * a reported internal failure.
 */
#include "py/error.hpp"

namespace kelvane::py {

void raise(PyObject* type, std::string_view message) {
    const Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), text_length(message)));
    // If the string cannot be built, that error stays set instead; PythonError is thrown either
    // way.
    if (text) PyErr_SetObject(type, text.get());
    throw PythonError{};
}

Ref check_result(PyObject* new_reference, std::source_location where) {
    if (new_reference != nullptr) return Ref::steal(new_reference);
    PyErr_WriteUnraisable(nullptr);
    throw_broken_invariant("the interpreter could not create a result object", where);
}

}  // namespace kelvane::py
