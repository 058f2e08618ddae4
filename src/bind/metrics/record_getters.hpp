#pragma once
// Getters of the metric result classes: each reads one field of the record,
// a double as a float and an unsigned 64-bit count as an int.
#include <cstdint>

#include "py/class_frame.hpp"
#include "py/result.hpp"

namespace kelvane::bind {

template <class Class>
struct RecordGetters {
    using Record = typename Class::Record;

    template <double Record::*Field>
    static py::Ref score(const Record& record) {
        return py::to_python(record.*Field);
    }

    template <std::uint64_t Record::*Field>
    static py::Ref count(const Record& record) {
        return py::to_python_u64(record.*Field);
    }

    template <py::Ref (*Read)(const Record&)>
    static constexpr PyGetSetDef property(const char* name, const char* doc) {
        return py::property<Class, Read>(name, doc);
    }
};

}  // namespace kelvane::bind
