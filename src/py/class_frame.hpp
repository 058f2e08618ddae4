#pragma once
// The frame every class of the module shares: a heap type made from a spec,
// module "builtins", no subclassing, no instance dict or weak references,
// identity comparison, getters without setters, and an instance record held
// by value inside the object.
//
// `Traits` describes one class, deriving from ClassDefaults and saying only
// what it has:
//   using Record = ...;                     the instance's own fields
//   static constexpr const char* name;      "builtins.Matching"
//   static constexpr const char* doc;
//   static PyGetSetDef* getters();          NULL-terminated table (default: none)
//   static PyMethodDef* methods();          NULL-terminated table (default: none)
//   static constexpr newfunc constructor;   default nullptr: cannot be instantiated
//   static constexpr reprfunc repr;         default nullptr: object's repr
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "py/entry.hpp"
#include "py/once.hpp"
#include "py/result.hpp"

namespace kelvane::py {

// What a class has unless its traits say otherwise.
struct ClassDefaults {
    static PyGetSetDef* getters() { return nullptr; }
    static PyMethodDef* methods() { return nullptr; }
    static constexpr newfunc constructor = nullptr;
    static constexpr reprfunc repr = nullptr;
};

template <class Traits>
class PyClass {
public:
    using Record = typename Traits::Record;

    // The class object, created once per process on first need (borrowed).
    static PyTypeObject* type() {
        static ProcessOnce<PyObject*> created;
        return reinterpret_cast<PyTypeObject*>(created.get(&create_type));
    }

    // A new instance holding `record`.
    [[nodiscard]] static Ref create(Record&& record) {
        PyTypeObject* const class_object = type();
        Ref instance = check(PyType_GenericAlloc(class_object, 0));
        construct(instance.get(), std::move(record));
        return instance;
    }

    // A new instance of `subtype` (the class itself: it cannot be
    // subclassed) for a constructor.
    [[nodiscard]] static Ref create(PyTypeObject* subtype, Record&& record) {
        const auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(subtype, Py_tp_alloc));
        Ref instance = check(allocate(subtype, 0));
        construct(instance.get(), std::move(record));
        return instance;
    }

    // Places a record into an instance that tp_alloc just made.
    static void construct(PyObject* instance, Record&& record) {
        new (record_address(instance)) Record(std::move(record));
        *state_address(instance) = constructed;
    }

    // The record of an instance. Python code can reach an instance this
    // module never initialised (by giving the class a new __new__); such an
    // object is refused, never read.
    [[nodiscard]] static Record& record(PyObject* self) {
        if (*state_address(self) != constructed)
            raise_type_error(std::string(short_name()) + " object was not initialised by kelvane");
        return *std::launder(reinterpret_cast<Record*>(record_address(self)));
    }

    [[nodiscard]] static bool is_instance(PyObject* object) {
        return PyObject_TypeCheck(object, type()) != 0;
    }

    [[nodiscard]] static constexpr const char* short_name() noexcept {
        const std::string_view full = Traits::name;
        return Traits::name + full.rfind('.') + 1;
    }

private:
    static constexpr std::uint8_t constructed = 1;
    static constexpr std::size_t state_offset = sizeof(PyObject);
    static constexpr std::size_t record_offset =
        (state_offset + 1 + alignof(Record) - 1) / alignof(Record) * alignof(Record);
    static constexpr std::size_t basic_size = record_offset + sizeof(Record);

    static std::uint8_t* state_address(PyObject* self) noexcept {
        return reinterpret_cast<std::uint8_t*>(self) + state_offset;
    }
    static void* record_address(PyObject* self) noexcept {
        return reinterpret_cast<unsigned char*>(self) + record_offset;
    }

    static void dealloc(PyObject* self) noexcept {
        PyTypeObject* const class_object = Py_TYPE(self);
        if (*state_address(self) == constructed) {
            std::launder(reinterpret_cast<Record*>(record_address(self)))->~Record();
            *state_address(self) = 0;
        }
        const auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(class_object, Py_tp_free));
        free_memory(self);
        // Instances of heap types own a reference to their type.
        Py_DECREF(reinterpret_cast<PyObject*>(class_object));
    }

    static PyObject* create_type() {
        static std::vector<PyType_Slot> slots = make_slots();
        static PyType_Spec spec{
            Traits::name,
            static_cast<int>(basic_size),
            0,
            static_cast<unsigned int>(Py_TPFLAGS_DEFAULT |
                                      (Traits::constructor == nullptr ? Py_TPFLAGS_DISALLOW_INSTANTIATION : 0)),
            slots.data(),
        };
        return check(PyType_FromSpec(&spec)).release();
    }

    static std::vector<PyType_Slot> make_slots() {
        std::vector<PyType_Slot> slots{
            {Py_tp_doc, const_cast<char*>(Traits::doc)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        };
        if (PyGetSetDef* const getters = Traits::getters()) slots.push_back({Py_tp_getset, getters});
        if (PyMethodDef* const methods = Traits::methods()) slots.push_back({Py_tp_methods, methods});
        if (Traits::constructor != nullptr)
            slots.push_back({Py_tp_new, reinterpret_cast<void*>(Traits::constructor)});
        if (Traits::repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(Traits::repr)});
        slots.push_back({0, nullptr});
        return slots;
    }
};

// A read-only property computed from the record on every read.
template <class Class, Ref (*Read)(const typename Class::Record&)>
PyObject* getter(PyObject* self, void*) noexcept {
    return guarded([&] { return Read(Class::record(self)); });
}

// The table row of such a property.
template <class Class, Ref (*Read)(const typename Class::Record&)>
[[nodiscard]] constexpr PyGetSetDef property(const char* name, const char* doc) noexcept {
    return {name, &getter<Class, Read>, nullptr, doc, nullptr};
}

// The row that ends a table of properties.
inline constexpr PyGetSetDef end_of_properties{nullptr, nullptr, nullptr, nullptr, nullptr};

// A read-only member holding another object: every read returns that same
// object (a new reference to it).
template <class Class, const Ref& (*Field)(const typename Class::Record&)>
PyObject* object_member(PyObject* self, void*) noexcept {
    return guarded([&] { return Field(Class::record(self)); });
}

// A __repr__ computed from the record.
template <class Class, std::string (*Describe)(const typename Class::Record&)>
PyObject* repr(PyObject* self) noexcept {
    return guarded([&] {
        return to_python_text(Describe(Class::record(self)));
    });
}

}  // namespace kelvane::py
