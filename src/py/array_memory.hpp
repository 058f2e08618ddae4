#pragma once
// How the memory of an accepted array stays readable until the call
// returns, whatever object it belongs to.
//
// An array's memory need not belong to an array. NumPy's stride tricks
// leave it with a helper object that only references the array behind it;
// an array over a bytearray, an mmap or a ctypes buffer leaves it with that
// object, often without holding a buffer of it; and each of these can give
// its memory away while the array's own fields stay as they were. So when
// an array is accepted, before any Python code can run, it is kept in one of
// three ways:
//  - watched: the memory belongs to arrays alone (an array that owns its
//    memory, a view of one, or a memoryview of one); the watches of
//    array_watch.hpp see any of them take other memory;
//  - held: it belongs to an object that refuses to resize or close while a
//    buffer of it is exported (an exact bytearray, mmap or array.array, or
//    bytes, which never change), maybe through memoryviews: a memoryview of
//    each is held for the call, and Python code that tries gets BufferError;
//  - copied: anything else (the stride tricks' helper, ctypes objects,
//    holders of `__array_interface__`, subclasses of the above, arrays that
//    neither own their memory nor name its owner): the bytes its elements
//    touch are copied, and the copy is read instead of the array.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "py/array_watch.hpp"
#include "py/numpy.hpp"
#include "py/ref.hpp"

namespace kelvane::py {

// The bytes an array's elements touched when it was copied, read through
// its shape and strides of then. The copy keeps each element's offset from
// an 8-byte boundary, so an element is aligned in the copy exactly when it
// was in the array.
class ArrayCopy {
public:
    // `array`'s extent must be reachable (the borrow refuses any other).
    [[nodiscard]] static ArrayCopy of(PyObject* array, std::size_t item_size);

    // The copy's fields: no base, no element descriptor.
    [[nodiscard]] numpy::ArrayView view() const noexcept;

private:
    ArrayCopy() = default;

    std::vector<double> words_;  // doubles, for their alignment
    std::ptrdiff_t data_offset_ = 0;
    int ndim_ = 0;
    std::vector<Py_ssize_t> shape_;
    std::vector<Py_ssize_t> strides_;
};

class ArrayMemory {
public:
    // Decides how `array` (just accepted, `item_size` bytes an element) is
    // kept. An exporter that refuses to give a buffer (a closed mmap, a
    // released memoryview) raises its own error: its memory is gone.
    ArrayMemory(PyObject* array, std::size_t item_size) : owners_(array) {
        // Inline: the usual array, which owns its memory or is a view of one,
        // has nothing more to keep, and this is every box set of a call.
        if (!owners_.ends_in_own_memory() || owners_.passes_memoryviews()) keep(array, item_size);
    }

    // The arrays to watch; only for an array read in place.
    [[nodiscard]] const MemoryOwners& owners() const noexcept { return owners_; }
    // The copy to read instead of the array, or NULL: read it in place.
    [[nodiscard]] const ArrayCopy* copy() const noexcept { return kept_ && kept_->copy ? &*kept_->copy : nullptr; }

private:
    // What an array whose memory is not an array's own needs kept.
    struct Kept {
        std::vector<Ref> held;  // memoryviews of the exporters that hold the memory
        std::optional<ArrayCopy> copy;
    };

    void keep(PyObject* array, std::size_t item_size);

    MemoryOwners owners_;
    // Behind a pointer: the usual array, which owns its memory or is a view
    // of one, then costs a box set or a frame one null pointer.
    std::unique_ptr<const Kept> kept_;
};

// The exporters whose buffers refuse to resize or close while exported,
// other than the builtin ones, found when the module is imported.
void find_exporter_types();

}  // namespace kelvane::py
