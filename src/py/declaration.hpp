#pragma once
// One declaration per bound function: its name, its parameters (each name
// written once, with its conversion and its default), its prose and its
// body. Binding, the conversion of each parameter in order with the note
// that names it, the defaults, the text signature, the docstring and the
// registration record all come from it.
//
// How to bind a module function:
//
//     Ref iou_py(const boxes::Box& a, const boxes::Box& b, const std::string& format_text) { ... }
//
//     constexpr auto iou = py::function<&iou_py>(
//         "iou", "Intersection-over-union of two boxes.\n\n...",
//         py::arg("box_a", to_box<4>), py::arg("box_b", to_box<4>),
//         py::arg("box_format", py::to_text, "xyxy"));
//
// The body receives the converted values in declaration order (a default is
// used unconverted when the argument is absent) and returns the result. The
// docstring becomes `iou(box_a, box_b, box_format="xyxy")\n--\n\n` and the
// prose. List the declaration in the binding file's table of entries,
//
//     constexpr py::Entry table[] = {py::entry<iou>(), py::entry<iou_matrix>()};
//     py::Entries iou_entries() { return table; }
//
// declare that table once in bind/registry.hpp, and give the function's name
// its place in the registration order in module.cpp (`named("iou")`).
//
// Methods take the instance first (`py::method<&body>("Accumulator",
// "update", prose, args...)`, text signature `update($self, ...)`), static
// methods the class (`py::static_method`), and `py::method_table<update,
// compute>()` is a class's method table. A method that must act between
// binding and conversion (hold a borrow flag) names a `Prepare` function:
// `py::method<&body, &prepare>(...)` calls `prepare(self)` once the
// arguments are bound, keeps its result alive for the call and hands it to
// the body after the instance. A constructor takes the type
// (`py::constructor<&body>("Mask", class prose, args...)`, bound from
// tp_new's tuple and dict); the class traits say `constructor =
// &py::Binding<ctor>::construct` and take `py::Binding<ctor>::doc()`
// (`Mask(size, counts)\n--\n\n` and the prose) as the class doc.
//
// Class traits derive from py::ClassDefaults and say only what they have;
// getters use py::property, reprs py::repr_of (py/repr_fields.hpp).
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/signature.hpp"

namespace kelvane::py {

// --- parameters --------------------------------------------------------------

struct NoDefault {};

// A parameter: its name, the conversion of its argument, and the value of
// the module's own type used when the argument is absent.
template <class Convert, class Default = NoDefault>
struct Arg {
    std::string_view name;
    Convert convert;
    Default fallback;

    using Value = std::remove_cvref_t<std::invoke_result_t<const Convert&, PyObject*>>;
    static constexpr bool required = std::is_same_v<Default, NoDefault>;

    // The converted argument; a conversion error gets the note naming it.
    [[nodiscard]] Value from(PyObject* slot) const {
        if constexpr (!required) {
            if (slot == nullptr) return Value(fallback);
        }
        return converting(name, [&] { return std::invoke(convert, slot); });
    }
};

template <class Convert>
[[nodiscard]] constexpr Arg<Convert> arg(std::string_view name, Convert convert) {
    return {name, convert, {}};
}

template <class Convert, class Default>
[[nodiscard]] constexpr Arg<Convert, Default> arg(std::string_view name, Convert convert, Default fallback) {
    return {name, convert, fallback};
}

// The object itself, for arguments the computation reads later (masks).
[[nodiscard]] inline PyObject* as_object(PyObject* object) noexcept { return object; }

namespace detail {

// A default as a text signature shows it (Python syntax).
[[nodiscard]] inline std::string default_text(double value) {
    std::array<char, 64> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return std::string(digits.data(), written.ptr);
}
[[nodiscard]] inline std::string default_text(std::string_view text) {
    std::string quoted(1, '"');
    return quoted.append(text).append(1, '"');
}
// Only a bool itself: a pointer would convert to bool before string_view.
template <std::same_as<bool> Flag>
[[nodiscard]] std::string default_text(Flag value) {
    return value ? "True" : "False";
}
// An optional parameter absent by default.
[[nodiscard]] inline std::string default_text(std::nullopt_t /*none*/) { return "None"; }

template <class Param>
void append_parameter(std::string& text, const Param& param) {
    if (text.back() != '(') text += ", ";
    text += param.name;
    if constexpr (!Param::required) text.append("=").append(default_text(param.fallback));
}

}  // namespace detail

// --- declarations ------------------------------------------------------------

enum class Kind { Function, Method, StaticMethod, Constructor };

// No preparation between binding and conversion.
inline constexpr std::nullptr_t no_prepare = nullptr;

template <Kind K, auto Body, auto Prepare, class... Params>
struct Declaration {
    static constexpr Kind kind = K;
    static constexpr auto body = Body;
    static constexpr auto prepare = Prepare;
    const char* owner;  // the class of a method or constructor, "" for a module function
    const char* name;   // "iou", "update", "__new__"
    const char* prose;  // the docstring after the text signature
    std::tuple<Params...> params;
};

template <auto Body, class... Params>
[[nodiscard]] constexpr auto function(const char* name, const char* prose, Params... params) {
    return Declaration<Kind::Function, Body, no_prepare, Params...>{"", name, prose, {params...}};
}

template <auto Body, auto Prepare = no_prepare, class... Params>
[[nodiscard]] constexpr auto method(const char* owner, const char* name, const char* prose, Params... params) {
    return Declaration<Kind::Method, Body, Prepare, Params...>{owner, name, prose, {params...}};
}

template <auto Body, class... Params>
[[nodiscard]] constexpr auto static_method(const char* owner, const char* name, const char* prose,
                                           Params... params) {
    return Declaration<Kind::StaticMethod, Body, no_prepare, Params...>{owner, name, prose, {params...}};
}

// `prose` is the class's own docstring, which the constructor's doc() begins
// with the constructor's text signature.
template <auto Body, class... Params>
[[nodiscard]] constexpr auto constructor(const char* owner, const char* prose, Params... params) {
    return Declaration<Kind::Constructor, Body, no_prepare, Params...>{owner, "__new__", prose, {params...}};
}

// --- what a declaration gives -------------------------------------------------

template <const auto& Decl>
class Binding {
    using Declared = std::remove_cvref_t<decltype(Decl)>;
    static constexpr auto Body = Declared::body;
    static constexpr auto Prepare = Declared::prepare;
    static constexpr std::size_t count = std::tuple_size_v<decltype(Decl.params)>;

