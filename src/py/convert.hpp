#pragma once
// Conversions of Python arguments to the module's own values, each raising
// the interpreter's own exception on failure.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/error.hpp"

namespace kelvane::py {

// Inline: the list conversions call these once per number.
[[nodiscard]] inline double to_double(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred() != nullptr) throw_python_error();
    return value;
}
// The interpreter's conversion to a C long (64 bits here), whose
// OverflowError text names that type.
static_assert(sizeof(long) == sizeof(std::int64_t), "ids are converted as a C long");
[[nodiscard]] inline std::int64_t to_i64(PyObject* object) {
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred() != nullptr) throw_python_error();
    return value;
}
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
// The length check of check_fixed_length, given the length.
void check_length(Py_ssize_t length, std::size_t expected);
}  // namespace detail

// An exact list or tuple, read without the sequence protocol. A subclass
// may define its own __len__, __getitem__ or __iter__ and keeps the protocol;
// for these two types the direct reads give the same items and the same
// errors (an index past the end of a list is its own IndexError).
class ExactItems {
public:
    [[nodiscard]] static std::optional<ExactItems> of(PyObject* object) noexcept {
        if (PyList_CheckExact(object)) return ExactItems(object, true);
        if (PyTuple_CheckExact(object)) return ExactItems(object, false);
        return std::nullopt;
    }
    // The current length: a conversion that runs Python code may change a
    // list, so callers read it again after each such conversion.
    [[nodiscard]] Py_ssize_t size() const noexcept {
        return is_list_ ? PyList_Size(sequence_) : PyTuple_Size(sequence_);
    }
    // The item at an index below size(), borrowed.
    [[nodiscard]] PyObject* borrowed(Py_ssize_t index) const noexcept {
        return is_list_ ? PyList_GetItem(sequence_, index) : PyTuple_GetItem(sequence_, index);
    }
    // The item at any index, held as PySequence_GetItem holds it (the
    // conversion of an item may remove it from its list).
    [[nodiscard]] Ref item(Py_ssize_t index) const {
        PyObject* const borrowed_item = borrowed(index);
        if (borrowed_item == nullptr) throw_python_error();
        return Ref::borrow(borrowed_item);
    }

private:
    ExactItems(PyObject* sequence, bool is_list) noexcept : sequence_(sequence), is_list_(is_list) {}
    PyObject* sequence_;
    bool is_list_;
};

// Any sequence but text, iterated in order; `visit` sees each item. Only
// the exact built-in types are read through their storage: a subclass may
// define its own __iter__, which the protocol must call.
template <class Visit>
void for_each_item(PyObject* object, Visit&& visit) {
    if (const std::optional<ExactItems> items = ExactItems::of(object)) {
        // Re-read the length on every step, exactly as a list iterator does:
        // a conversion callback may change the list.
        for (Py_ssize_t i = 0, size = items->size(); i < size; ++i, size = items->size()) {
            const Ref element = items->item(i);
            visit(element.get());
        }
        return;
    }
    detail::refuse_text_as_list(object);
    const Ref iterator = check(PyObject_GetIter(object));
    while (const Ref element = Ref::steal(PyIter_Next(iterator.get()))) visit(element.get());
    if (PyErr_Occurred() != nullptr) throw_python_error();
}

// The number of items to reserve for a sequence: its len(), bounded.
[[nodiscard]] inline std::size_t reservation_for(PyObject* object) {
    return PyUnicode_Check(object) ? 0 : std::min(detail::length_hint(object), detail::max_reserved_items);
}
[[nodiscard]] inline std::size_t reservation_for(const ExactItems& items) {
    return std::min(static_cast<std::size_t>(items.size()), detail::max_reserved_items);
}

// Any sequence but text, iterated; each item converted by `item`.
template <class T, class Item>
[[nodiscard]] std::vector<T> to_list(PyObject* object, Item&& item) {
    std::vector<T> values;
    if (PySequence_Check(object)) values.reserve(reservation_for(object));
    for_each_item(object, [&](PyObject* element) { values.push_back(item(element)); });
    return values;
}

// Any sequence (text included) of exactly N items, read by index (an exact
// list or tuple through its storage).
template <std::size_t N, class T, class Item>
[[nodiscard]] std::array<T, N> to_fixed(PyObject* object, Item&& item) {
    std::array<T, N> values{};
    if (const std::optional<ExactItems> items = ExactItems::of(object)) {
        detail::check_length(items->size(), N);
        for (std::size_t i = 0; i < N; ++i) {
            const Ref element = items->item(static_cast<Py_ssize_t>(i));
            values[i] = item(element.get());
        }
        return values;
    }
    detail::check_fixed_length(object, N);
    for (std::size_t i = 0; i < N; ++i) {
        const Ref element = check(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
        values[i] = item(element.get());
    }
    return values;
}

}  // namespace kelvane::py
