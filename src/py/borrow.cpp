#include "py/borrow.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "py/numpy.hpp"
#include "py/once.hpp"

namespace kelvane::py {
namespace {

constexpr const char* registry_attribute = "_kelvane_array_borrows";
constexpr const char* capsule_name = "_kelvane_array_borrows";
constexpr std::uint64_t registry_version = 1;

// The registry's layout, version 1. Later versions may only append fields.
// The acquire functions return 0 on success, -1 on a conflict, -2 on an
// unexpected error; they are called with the interpreter lock held.
struct SharedRegistry {
    std::uint64_t version;
    void* state;
    int (*acquire_read)(void* state, PyObject* array);
    void (*release_read)(void* state, PyObject* array);
    int (*acquire_write)(void* state, PyObject* array);
    void (*release_write)(void* state, PyObject* array);
};

// The bytes an array's elements may touch: from its lowest to its highest
// element address (one past the first byte of the highest element). Empty
// arrays touch nothing.
struct Extent {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    [[nodiscard]] bool overlaps(const Extent& other) const noexcept {
        return low < other.high && other.low < high;
    }
};

Extent extent_of(PyObject* array) {
    const numpy::ArrayView view = numpy::view(array);
    auto low = reinterpret_cast<std::uintptr_t>(view.data);
    auto high = low + 1;
    for (int d = 0; d < view.ndim; ++d) {
        if (view.shape[d] == 0) return {};
        const Py_ssize_t span = (view.shape[d] - 1) * view.strides[d];
        if (span < 0) low -= static_cast<std::uintptr_t>(-span);
        else high += static_cast<std::uintptr_t>(span);
    }
    return {low, high};
}

struct Borrow {
    PyObject* array;  // identifies the borrow for release; not owned here
    Extent extent;
    bool writable;
};

// Our implementation of the registry, used when no extension attached one.
struct LocalRegistry {
    std::vector<Borrow> borrows;

    static int acquire(void* state, PyObject* array, bool writable) {
        auto& self = *static_cast<LocalRegistry*>(state);
        try {
            const Extent extent = extent_of(array);
            const bool conflict = std::any_of(self.borrows.begin(), self.borrows.end(), [&](const Borrow& held) {
                return (held.writable || writable) && held.extent.overlaps(extent);
            });
            if (conflict) return -1;
            self.borrows.push_back({array, extent, writable});
            return 0;
        } catch (...) {
            return -2;
        }
    }
    static void release(void* state, PyObject* array, bool writable) noexcept {
        auto& self = *static_cast<LocalRegistry*>(state);
        const auto found = std::find_if(self.borrows.rbegin(), self.borrows.rend(), [&](const Borrow& held) {
            return held.array == array && held.writable == writable;
        });
        if (found != self.borrows.rend()) self.borrows.erase(std::next(found).base());
    }
    static int acquire_read(void* state, PyObject* array) { return acquire(state, array, false); }
    static void release_read(void* state, PyObject* array) { release(state, array, false); }
    static int acquire_write(void* state, PyObject* array) { return acquire(state, array, true); }
    static void release_write(void* state, PyObject* array) { release(state, array, true); }
};

const SharedRegistry* attach_local_registry(PyObject* multiarray) {
    // Process-lifetime objects: the capsule on NumPy's module points here.
    static LocalRegistry local;
    static SharedRegistry shared{registry_version,          &local, &LocalRegistry::acquire_read,
                                 &LocalRegistry::release_read, &LocalRegistry::acquire_write,
                                 &LocalRegistry::release_write};
    const Ref capsule = Ref::steal(PyCapsule_New(&shared, capsule_name, nullptr));
    if (!capsule || PyObject_SetAttrString(multiarray, registry_attribute, capsule.get()) < 0) {
        PyErr_Clear();
        throw InternalFailure("could not attach the shared array borrow registry to NumPy");
    }
    return &shared;
}

const SharedRegistry* find_registry() {
    const std::string module_name = numpy::api().core_package + ".multiarray";
    const Ref multiarray = Ref::steal(PyImport_ImportModule(module_name.c_str()));
    if (!multiarray) {
        PyErr_Clear();
        throw InternalFailure("could not import " + module_name + " to find the shared array borrow registry");
    }
    const Ref capsule = Ref::steal(PyObject_GetAttrString(multiarray.get(), registry_attribute));
    if (!capsule) {
        PyErr_Clear();
        return attach_local_registry(multiarray.get());
    }
    const auto* const registry = static_cast<const SharedRegistry*>(PyCapsule_GetPointer(capsule.get(), capsule_name));
    if (registry == nullptr) {
        PyErr_Clear();
        throw InternalFailure("the shared array borrow registry is not a registry capsule");
    }
    if (registry->version < registry_version)
        throw InternalFailure("the shared array borrow registry has version " + std::to_string(registry->version) +
                              ", expected at least 1");
    return registry;
}

ProcessOnce<const SharedRegistry*>& registry_cell() {
    static ProcessOnce<const SharedRegistry*> found;
    return found;
}

const SharedRegistry& registry() { return *registry_cell().get(&find_registry); }

}  // namespace

ArrayBorrow ArrayBorrow::read_only(PyObject* array) {
    const SharedRegistry& shared = registry();
    const int status = shared.acquire_read(shared.state, array);
    if (status == -1) throw InternalFailure("the array is already borrowed for writing by another extension");
    if (status != 0) throw InternalFailure("the shared array borrow registry failed (status " + std::to_string(status) + ")");
    return ArrayBorrow(Ref::borrow(array));
}

ArrayBorrow::ArrayBorrow(ArrayBorrow&& other) noexcept : array_(std::move(other.array_)) {}

ArrayBorrow& ArrayBorrow::operator=(ArrayBorrow&& other) noexcept {
    if (this != &other) {
        release();
        array_ = std::move(other.array_);
    }
    return *this;
}

ArrayBorrow::~ArrayBorrow() { release(); }

void ArrayBorrow::release() noexcept {
    if (!array_) return;
    // A borrow exists only once the registry was found.
    if (const SharedRegistry* const* const shared = registry_cell().if_ready())
        (*shared)->release_read((*shared)->state, array_.get());
    array_ = Ref();
}

}  // namespace kelvane::py
