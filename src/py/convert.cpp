/*
 * Implements the out-of-line conversions declared in convert.hpp: unsigned integers, bools, text,
 * type names for error messages, and the length checks behind the list and fixed-size conversions.
 * Each failure becomes a Python exception. Either the pending interpreter error is thrown through
 * throw_python_error, or a new one is raised whose text matches the interpreter's own wording. The
 * probing helpers (is_numpy_bool, is_negative, type_name) clear any error they cause, so nothing
 * unexpected is left pending for the caller.
 */
#include "py/convert.hpp"

#include <algorithm>

#include "py/once.hpp"
#include "py/pending_error.hpp"

namespace kelvane::py {
namespace {

// PyUnicode_AsUTF8AndSize supplies the byte count, so embedded NUL characters survive in the copy.
// A failed encoding throws the pending error.
std::string utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) throw_python_error();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// A NumPy bool scalar: its type reports module "numpy" and name "bool_"
// (NumPy 1) or "bool" (NumPy 2).
bool is_numpy_bool(PyObject* object) {
    // Both attributes are read from the type, not the instance. A failed lookup or a non-str value
    // means "not a NumPy bool", and its error is cleared so none stays pending.
    PyObject* const type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    const Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    const Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
    if (!module || !name || !PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
           (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
            PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

// __bool__ is looked up on the type and called with the object as its argument, as the interpreter
// finds special methods. A result other than exactly True or False is refused as a type mismatch.
bool numpy_bool_value(PyObject* object) {
    PyObject* const type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    const Ref method = Ref::steal(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
        PyErr_Clear();
        const Ref type_text = check(PyObject_Str(type));
        raise_type_error("object of type '" + utf8_of(type_text.get()) + "' does not define a '__bool__' conversion");
    }
    const Ref result = check(PyObject_CallFunctionObjArgs(method.get(), object, nullptr));
    if (result.get() == Py_True) return true;
    if (result.get() == Py_False) return false;
    raise_type_mismatch(result.get(), "bool");
}

// Called with an OverflowError set, which it leaves as it was.
bool is_negative(PyObject* integer) noexcept {
    // The OverflowError is set aside while comparing with zero. Any error from that comparison is
    // cleared so restore brings back only the original. A failed comparison (-1) counts as not
    // negative.
    PendingError overflow = PendingError::fetch();
    const Ref zero = Ref::steal(PyLong_FromLong(0));
    const int below = zero ? PyObject_RichCompareBool(integer, zero.get(), Py_LT) : -1;
    PyErr_Clear();
    overflow.restore();
    return below == 1;
}

}  // namespace

// The same text PyLong_AsLong gives on overflow, so to_u64 and to_i64 report a too-large value
// alike.
constexpr std::string_view too_large_for_64_bits = "Python int too large to convert to C long";

std::uint64_t to_u64(PyObject* object) {
    // A non-int goes through __index__, so a float raises PyNumber_Index's own TypeError.
    const Ref integer = PyLong_Check(object) ? Ref::borrow(object) : check(PyNumber_Index(object));
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    // -1 is also the valid result 2**64-1, so only a pending error marks failure.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        // A negative value keeps the interpreter's own text; a value too
        // large says what every other 64-bit conversion says.
        if (PyErr_ExceptionMatches(PyExc_OverflowError) && !is_negative(integer.get())) {
            PyErr_Clear();
            raise(PyExc_OverflowError, too_large_for_64_bits);
        }
        // Every other error propagates unchanged. For example, -1 keeps the interpreter's
        // negative-value OverflowError, while 2**64 gets the text above.
        throw_python_error();
    }
    return value;
}

std::uint32_t to_u32(PyObject* object) {
    // Goes through the signed 64-bit path: -1 passes to_i64 and fails the range check, while 2**63
    // already fails inside to_i64 with the C long text.
    const std::int64_t value = to_i64(object);
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX))
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint32_t>(value);
}

bool to_bool(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    // Exact True and False come first. An int such as 1 is refused, even though it is truthy.
    if (is_numpy_bool(object)) return numpy_bool_value(object);
    raise_type_mismatch(object, "bool");
}

