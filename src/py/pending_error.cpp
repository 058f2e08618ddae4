/*
 * Moves the interpreter's current exception into an owned PendingError and back, and formats
 * exceptions as "Type: message". restore hands all three references back to the interpreter and
 * leaves the object holding nothing, so describe then gives "unknown error".
 */
#include "py/pending_error.hpp"

#include "py/convert.hpp"

namespace kelvane::py {
namespace {

std::string text_of(PyObject* object) {
    const Ref text = Ref::steal(PyObject_Str(object));
    if (text) {
        Py_ssize_t size = 0;
        if (const char* const utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size))
            return std::string(utf8, static_cast<std::size_t>(size));
    }
    // Reached when str() raised or its text could not be encoded as UTF-8; that error is cleared
    // so the placeholder is returned with no exception of its own left set.
    PyErr_Clear();
    return "<exception str() failed>";
}

}  // namespace

PendingError PendingError::fetch() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PendingError error;
    error.type_ = Ref::steal(type);
    error.value_ = Ref::steal(value);
    error.traceback_ = Ref::steal(traceback);
    return error;
}

void PendingError::restore() noexcept { PyErr_Restore(type_.release(), value_.release(), traceback_.release()); }

void PendingError::raise() {
    restore();
    throw PythonError{};
}

std::string PendingError::describe() const {
    return value_ ? describe_exception(value_.get()) : "unknown error";
}

std::string describe_exception(PyObject* exception) { return type_name(exception) + ": " + text_of(exception); }

}  // namespace kelvane::py
