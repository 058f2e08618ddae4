/*
 * Finds NumPy's C API without its headers. It imports numpy and reads its major version to pick
 * the core package, takes the function table from the multiarray module's _ARRAY_API capsule, and
 * checks the ABI version, feature version and endianness. It then keeps the array type, two
 * functions and one reference to each builtin descriptor in an Api that is built once per process.
 * Inside, lookup failures travel as LookupError, and api() turns them into a BrokenInvariant. The
 * remaining functions read array objects' fields directly, either to compute the address range
 * they span or to test their type against the cached descriptors.
 */
#include "py/numpy.hpp"

#include <algorithm>
#include <cstdint>

#include "py/once.hpp"
#include "py/pending_error.hpp"

namespace kelvane::py::numpy {
namespace {

// Positions in NumPy's table of C API functions.
enum TableSlot : std::size_t {
    // Each value indexes the capsule's table of function pointers, whose entries are cast to their
    // signatures before use.
    get_ndarray_c_version = 0,
    array_type_slot = 2,
    descr_from_type_slot = 45,
    equiv_types_slot = 182,
    get_endianness = 210,
    get_ndarray_c_feature_version = 211,
};

constexpr unsigned int supported_abi_version = 0x2000000;
constexpr unsigned int minimum_feature_version = 0xc;  // NumPy 1.15
constexpr int little_endian = 1;

// "Type: message" of the pending Python exception, which is cleared.
std::string describe_pending_error() { return PendingError::fetch().describe(); }

struct LookupError {
    std::string description;
};

Ref import_or_fail(const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule(name));
    // The pending Python error is fetched and cleared into the description, so only the later
    // BrokenInvariant reaches the caller.
    if (!module) throw LookupError{describe_pending_error()};
    return module;
}

Ref attribute_or_fail(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) throw LookupError{describe_pending_error()};
    return value;
}

// NumPy 2 moved its core package from numpy.core to numpy._core.
std::string core_package_name() {
    const Ref numpy_module = import_or_fail("numpy");
    const Ref version = attribute_or_fail(numpy_module.get(), "__version__");
    const Ref lib = import_or_fail("numpy.lib");
    const Ref numpy_version = attribute_or_fail(lib.get(), "NumpyVersion");
    const Ref parsed = Ref::steal(PyObject_CallFunctionObjArgs(numpy_version.get(), version.get(), nullptr));
    if (!parsed) throw LookupError{describe_pending_error()};
    const Ref major = attribute_or_fail(parsed.get(), "major");
    const unsigned long value = PyLong_AsUnsignedLong(major.get());
    if (PyErr_Occurred() != nullptr) throw LookupError{describe_pending_error()};
    if (value > UINT8_MAX) throw LookupError{"NumPy's major version does not fit in 8 bits"};
    // A major version of 2 or more, as in "2.1.0", selects numpy._core, while "1.26.4" selects
    // numpy.core.
    return value >= 2 ? "numpy._core" : "numpy.core";
}

// Digits are prepended, most significant first; 255 gives "ff", and 0 gives "0" because the loop
// runs once.
std::string hex(unsigned int value) {
    constexpr const char* digits = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

void check_compatible(void** table) {
    const auto abi_version = reinterpret_cast<unsigned int (*)()>(table[get_ndarray_c_version])();
    // Only a newer ABI is rejected; an older one passes.
    if (abi_version > supported_abi_version)
        throw LookupError{"RuntimeError: module compiled against ABI version 0x" + hex(supported_abi_version) +
                          " but this version of numpy is 0x" + hex(abi_version)};
    const auto feature_version = reinterpret_cast<unsigned int (*)()>(table[get_ndarray_c_feature_version])();
    if (feature_version < minimum_feature_version)
        throw LookupError{"RuntimeError: module was compiled against NumPy C-API version 0x" +
                          hex(minimum_feature_version) + " (NumPy 1.15) but the running NumPy has C-API version 0x" +
                          hex(feature_version)};
    if (reinterpret_cast<int (*)()>(table[get_endianness])() != little_endian)
        throw LookupError{"RuntimeError: module compiled as little endian, but detected different endianness at runtime"};
}

Api find_api() {
    Api found;
    found.core_package = core_package_name();
    const Ref multiarray = import_or_fail((found.core_package + ".multiarray").c_str());
    const Ref capsule = attribute_or_fail(multiarray.get(), "_ARRAY_API");
    if (!PyCapsule_CheckExact(capsule.get())) throw LookupError{"_ARRAY_API is not a capsule"};
    // NumPy makes the capsule without a name.
    void* const pointer = PyCapsule_GetPointer(capsule.get(), PyCapsule_GetName(capsule.get()));
    if (pointer == nullptr) throw LookupError{describe_pending_error()};
    void** const table = static_cast<void**>(pointer);
    check_compatible(table);
    found.array_type = static_cast<PyTypeObject*>(table[array_type_slot]);
    found.descr_from_type = reinterpret_cast<PyObject* (*)(int)>(table[descr_from_type_slot]);
    found.equiv_types = reinterpret_cast<unsigned char (*)(PyObject*, PyObject*)>(table[equiv_types_slot]);
    // Held here until every one was found: a failed lookup keeps nothing.
    std::array<Ref, builtin_type_count> descrs;
    for (int type_number = 0; type_number < builtin_type_count; ++type_number) {
        descrs[static_cast<std::size_t>(type_number)] = Ref::steal(found.descr_from_type(type_number));
        if (!descrs[static_cast<std::size_t>(type_number)]) throw LookupError{describe_pending_error()};
    }
    // References are released into the Api only after all 13 were obtained, and are kept for the
    // rest of the process.
    for (std::size_t k = 0; k < descrs.size(); ++k) found.builtin_descrs[k] = descrs[k].release();
    return found;
}

}  // namespace

