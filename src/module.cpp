// The module `_kelvane`: its definition, the exec step that registers every
// function and class in a fixed order, and the one exported init function.
#include <cstdint>
#include <span>
#include <string>

#include "bind/registry.hpp"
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
        throw py::InternalFailure("could not append __name__ to __all__");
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

void add_functions(PyObject* module, std::span<PyMethodDef* const> records) {
    for (PyMethodDef* const record : records) add_function(module, *record);
}

void exec_module(PyObject* module) {
    if (!PyModule_Check(module)) py::raise_type_mismatch(module, "module");
    refuse_second_interpreter();
    const Ref version_name = py::check(PyUnicode_FromString("__version__"));
    const Ref version_text = py::check(PyUnicode_FromString(KELVANE_VERSION));
    add_name(module, version_name.get(), version_text.get());
    const std::array geometry{
        &bind::version_function(),
        &bind::is_debug_build_function(),
        &bind::iou_function(),
        &bind::iou_matrix_function(),
        &bind::iou_3d_function(),
        &bind::iou_3d_matrix_function(),
        &bind::match_boxes_function(),
        &bind::match_boxes_3d_function(),
    };
    add_functions(module, geometry);
    // Masks (functions 9 to 16 and the Mask class) and the tracking metrics
    // (functions 18 to 25 and their classes) take their places here as they
    // are built; Matching stands after AccumulatorResult.
    add_class(module, bind::matching_class());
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
