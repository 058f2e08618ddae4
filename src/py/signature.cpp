/*
 * Binds a call's arguments into one slot per parameter and raises TypeError worded as the
 * interpreter words it. Both entry points fill positional slots first, then keywords, and only
 * then check the required slots, so a keyword repeating a positional argument is reported as a
 * duplicate before anything is reported missing.
 */
#include "py/signature.hpp"

#include <optional>
#include <vector>

namespace kelvane::py {
namespace {

// The verb agrees with the count: " was given" for 1, " were given" for 0 or 2.
std::string plural_counts(std::size_t given) { return given == 1 ? " was given" : " were given"; }

[[noreturn]] void raise_too_many_positional(const Signature& signature, std::size_t given) {
    const std::size_t total = signature.parameters.size();
    std::string message = signature.label() + " takes ";
    // With 2 of 3 parameters required and 4 given: "f() takes from 2 to 3 positional arguments but
    // 4 were given"; with all 3 required it says "takes 3".
    if (signature.required == total) {
        message += std::to_string(total);
    } else {
        message += "from " + std::to_string(signature.required) + " to " + std::to_string(total);
    }
    message += " positional arguments but " + std::to_string(given) + plural_counts(given);
    raise_type_error(message);
}

// A name that is not valid UTF-8 (a lone surrogate) matches no parameter.
std::optional<std::size_t> parameter_index(const Signature& signature, PyObject* name) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    // Clearing the encoding error lets the caller report an unexpected keyword instead of a
    // UnicodeEncodeError.
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        if (signature.parameters[i] == text) return i;
    }
    return std::nullopt;
}

void bind_keyword(const Signature& signature, std::span<PyObject*> slots, PyObject* name, PyObject* value) {
    const std::optional<std::size_t> index = parameter_index(signature, name);
    // %U formats the caller's own name object, so even an unencodable name
    // shows in the message.
    if (!index) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", signature.label().c_str(),
                     name);
        throw_python_error();
    }
    // A set slot was filled by a positional argument or by an earlier keyword.
    if (slots[*index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%U'", signature.label().c_str(),
                     name);
        throw_python_error();
    }
    slots[*index] = value;
}

std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names join with " and "; three or more use commas with ", and " before the last, as
        // in 'a', 'b', and 'c'.
        if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        list += '\'';
        list += names[i];
        list += '\'';
    }
    return list;
}

void check_required(const Signature& signature, std::span<PyObject* const> slots) {
    std::vector<std::string_view> missing;
    // Only the first `required` slots are checked; optional slots left NULL stay not given.
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] == nullptr) missing.push_back(signature.parameters[i]);
    }
    if (missing.empty()) return;
    raise_type_error(signature.label() + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": " + quoted_list(missing));
}

void bind_positional(const Signature& signature, std::span<PyObject*> slots, PyObject* const* args,
                     std::size_t count) {
    // Raises before any slot is written, so no slot past the parameter count is touched.
    if (count > signature.parameters.size()) raise_too_many_positional(signature, count);
    for (std::size_t i = 0; i < count; ++i) slots[i] = args[i];
}

}  // namespace

std::string Signature::label() const {
    std::string text;
    if (!owner.empty()) {
        text += owner;
        text += '.';
    }
    text += function;
    text += "()";
    return text;
}

void bind_vector(const Signature& signature, std::span<PyObject*> slots, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames) {
    bind_positional(signature, slots, args, static_cast<std::size_t>(nargs));
    // Keyword values follow the positional ones in args, so keyword k's value is args[nargs + k].
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        bind_keyword(signature, slots, PyTuple_GetItem(kwnames, k), args[nargs + k]);
    }
    check_required(signature, slots);
}

void bind_tuple(const Signature& signature, std::span<PyObject*> slots, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t count = PyTuple_Size(args);
    // Checked before copying, for the same reason as in bind_positional.
    if (static_cast<std::size_t>(count) > signature.parameters.size())
        raise_too_many_positional(signature, static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) slots[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &position, &name, &value)) bind_keyword(signature, slots, name, value);
    }
    check_required(signature, slots);
}

}  // namespace kelvane::py
