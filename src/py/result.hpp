#pragma once
// Conversions of the module's values to new Python objects. A result that
// the interpreter cannot create ends the call as an internal failure.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/matrix.hpp"
#include "py/error.hpp"

namespace kelvane::py {

[[nodiscard]] Ref to_python(double value);
[[nodiscard]] Ref to_python_u64(std::uint64_t value);
[[nodiscard]] Ref to_python_i64(std::int64_t value);
[[nodiscard]] Ref to_python_bool(bool value);
[[nodiscard]] Ref to_python_text(std::string_view text);

// A new list of floats.
[[nodiscard]] Ref list_of_doubles(std::span<const double> values);
// A new list of ints.
[[nodiscard]] Ref list_of_u64(std::span<const std::uint64_t> values);
// A new list holding one new list of floats per row.
[[nodiscard]] Ref list_of_rows(const Matrix& matrix);

// A new list from `count` items made by `make(index)`.
template <class Make>
[[nodiscard]] Ref new_list(std::size_t count, Make&& make) {
    Ref list = check_result(PyList_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) {
        Ref item = make(i);
        // PyList_SetItem steals the item even when it fails.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) < 0)
            throw InternalFailure("could not fill a new list");
    }
    return list;
}

// A new tuple of the given items, in order.
[[nodiscard]] Ref new_tuple(std::initializer_list<Ref> items);

}  // namespace kelvane::py
