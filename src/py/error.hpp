#pragma once
// How failures travel through the binding layer.
//
// C++ code below an entry point never returns error codes: it throws.
//  - PythonError: a Python exception is already set (by the C API or by us);
//    the entry point returns NULL and the interpreter raises it.
//  - kelvane::Error (core/common/error.hpp): the one vocabulary of the
//    computations and of the binding layer alike. A BrokenInvariant is
//    reported and raised as the internal-failure exception, with the source
//    location where it was thrown (throw_broken_invariant captures it).
//  - std::bad_alloc: the module's own storage could not grow; MemoryError.
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "py/ref.hpp"

namespace kelvane::py {

struct PythonError {};

// A BrokenInvariant under the name that binding files used before the
// vocabulary was shared; new code calls throw_broken_invariant.
class InternalFailure : public Error {
public:
    explicit InternalFailure(std::string message, std::source_location where = std::source_location::current())
        : Error(ErrorKind::BrokenInvariant, std::move(message), where) {}
};

// The length of a text for the C API. No string_view can hold more than
// PY_SSIZE_T_MAX characters, so this narrowing never wraps.
[[nodiscard]] constexpr Py_ssize_t text_length(std::string_view text) noexcept {
    static_assert(std::string_view().max_size() <= static_cast<std::size_t>(PY_SSIZE_T_MAX));
    return static_cast<Py_ssize_t>(text.size());
}

// Raises `type` with `message` (UTF-8) and throws PythonError.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_value_error(std::string_view message) { raise(PyExc_ValueError, message); }
[[noreturn]] inline void raise_type_error(std::string_view message) { raise(PyExc_TypeError, message); }

// The C API reported a failure with an exception set.
[[noreturn]] inline void throw_python_error() { throw PythonError{}; }

// Takes over a new reference from the C API; NULL means an exception is set.
[[nodiscard]] inline Ref check(PyObject* new_reference) {
    if (new_reference == nullptr) throw_python_error();
    return Ref::steal(new_reference);
}

// For C API calls that return -1 with an exception set.
inline int check_status(int status) {
    if (status < 0) throw_python_error();
    return status;
}

// A result object the interpreter could not create: the pending error is
// written as unraisable and the call ends as an internal failure naming
// `where` (by default the caller).
[[nodiscard]] Ref check_result(PyObject* new_reference,
                               std::source_location where = std::source_location::current());

}  // namespace kelvane::py
