#include "py/array_memory.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "py/error.hpp"
#include "py/once.hpp"

namespace kelvane::py {
namespace {

// The standard library's exporters that refuse to resize or close while a
// buffer of theirs is exported; process-lifetime references.
struct ExporterTypes {
    PyTypeObject* mmap = nullptr;
    PyTypeObject* array = nullptr;
};

ProcessOnce<ExporterTypes>& exporter_types() {
    static ProcessOnce<ExporterTypes> found;
    return found;
}

// `module.name` if it is a type, else NULL (with no error left): without
// it, arrays over such objects are copied, which is always safe.
PyTypeObject* type_named(const char* module_name, const char* name) noexcept {
    const Ref module = Ref::steal(PyImport_ImportModule(module_name));
    const Ref type = module ? Ref::steal(PyObject_GetAttrString(module.get(), name)) : Ref();
    if (!type || !PyType_Check(type.get())) {
        PyErr_Clear();
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(Ref(type).release());
}

// bytes never change; the others refuse to while exported. Exact types
// only: a subclass can give its buffer its own way (and, from 3.12, in
// Python code).
bool refuses_changes_while_exported(PyObject* exporter) noexcept {
    PyTypeObject* const type = Py_TYPE(exporter);
    if (type == &PyByteArray_Type || type == &PyBytes_Type) return true;
    // Found at import; a call never imports them itself.
    const ExporterTypes* const found = exporter_types().if_ready();
    return found != nullptr && (type == found->mmap || type == found->array);
}

// The end of a chain of owners keeps the memory for the call once a buffer
// of it is held: an exporter that refuses changes then, or a memoryview of
// one (whose held buffer is the exporter's).
bool kept_by_a_held_buffer(PyObject* end) noexcept {
    if (Py_TYPE(end) != &PyMemoryView_Type) return refuses_changes_while_exported(end);
    const Ref exporter = memoryview_exporter(end);
    return exporter && refuses_changes_while_exported(exporter.get());
}

// A memoryview of `object` that shares its buffer: a memoryview's own
// buffer stays exported while the new one lives, even if it is released.
Ref held_buffer_of(PyObject* object) { return check(PyMemoryView_FromObject(object)); }

}  // namespace

ArrayCopy ArrayCopy::of(PyObject* array, std::size_t item_size) {
    const numpy::ArrayView view = numpy::view(array);
    ArrayCopy copy;
    copy.ndim_ = view.ndim;
    copy.shape_.assign(view.shape, view.shape + view.ndim);
    copy.strides_.assign(view.strides, view.strides + view.ndim);
    const std::optional<numpy::Extent> extent = numpy::extent_of(view);
    if (!extent) throw_broken_invariant("an array whose memory cannot be reached was accepted");
    // An empty array touches nothing, and nothing of it is read.
    if (extent->low == extent->high) return copy;
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(extent->high - 1, item_size, &end))
        throw_broken_invariant("an array whose memory cannot be reached was accepted");
    const std::size_t length = end - extent->low;
    const std::size_t lead = extent->low % alignof(double);
    copy.words_.resize((lead + length + sizeof(double) - 1) / sizeof(double));
    std::memcpy(reinterpret_cast<char*>(copy.words_.data()) + lead, reinterpret_cast<const void*>(extent->low), length);
    copy.data_offset_ = static_cast<std::ptrdiff_t>(lead + (reinterpret_cast<std::uintptr_t>(view.data) - extent->low));
    return copy;
}

numpy::ArrayView ArrayCopy::view() const noexcept {
    const char* const data = reinterpret_cast<const char*>(words_.data()) + data_offset_;
    return {data, ndim_, shape_.data(), strides_.data(), nullptr, nullptr, 0};
}

void ArrayMemory::keep(PyObject* array, std::size_t item_size) {
    Kept kept;
    // A memoryview on the way is what keeps the arrays behind it alive, and
    // a caller may release it: each is held. One released already no longer
    // keeps its memory, so its error ends the call (also for an array that
    // would be copied) rather than a read of what it left.
    for (PyObject* const memoryview : owners_.memoryviews()) kept.held.push_back(held_buffer_of(memoryview));
    PyObject* const end = owners_.end();
    if (owners_.ends_in_own_memory()) {
        // Views of an array reached through memoryviews: held above.
    } else if (end != nullptr && kept_by_a_held_buffer(end)) {
        if (Py_TYPE(end) != &PyMemoryView_Type) kept.held.push_back(held_buffer_of(end));
    } else {
        kept.copy = ArrayCopy::of(array, item_size);
        kept.held.clear();
    }
    kept_ = std::make_unique<const Kept>(std::move(kept));
}

void find_exporter_types() {
    exporter_types().get([] { return ExporterTypes{type_named("mmap", "mmap"), type_named("array", "array")}; });
}

}  // namespace kelvane::py
