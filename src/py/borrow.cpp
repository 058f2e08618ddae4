#include "py/borrow.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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

using numpy::Extent;

std::optional<Extent> extent_of(PyObject* array) noexcept { return numpy::extent_of(numpy::view(array)); }

// Our implementation of the registry, used when no extension attached one.
// Read borrows never conflict with each other, so they are only counted by
// array (a hash table: taking and giving back is constant time on average);
// a write borrow must not overlap any other borrow, which only a writer
// (another extension, rarely) pays for by scanning.
class LocalRegistry {
public:
    static int acquire_read(void* state, PyObject* array) noexcept {
        return guarded([&] { return self(state).take_read(array); });
    }
    static void release_read(void* state, PyObject* array) noexcept {
        auto& reads = self(state).reads_;
        const auto found = reads.find(array);
        if (found == reads.end()) return;
        if (--found->second.count == 0) reads.erase(found);
    }
    static int acquire_write(void* state, PyObject* array) noexcept {
        return guarded([&] { return self(state).take_write(array); });
    }
    static void release_write(void* state, PyObject* array) noexcept {
        auto& writes = self(state).writes_;
        const auto found = std::find_if(writes.rbegin(), writes.rend(),
                                        [&](const Write& held) { return held.array == array; });
        if (found != writes.rend()) writes.erase(std::next(found).base());
    }

private:
    // Every read borrow of one array object, and the bytes any of them
    // touches (Python code can give a borrowed array new strides within its
    // buffer between two borrows).
    struct Reads {
        Extent extent;
        std::size_t count;
    };
    struct Write {
        PyObject* array;  // identifies the borrow for release; not owned here
        Extent extent;
    };

    static LocalRegistry& self(void* state) noexcept { return *static_cast<LocalRegistry*>(state); }

    template <class Take>
    static int guarded(Take&& take) noexcept {
        try {
            return take();
        } catch (...) {
            return -2;
        }
    }

    [[nodiscard]] bool overlaps_a_write(const Extent& extent) const noexcept {
        return std::any_of(writes_.begin(), writes_.end(),
                           [&](const Write& held) { return held.extent.overlaps(extent); });
    }

    int take_read(PyObject* array) {
        const std::optional<Extent> extent = extent_of(array);
        if (!extent) return -2;
        if (overlaps_a_write(*extent)) return -1;
        Reads& reads = reads_.try_emplace(array, Reads{*extent, 0}).first->second;
        reads.extent = reads.extent.merged(*extent);
        ++reads.count;
        return 0;
    }

    int take_write(PyObject* array) {
        const std::optional<Extent> extent = extent_of(array);
        if (!extent) return -2;
        const bool conflict = overlaps_a_write(*extent) ||
                              std::any_of(reads_.begin(), reads_.end(),
                                          [&](const auto& held) { return held.second.extent.overlaps(*extent); });
        if (conflict) return -1;
        writes_.push_back({array, *extent});
        return 0;
    }

    std::unordered_map<PyObject*, Reads> reads_;
    std::vector<Write> writes_;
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
        throw_broken_invariant("could not attach the shared array borrow registry to NumPy");
    }
    return &shared;
}

const SharedRegistry* find_registry() {
    const std::string module_name = numpy::api().core_package + ".multiarray";
    const Ref multiarray = Ref::steal(PyImport_ImportModule(module_name.c_str()));
    if (!multiarray) {
        PyErr_Clear();
        throw_broken_invariant("could not import " + module_name + " to find the shared array borrow registry");
    }
    const Ref capsule = Ref::steal(PyObject_GetAttrString(multiarray.get(), registry_attribute));
    if (!capsule) {
        PyErr_Clear();
        return attach_local_registry(multiarray.get());
    }
    const auto* const registry = static_cast<const SharedRegistry*>(PyCapsule_GetPointer(capsule.get(), capsule_name));
    if (registry == nullptr) {
        PyErr_Clear();
        throw_broken_invariant("the shared array borrow registry is not a registry capsule");
    }
    if (registry->version < registry_version)
        throw_broken_invariant("the shared array borrow registry has version " + std::to_string(registry->version) +
                              ", expected at least 1");
    return registry;
}

// "(2, 4)": a shape or strides as NumPy prints them.
std::string tuple_text(const Py_ssize_t* values, int count) {
    std::string text = "(";
    for (int d = 0; d < count; ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(values[d]);
    }
    return text + (count == 1 ? ",)" : ")");
}

[[noreturn]] void refuse_unreachable(PyObject* array) {
    const numpy::ArrayView view = numpy::view(array);
    raise_value_error("an array of shape " + tuple_text(view.shape, view.ndim) + " and strides " +
                      tuple_text(view.strides, view.ndim) +
                      " reaches beyond the address space, so its memory cannot be read");
}

ProcessOnce<const SharedRegistry*>& registry_cell() {
    static ProcessOnce<const SharedRegistry*> found;
    return found;
}

// Found at import, so a borrow takes the first branch.
const SharedRegistry& registry() {
    if (const SharedRegistry* const* const found = registry_cell().if_ready()) return **found;
    return *registry_cell().get(&find_registry);
}

}  // namespace

void find_borrow_registry() { static_cast<void>(registry_cell().get(&find_registry)); }

ArrayBorrow ArrayBorrow::read_only(PyObject* array) {
    if (!extent_of(array)) refuse_unreachable(array);
    const SharedRegistry& shared = registry();
    const int status = shared.acquire_read(shared.state, array);
    if (status == -1) throw_broken_invariant("the array is already borrowed for writing by another extension");
    if (status != 0) throw_broken_invariant("the shared array borrow registry failed (status " + std::to_string(status) + ")");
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