const Api& api() {
    static ProcessOnce<Api> interface;
    return interface.get([] {
        try {
            return find_api();
        } catch (const LookupError& error) {
            // Any LookupError becomes a BrokenInvariant that names NumPy; other exceptions pass
            // through unchanged.
            throw_broken_invariant("Failed to access NumPy array API capsule: " + error.description);
        }
    });
}

Extent Extent::merged(const Extent& other) const noexcept {
    // An empty extent is the identity: {0,0} merged with {100,108} gives {100,108}.
    if (low == high) return other;
    if (other.low == other.high) return *this;
    return {std::min(low, other.low), std::max(high, other.high)};
}

// Every step is checked: a wrapped product would name memory the view never
// touches.
std::optional<Extent> extent_of(const ArrayView& view) noexcept {
    std::uintptr_t low = reinterpret_cast<std::uintptr_t>(view.data);
    std::uintptr_t high = 0;
    // The scan starts from the first element's first byte, so low is data and high is data plus 1.
    if (__builtin_add_overflow(low, std::uintptr_t{1}, &high)) return std::nullopt;
    for (int d = 0; d < view.ndim; ++d) {
        // Any zero dimension makes the array empty, and this is checked before the other
        // dimensions are validated.
        if (view.shape[d] == 0) return Extent{};
    }
    for (int d = 0; d < view.ndim; ++d) {
        if (view.shape[d] < 0) return std::nullopt;
        Py_ssize_t span = 0;
        // Shape 3 with stride 8 gives a span of 16, so high becomes data+17; stride -8 gives -16,
        // so low becomes data-16.
        if (__builtin_mul_overflow(view.shape[d] - 1, view.strides[d], &span)) return std::nullopt;
        // The magnitude of any Py_ssize_t, the most negative included, fits.
        const bool downwards = span < 0;
        const std::uintptr_t reach =
            downwards ? std::uintptr_t{0} - static_cast<std::uintptr_t>(span) : static_cast<std::uintptr_t>(span);
        // A negative span lowers low and a positive one raises high, and each move is checked
        // against wrapping.
        if (downwards ? __builtin_sub_overflow(low, reach, &low) : __builtin_add_overflow(high, reach, &high))
            return std::nullopt;
    }
    return Extent{low, high};
}

bool is_array_of(PyObject* object, int type_number, int ndim) {
    const Api& numpy = api();
    // Subclasses pass here, and api() may throw a BrokenInvariant when NumPy cannot be found.
    if (!PyObject_TypeCheck(object, numpy.array_type)) return false;
    const auto* const fields = reinterpret_cast<const detail::ArrayFields*>(object);
    if (fields->ndim != ndim) return false;
    // at() throws std::out_of_range for type numbers outside 0 to 12.
    PyObject* const wanted = numpy.builtin_descrs.at(static_cast<std::size_t>(type_number));
    // A descriptor that is the very cached one skips NumPy's equivalence call.
    return fields->descr == wanted || numpy.equiv_types(fields->descr, wanted) != 0;
}

bool is_base_array(PyObject* object) {
    // Without numpy in sys.modules nothing can be an array: no lookup then.
    PyObject* const modules = PyImport_GetModuleDict();  // borrowed
    // A missing key yields NULL without setting an exception.
    if (modules == nullptr || PyDict_GetItemString(modules, "numpy") == nullptr) return false;
    // Exact type identity excludes subclasses.
    return Py_TYPE(object) == api().array_type;
}

}  // namespace kelvane::py::numpy
