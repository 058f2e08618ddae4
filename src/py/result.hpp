#pragma once
// Conversions of the module's values to new Python objects.
//
// Lengths: every size_t that becomes a Python length goes through
// `to_length`, so a result longer than a Python sequence can be raises
// OverflowError, and a list whose storage cannot be had raises MemoryError
// naming the bytes (`allocate_list`), never a SystemError or the internal
// failure. Any other result object that the interpreter cannot create (a
// float, an int) ends the call as an internal failure (check_result).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// `count` as a Python length. Above PY_SSIZE_T_MAX: OverflowError
// "cannot make a {kind} of {count} items: a Python {kind} holds at most {max}".
[[nodiscard]] Py_ssize_t to_length(std::size_t count, std::string_view kind = "list");

// A new list of `count` empty slots, to be filled with PyList_SetItem. Too
// long: the OverflowError of to_length; no memory for the slots: MemoryError
// "could not allocate {bytes} bytes for a list of {count} items".
[[nodiscard]] Ref allocate_list(std::size_t count);

// A new list from `count` items made by `make(index)`, with the errors of
// allocate_list and those of `make`.
template <class Make>
[[nodiscard]] Ref new_list(std::size_t count, Make&& make) {
    Ref list = allocate_list(count);
    for (std::size_t i = 0; i < count; ++i) {
        Ref item = make(i);
        // i < count, which to_length accepted. PyList_SetItem steals the
        // item even when it fails.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) < 0)
            throw_broken_invariant("could not fill a new list");
    }
    return list;
}

// A new list of floats.
[[nodiscard]] Ref list_of_doubles(std::span<const double> values);
// A new list of ints.
[[nodiscard]] Ref list_of_u64(std::span<const std::uint64_t> values);
// A new list holding one new list of floats per row; a pending signal
// (Ctrl-C) ends a long conversion with its exception.
[[nodiscard]] Ref list_of_rows(const Matrix& matrix);

// A new tuple of the given items, in order.
[[nodiscard]] Ref new_tuple(std::initializer_list<Ref> items);

}  // namespace kelvane::py
