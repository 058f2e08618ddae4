#pragma once
// Conversions of Python arguments to the module's own values, each raising
// the interpreter's own exception on failure.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/error.hpp"

namespace kelvane::py {

[[nodiscard]] double to_double(PyObject* object);
[[nodiscard]] std::int64_t to_i64(PyObject* object);
[[nodiscard]] std::uint64_t to_u64(PyObject* object);
[[nodiscard]] std::uint32_t to_u32(PyObject* object);
// True or False, or a NumPy bool scalar; 1 and 0 are refused.
[[nodiscard]] bool to_bool(PyObject* object);
[[nodiscard]] std::string to_text(PyObject* object);
// repr() of an object, as UTF-8 (the reprs that embed other objects' reprs).
[[nodiscard]] std::string repr_text(const Ref& object);

// `__qualname__` of the object's type, or a placeholder when unreadable.
[[nodiscard]] std::string type_name(PyObject* object);
// "'{}' object is not an instance of '{}'" ("'None' is not ..." for None).
[[nodiscard]] std::string type_mismatch_text(PyObject* object, std::string_view expected);
// TypeError with that text.
[[noreturn]] void raise_type_mismatch(PyObject* object, std::string_view expected);
// The qualified name of collections.abc.Sequence, as the mismatch names it.
[[nodiscard]] const std::string& sequence_type_name();

// Runs `convert`; a Python error it raises gets the note
// "while processing '{parameter}'" (where the interpreter has notes).
void add_note(std::string_view note) noexcept;
template <class Convert>
[[nodiscard]] auto converting(std::string_view parameter, Convert&& convert) -> decltype(convert()) {
    try {
        return std::forward<Convert>(convert)();
    } catch (const PythonError&) {
        add_note("while processing '" + std::string(parameter) + "'");
        throw;
    }
}

namespace detail {
// A sequence's len() is only a hint: a lying __len__ must not make us
// reserve unbounded memory.
constexpr std::size_t max_reserved_items = 1U << 16;

void refuse_text_as_list(PyObject* object);
// len() of a sequence, 0 when len() fails; a KeyboardInterrupt, SystemExit
// or other exception outside Exception is no reason to go on, and propagates.
[[nodiscard]] std::size_t length_hint(PyObject* object);
void check_fixed_length(PyObject* object, std::size_t expected);
}  // namespace detail

// Any sequence but text, iterated in order; `visit` sees each item.
template <class Visit>
void for_each_item(PyObject* object, Visit&& visit) {
    detail::refuse_text_as_list(object);
    // Only the exact built-in types are read through their storage: a
    // subclass may define its own __iter__, which the protocol must call.
    if (PyList_CheckExact(object)) {
        // Re-read the length on every step, exactly as a list iterator does:
        // a conversion callback may change the list.
        for (Py_ssize_t i = 0; i < PyList_Size(object); ++i) {
            const Ref element = Ref::borrow(PyList_GetItem(object, i));
            visit(element.get());
        }
        return;
    }
    if (PyTuple_CheckExact(object)) {
        const Py_ssize_t size = PyTuple_Size(object);
        for (Py_ssize_t i = 0; i < size; ++i) {
            const Ref element = Ref::borrow(PyTuple_GetItem(object, i));
            visit(element.get());
        }
        return;
    }
    const Ref iterator = check(PyObject_GetIter(object));
    while (const Ref element = Ref::steal(PyIter_Next(iterator.get()))) visit(element.get());
    if (PyErr_Occurred() != nullptr) throw_python_error();
}

// The number of items to reserve for a sequence: its len(), bounded.
[[nodiscard]] inline std::size_t reservation_for(PyObject* object) {
    return PyUnicode_Check(object) ? 0 : std::min(detail::length_hint(object), detail::max_reserved_items);
}

// Any sequence but text, iterated; each item converted by `item`.
template <class T, class Item>
[[nodiscard]] std::vector<T> to_list(PyObject* object, Item&& item) {
    std::vector<T> values;
    if (PySequence_Check(object)) values.reserve(reservation_for(object));
    for_each_item(object, [&](PyObject* element) { values.push_back(item(element)); });
    return values;
}

// Any sequence (text included) of exactly N items, read by index.
template <std::size_t N, class T, class Item>
[[nodiscard]] std::array<T, N> to_fixed(PyObject* object, Item&& item) {
    detail::check_fixed_length(object, N);
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        const Ref element = check(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
        values[i] = item(element.get());
    }
    return values;
}

}  // namespace kelvane::py
