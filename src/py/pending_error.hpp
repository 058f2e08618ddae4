#pragma once
// The current Python exception, taken out of the interpreter and owned, so
// that code can look at it (or run Python code) before raising it again.
#include <string>

#include "py/error.hpp"

namespace kelvane::py {

class PendingError {
public:
    // Fetches and normalises the current exception: on 3.10 and 3.11 a value
    // set by PyErr_SetString may still be a bare str, and whatever is done to
    // a temporary made from it later (a note) would be lost.
    [[nodiscard]] static PendingError fetch() noexcept;

    // Sets it as the current exception again.
    void restore() noexcept;
    // Sets it again and throws PythonError.
    [[noreturn]] void raise();

    [[nodiscard]] PyObject* value() const noexcept { return value_.get(); }
    [[nodiscard]] bool matches(PyObject* type) const noexcept {
        return type_ && PyErr_GivenExceptionMatches(type_.get(), type) != 0;
    }
    // "Type: message", the type by its qualified name.
    [[nodiscard]] std::string describe() const;

private:
    Ref type_;
    Ref value_;
    Ref traceback_;
};

// "Type: message" of an exception instance.
[[nodiscard]] std::string describe_exception(PyObject* exception);

}  // namespace kelvane::py
