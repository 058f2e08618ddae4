/*
 * Builds new Python objects from the module's C++ values. Each Ref-returning helper passes the
 * interpreter's result through check_result, and lengths go through to_length first, so an
 * oversized count becomes OverflowError before anything is allocated.
 */
#include "py/result.hpp"

#include <string>

#include "core/common/allocation.hpp"
#include "py/interrupt.hpp"

namespace kelvane::py {

Ref to_python(double value) { return check_result(PyFloat_FromDouble(value)); }
Ref to_python_u64(std::uint64_t value) { return check_result(PyLong_FromUnsignedLongLong(value)); }
Ref to_python_i64(std::int64_t value) { return check_result(PyLong_FromLongLong(value)); }
// The bool singletons get a new reference through borrow, so the caller owns one exactly as with
// any other result.
Ref to_python_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Ref to_python_text(std::string_view text) {
    return check_result(PyUnicode_FromStringAndSize(text.data(), text_length(text)));
}

Py_ssize_t to_length(std::size_t count, std::string_view kind) {
    constexpr auto longest = static_cast<std::size_t>(PY_SSIZE_T_MAX);
    if (count > longest) {
        const std::string name(kind);
        raise(PyExc_OverflowError, "cannot make a " + name + " of " + std::to_string(count) + " items: a Python " +
                                       name + " holds at most " + std::to_string(longest));
    }
    return static_cast<Py_ssize_t>(count);
}

Ref allocate_list(std::size_t count) {
    PyObject* const list = PyList_New(to_length(count));
    // Only a MemoryError becomes the allocation failure naming count times sizeof(PyObject*)
    // bytes; any other failure stays set for check_result.
    if (list == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        throw_allocation_failure({count, sizeof(PyObject*)}, "a list of " + std::to_string(count) + " items");
    }
    return check_result(list);
}

Ref list_of_doubles(std::span<const double> values) {
    return new_list(values.size(), [&](std::size_t i) { return to_python(values[i]); });
}

Ref list_of_u64(std::span<const std::uint64_t> values) {
    return new_list(values.size(), [&](std::size_t i) { return to_python_u64(values[i]); });
}

Ref list_of_rows(const Matrix& matrix) {
    // A large matrix takes seconds to become Python floats: Ctrl-C may end it.
    const InterruptCheck interrupt = signal_check();
    // Each row counts as its cols floats plus one for its own list, so a matrix of many empty or
    // short rows still advances the pacer.
    InterruptPacer pacer(interrupt, std::uint64_t{1} << 20);
    return new_list(matrix.rows, [&](std::size_t i) {
        pacer.advance(matrix.cols + 1);
        return list_of_doubles(matrix.row(i));
    });
}

Ref new_tuple(std::initializer_list<Ref> items) {
    Ref tuple = check_result(PyTuple_New(to_length(items.size(), "tuple")));
    Py_ssize_t index = 0;
    for (const Ref& item : items) {
        // Ref(item) copies the caller's reference, so release hands PyTuple_SetItem a new one to
        // steal while the initializer list keeps its own.
        if (PyTuple_SetItem(tuple.get(), index++, Ref(item).release()) < 0)
            throw_broken_invariant("could not fill a new tuple");
    }
    return tuple;
}

}  // namespace kelvane::py
