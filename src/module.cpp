// The module `_kelvane`: its definition, the exec step that registers every
// function and class in a fixed order, and the one exported init function.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bind/registry.hpp"
#include "py/at_import.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"

namespace kelvane {
namespace {

using py::Ref;

// The class objects are made once per process and shared by every module
// object, so they must never be handed to a second interpreter.
void refuse_second_interpreter() {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    static const std::int64_t first = current;
    if (current != first) {
        PyErr_SetString(PyExc_ImportError,
                        "kelvane._kelvane can be imported in only one interpreter per process; "
                        "it was already imported in another (sub-)interpreter");
        py::throw_python_error();
    }
}

Ref all_list(PyObject* module) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::throw_python_error();
        PyErr_Clear();
        all = py::check(PyList_New(0));
        py::check_status(PyObject_SetAttrString(module, "__all__", all.get()));
    }
    if (!PyList_Check(all.get())) py::raise_type_mismatch(all.get(), "list");
    return all;
}

// Lists `name` in __all__ and sets it as an attribute of the module.
void add_name(PyObject* module, PyObject* name, PyObject* value) {
    const Ref all = all_list(module);
    if (PyList_Append(all.get(), name) < 0) {
        PyErr_Clear();
        throw_broken_invariant("could not append __name__ to __all__");
    }
    py::check_status(PyObject_SetAttr(module, name, value));
}

void add_function(PyObject* module, PyMethodDef& record) {
    const Ref module_name = py::check(PyModule_GetNameObject(module));
    const Ref function = py::check(PyCFunction_NewEx(&record, module, module_name.get()));
    const Ref name = py::check(PyObject_GetAttrString(function.get(), "__name__"));
    if (!PyUnicode_Check(name.get())) py::raise_type_mismatch(name.get(), "str");
    add_name(module, name.get(), function.get());
}

void add_class(PyObject* module, PyTypeObject* class_object) {
    PyObject* const as_object = reinterpret_cast<PyObject*>(class_object);
    const Ref name = py::check(PyObject_GetAttrString(as_object, "__name__"));
    add_name(module, name.get(), as_object);
}

// The tables of the binding files, one declaration per function or class;
// their entries are placed by name in the order below.
constexpr std::array declared_tables{
    &bind::info_entries,
    &bind::iou_entries,
    &bind::iou_3d_entries,
    &bind::matching_entries,
    &bind::mask_iou_entries,
    &bind::mask_dense_entries,
    &bind::mask_merge_entries,
    &bind::mask_bbox_entries,
    &bind::mask_class_entries,
    &bind::clear_entries,
    &bind::motmetrics_switches_entries,
    &bind::identity_entries,
    &bind::hota_entries,
    &bind::evaluate_entries,
    &bind::accumulator_entries,
};

// One place in the registration order: a declared entry, found by its name.
struct Registration {
    const char* name = nullptr;
};

constexpr Registration named(const char* name) { return {name}; }

// The order of the module's attributes and of __all__.
constexpr std::array registrations{
    named("version"),
    named("is_debug_build"),
    named("iou"),
    named("iou_matrix"),
    named("iou_3d"),
    named("iou_3d_matrix"),
    named("match_boxes"),
    named("match_boxes_3d"),
    named("match_masks"),
    named("mask_area"),
    named("mask_iou"),
    named("mask_iou_matrix"),
    named("mask_decode"),
    named("mask_encode"),
    named("mask_merge"),
    named("mask_to_bbox"),
    named("Mask"),
    named("compute_clear"),
    named("compute_clear_from_similarity"),
    named("compute_motmetrics_switch_events"),
    named("compute_identity"),
    named("compute_identity_from_similarity"),
    named("compute_hota"),
    named("compute_hota_from_similarity"),
    named("evaluate"),
    named("Accumulator"),
    named("AccumulatorResult"),
    named("Matching"),
    named("ClearMetrics"),
    named("MotMetricsSwitchEvents"),
    named("IdentityMetrics"),
    named("HotaMetrics"),
    named("EvaluationResult"),
};

const py::Entry& declared(std::string_view name) {
    for (const auto table : declared_tables) {
        for (const py::Entry& entry : table()) {
            if (entry.name == name) return entry;
        }
    }
    throw_broken_invariant(std::string(name).append(" has a place in the registration order but no declaration"));
}

// Every declared entry must have its place: a function left out of the
// order would silently be missing from the module.
void check_every_declaration_is_placed() {
    for (const auto table : declared_tables) {
        for (const py::Entry& entry : table()) {
            const bool placed = std::any_of(registrations.begin(), registrations.end(), [&](const Registration& place) {
                return std::string_view(place.name) == entry.name;
            });
            if (!placed) throw_broken_invariant(std::string(entry.name).append(" is declared but has no place in the registration order"));
        }
    }
}

void add(PyObject* module, const Registration& place) {
    const py::Entry& entry = declared(place.name);
    if (entry.function != nullptr) {
        add_function(module, entry.function());
    } else {
        add_class(module, entry.class_object());
    }
}

void exec_module(PyObject* module) {
    if (!PyModule_Check(module)) py::raise_type_mismatch(module, "module");
    refuse_second_interpreter();
    py::find_process_wide_objects();
    const Ref version_name = py::check(PyUnicode_FromString("__version__"));
    const Ref version_text = py::check(PyUnicode_FromString(KELVANE_VERSION));
    add_name(module, version_name.get(), version_text.get());
    check_every_declaration_is_placed();
    for (const Registration& place : registrations) add(module, place);
}

int exec_slot(PyObject* module) noexcept {
    return py::guarded_status([&] { exec_module(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_slot)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_kelvane",
    "The `kelvane._kelvane` extension module.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kelvane

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__kelvane() {
    return PyModuleDef_Init(&kelvane::module_definition);
}