std::string to_text(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_type_mismatch(object, "str");
    return utf8_of(object);
}

std::string repr_text(const Ref& object) {
    const Ref text = check(PyObject_Repr(object.get()));
    return to_text(text.get());
}

// A missing or non-str __qualname__, or a failed encoding, clears the error and yields a
// placeholder, so a mismatch message can always be built.
std::string type_name(PyObject* object) {
    const Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    if (name && PyUnicode_Check(name.get())) {
        Py_ssize_t size = 0;
        if (const char* const utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size))
            return std::string(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    return "<failed to extract type name>";
}

// Example: 3 with "str" gives "'int' object is not an instance of 'str'", and None gives "'None'
// is not an instance of 'str'".
std::string type_mismatch_text(PyObject* object, std::string_view expected) {
    std::string text;
    if (object == Py_None) {
        text = "'None' is";
    } else {
        text.append("'").append(type_name(object)).append("' object is");
    }
    return text.append(" not an instance of '").append(expected).append("'");
}

void raise_type_mismatch(PyObject* object, std::string_view expected) {
    raise_type_error(type_mismatch_text(object, expected));
}

// Held by a ProcessOnce. A failed import or attribute read is cleared and turned into a
// BrokenInvariant rather than left as a Python error.
const std::string& sequence_type_name() {
    static ProcessOnce<std::string> name;
    return name.get([] {
        try {
            const Ref module = check(PyImport_ImportModule("collections.abc"));
            const Ref sequence = check(PyObject_GetAttrString(module.get(), "Sequence"));
            const Ref qualname = check(PyObject_GetAttrString(sequence.get(), "__qualname__"));
            if (!PyUnicode_Check(qualname.get())) throw_broken_invariant("collections.abc.Sequence has no text name");
            return utf8_of(qualname.get());
        } catch (const PythonError&) {
            PyErr_Clear();
            throw_broken_invariant("could not import collections.abc to name the Sequence type");
        }
    });
}

void add_note(std::string_view note) noexcept {
    // The error is fetched first so the lookup and call run with none pending. Their own failures
    // are cleared, then the original error is restored, with or without the note.
    PendingError error = PendingError::fetch();
    if (PyObject* const value = error.value()) {
        const Ref method = Ref::steal(PyObject_GetAttrString(value, "add_note"));
        const Ref text = Ref::steal(PyUnicode_FromStringAndSize(note.data(), text_length(note)));
        if (method && text) {
            const Ref ignored = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), text.get(), nullptr));
        }
        // No notes before 3.11, or add_note failed: raise without the note.
        PyErr_Clear();
    }
    error.restore();
}

namespace detail {

void refuse_text_as_list(PyObject* object) {
    // A str is a sequence of one-character strs, so "abc" is refused here rather than taken as
    // three items.
    if (PyUnicode_Check(object)) raise_type_error("a str cannot be taken as a list of values");
    if (!PySequence_Check(object)) raise_type_mismatch(object, sequence_type_name());
}

std::size_t length_hint(PyObject* object) {
    const Py_ssize_t length = PySequence_Size(object);
    if (length >= 0) return static_cast<std::size_t>(length);
    // For example, a __len__ raising ValueError gives 0, and iteration then decides what the
    // object holds.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();
    PyErr_Clear();
    return 0;
}

void check_fixed_length(PyObject* object, std::size_t expected) {
    if (!PySequence_Check(object)) raise_type_mismatch(object, sequence_type_name());
    const Py_ssize_t length = PySequence_Size(object);
    // Unlike length_hint, a failing len() is an error here, because the length must be exact.
    if (length < 0) throw_python_error();
    check_length(length, expected);
}

void check_length(Py_ssize_t length, std::size_t expected) {
    // For example, length 2 with expected 4 raises "expected a sequence of length 4 (got 2)".
    if (static_cast<std::size_t>(length) != expected)
        raise_value_error("expected a sequence of length " + std::to_string(expected) + " (got " +
                          std::to_string(length) + ")");
}

}  // namespace detail
}  // namespace kelvane::py
