#pragma once
// Read-only borrows of NumPy arrays for the length of a call, recorded in a
// registry that every extension in the process can share: it lives as an
// attribute of NumPy's multiarray module, so an extension that writes into
// arrays can see that we are reading one, and we can see its writes.
#include "py/ref.hpp"

namespace kelvane::py {

// Finds the registry (NumPy's interface first), once per process; a
// BrokenInvariant when either cannot be had (a later borrow tries again).
void find_borrow_registry();

class ArrayBorrow {
public:
    // Takes a read-only borrow of `array` (an ndarray); a BrokenInvariant on
    // a conflicting writable borrow or an unusable registry.
    [[nodiscard]] static ArrayBorrow read_only(PyObject* array);

    ArrayBorrow(ArrayBorrow&& other) noexcept;
    ArrayBorrow& operator=(ArrayBorrow&& other) noexcept;
    ArrayBorrow(const ArrayBorrow&) = delete;
    ArrayBorrow& operator=(const ArrayBorrow&) = delete;
    ~ArrayBorrow();

    [[nodiscard]] PyObject* array() const noexcept { return array_.get(); }

private:
    explicit ArrayBorrow(Ref array) noexcept : array_(std::move(array)) {}
    void release() noexcept;

    Ref array_;
};

}  // namespace kelvane::py
