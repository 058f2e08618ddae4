#pragma once
// The one common entry of every function, method, getter, constructor and
// repr: C++ exceptions must never cross into the interpreter, so each entry
// point runs its body here and maps what escapes to a Python exception.
#include <new>
#include <utility>

#include "core/common/error.hpp"
#include "py/error.hpp"
#include "py/internal_failure.hpp"

namespace kelvane::py {

// The one translator of the computations' failures to Python exceptions.
inline void raise_core_error(const Error& error) noexcept {
    PyObject* type = nullptr;
    switch (error.kind()) {
    case ErrorKind::InvalidValue: type = PyExc_ValueError; break;
    case ErrorKind::Overflow: type = PyExc_OverflowError; break;
    case ErrorKind::OutOfMemory: type = PyExc_MemoryError; break;
    case ErrorKind::BrokenInvariant:
        raise_internal_failure(error);
        return;
    }
    try {
        raise(type, error.message());
    } catch (const PythonError&) {
        // Set: the exception itself, or the failure to build its message.
    }
}

// `body` returns a Ref (the result) or throws. Returns a new reference or
// NULL with an exception set.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)().release();
    } catch (const PythonError&) {
        // Nothing but the entry itself knows where such a throw came from.
        if (PyErr_Occurred() == nullptr)
            raise_internal_failure(Error(ErrorKind::BrokenInvariant, "error reported without an exception"));
    } catch (const Error& error) {
        raise_core_error(error);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& other) {
        // A foreign exception carries no source location: the report can
        // only name this entry.
        raise_internal_failure(Error(ErrorKind::BrokenInvariant, other.what()));
    } catch (...) {
        raise_internal_failure(Error(ErrorKind::BrokenInvariant, "unknown C++ exception"));
    }
    return nullptr;
}

// The same for slots that report failure as -1 (the exec step).
template <class Body>
int guarded_status(Body&& body) noexcept {
    PyObject* const marker = guarded([&] {
        std::forward<Body>(body)();
        return Ref::borrow(Py_None);
    });
    if (marker == nullptr) return -1;
    Py_DECREF(marker);
    return 0;
}

}  // namespace kelvane::py
