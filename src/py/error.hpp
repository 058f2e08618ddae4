#pragma once
// How failures travel through the binding layer.
//
// C++ code below an entry point never returns error codes: it throws.
//  - PythonError: a Python exception is already set (by the C API or by us);
//    the entry point returns NULL and the interpreter raises it.
//  - InternalFailure: one of the module's own invariants broke; the entry
//    point reports it and raises the internal-failure exception.
//  - std::bad_alloc: the module's own storage could not grow; MemoryError.
#include <source_location>
#include <string>
#include <string_view>

#include "py/ref.hpp"

namespace kelvane::py {

struct PythonError {};

class InternalFailure {
public:
    explicit InternalFailure(std::string message,
                             std::source_location where = std::source_location::current())
        : message_(std::move(message)), where_(where) {}
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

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
// written as unraisable and the call ends as an internal failure.
[[nodiscard]] Ref check_result(PyObject* new_reference,
                               std::source_location where = std::source_location::current());

}  // namespace kelvane::py