    template <std::size_t... I>
    static constexpr std::array<std::string_view, count> names_of(std::index_sequence<I...>) {
        return {std::get<I>(Decl.params).name...};
    }
    template <std::size_t... I>
    static constexpr std::size_t required_of(std::index_sequence<I...>) {
        std::size_t leading = 0;
        bool still_required = true;
        ((still_required = still_required && std::tuple_element_t<I, decltype(Decl.params)>::required,
          leading += still_required ? 1 : 0),
         ...);
        return leading;
    }

    static constexpr auto indices = std::make_index_sequence<count>{};
    static constexpr std::array<std::string_view, count> names = names_of(indices);

    // Every parameter in declaration order: a braced list is evaluated left
    // to right, so the first failing conversion ends the call.
    template <std::size_t... I>
    static auto convert_all(const Slots<count>& slots, std::index_sequence<I...>) {
        using Values = std::tuple<typename std::tuple_element_t<I, decltype(Decl.params)>::Value...>;
        return Values{std::get<I>(Decl.params).from(slots[I])...};
    }

    template <class... Leading>
    static Ref call(const Slots<count>& slots, Leading&&... leading) {
        auto values = convert_all(slots, indices);
        return std::apply([&](auto&... value) { return Body(std::forward<Leading>(leading)..., std::move(value)...); },
                          values);
    }

    static Ref bound_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        Slots<count> slots{};
        bind_vector(signature, slots, args, nargs, kwnames);
        if constexpr (Declared::kind == Kind::Method || Declared::kind == Kind::StaticMethod) {
            if constexpr (!std::is_same_v<std::remove_cv_t<decltype(Prepare)>, std::nullptr_t>) {
                auto prepared = Prepare(self);
                return call(slots, self, prepared);
            } else {
                return call(slots, self);
            }
        } else {
            return call(slots);
        }
    }

public:
    static constexpr Signature signature{Decl.name, Decl.owner, names, required_of(indices)};

    // "iou(box_a, box_b, box_format=\"xyxy\")", "update($self, ...)".
    [[nodiscard]] static std::string text_signature() {
        std::string text(Declared::kind == Kind::Constructor ? Decl.owner : Decl.name);
        text += '(';
        if constexpr (Declared::kind == Kind::Method) text += "$self";
        std::apply([&](const auto&... param) { (detail::append_parameter(text, param), ...); }, Decl.params);
        return text + ")";
    }

    // The text signature, the separator the interpreter looks for, the prose.
    [[nodiscard]] static const char* doc() {
        static const std::string text = text_signature().append("\n--\n\n").append(Decl.prose);
        return text.c_str();
    }

    static PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        return guarded([&] { return bound_call(self, args, nargs, kwnames); });
    }

    static PyObject* no_args_entry(PyObject* self, PyObject* /*unused*/) noexcept {
        return guarded([&] {
            if constexpr (Declared::kind == Kind::Method) {
                return Body(self);
            } else {
                return Body();
            }
        });
    }

    // tp_new: the type, a tuple and an optional dict.
    static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
        return guarded([&] {
            Slots<count> slots{};
            bind_tuple(signature, slots, args, kwargs);
            return call(slots, type);
        });
    }

    // The record a function object or a class's method table points at.
    [[nodiscard]] static PyMethodDef& record() {
        static PyMethodDef made = [] {
            const int statics = Declared::kind == Kind::StaticMethod ? METH_STATIC : 0;
            if constexpr (count == 0) {
                return PyMethodDef{Decl.name, &no_args_entry, METH_NOARGS | statics, doc()};
            } else {
                return PyMethodDef{Decl.name,
                                   reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry)),
                                   METH_FASTCALL | METH_KEYWORDS | statics, doc()};
            }
        }();
        return made;
    }
};

// --- the table of a binding file ----------------------------------------------

// What the exec step registers under `name`: a module function or a class.
struct Entry {
    const char* name;
    PyMethodDef& (*function)() = nullptr;
    PyTypeObject* (*class_object)() = nullptr;
};

// A binding file's table, in static storage: the registration records of
// its functions and its classes.
using Entries = std::span<const Entry>;

template <const auto& Decl>
[[nodiscard]] constexpr Entry entry() {
    static_assert(std::remove_cvref_t<decltype(Decl)>::kind == Kind::Function, "only module functions are entries");
    return {Decl.name, &Binding<Decl>::record, nullptr};
}

template <class Class>
[[nodiscard]] constexpr Entry class_entry() {
    return {Class::short_name(), nullptr, &Class::type};
}

// The methods of a class, NULL-terminated as the type slot wants them.
template <const auto&... Decls>
[[nodiscard]] PyMethodDef* method_table() {
    static PyMethodDef table[] = {Binding<Decls>::record()..., {nullptr, nullptr, 0, nullptr}};
    return table;
}

}  // namespace kelvane::py
