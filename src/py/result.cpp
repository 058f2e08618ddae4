#include "py/result.hpp"

namespace kelvane::py {

Ref to_python(double value) { return check_result(PyFloat_FromDouble(value)); }
Ref to_python_u64(std::uint64_t value) { return check_result(PyLong_FromUnsignedLongLong(value)); }
Ref to_python_i64(std::int64_t value) { return check_result(PyLong_FromLongLong(value)); }
Ref to_python_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

Ref to_python_text(std::string_view text) {
    return check_result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref list_of_doubles(std::span<const double> values) {
    return new_list(values.size(), [&](std::size_t i) { return to_python(values[i]); });
}

Ref list_of_u64(std::span<const std::uint64_t> values) {
    return new_list(values.size(), [&](std::size_t i) { return to_python_u64(values[i]); });
}

Ref list_of_rows(const Matrix& matrix) {
    return new_list(matrix.rows, [&](std::size_t i) { return list_of_doubles(matrix.row(i)); });
}

Ref new_tuple(std::initializer_list<Ref> items) {
    Ref tuple = check_result(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t index = 0;
    for (const Ref& item : items) {
        if (PyTuple_SetItem(tuple.get(), index++, Ref(item).release()) < 0)
            throw InternalFailure("could not fill a new tuple");
    }
    return tuple;
}

}  // namespace kelvane::py
