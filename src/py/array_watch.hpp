#pragma once
// Arrays that a call reads after Python code may have run.
//
// A signal handler run at a poll, a finalizer run when a reference is let
// go, or a later argument's conversion can give a NumPy array new memory and
// free the old one (`ndarray.__setstate__`, `resize(..., refcheck=False)`):
// NumPy checks no other reference and no borrow there. The array's own
// fields follow, but a view of it keeps pointing at the freed memory. So:
//  - an argument that is read only later notes the arrays its memory
//    belongs to when it is converted (`MemoryOwners`), and is refused when it
//    is read if one of them has other memory since;
//  - a call that keeps pointers into an array across a poll watches it
//    (`ArrayWatch`) and looks again after every poll.
// A change ends the call with a ValueError naming the argument before any
// pointer into the old memory is used. Changes of the contents alone (the
// same memory, shape, strides and element type) are the caller's to make and
// are read as they are.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py/interrupt.hpp"
#include "py/numpy.hpp"
#include "py/ref.hpp"

namespace kelvane::py {

// An argument as the error of a changed array names it: the parameter, and
// for one frame of a sequence its index ("gt_boxes[3]"). Plain values, made
// on every call.
struct ArgumentName {
    static constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

    std::string_view parameter;
    std::size_t frame = no_frame;

    [[nodiscard]] std::string text() const;
};

// The object a memoryview exports the buffer of, or NULL for one that was
// released or exports raw memory. A memoryview cannot be subclassed, so
// asking runs no Python code.
[[nodiscard]] Ref memoryview_exporter(PyObject* memoryview) noexcept;

// "{name} changed during the call: ..." as a ValueError.
[[noreturn]] void raise_array_changed(const ArgumentName& name);

// What must not change of one array while memory it holds is read: its
// memory, element type, and shape and strides (the extent of the bytes its
// elements touch, beyond two dimensions). Plain values, compared by identity
// only: an array in a chain of owners is held by the object before it for as
// long as it is that object's base, which is looked at first.
struct ArrayLayout {
    PyObject* array;
    const PyObject* descr;
    const char* data;
    int ndim;
    std::array<Py_ssize_t, 4> shape_and_strides;  // of the first two dimensions
    std::optional<numpy::Extent> extent;          // only with more than two
    // The memoryview through which the object before this one in a chain
    // reaches it (a memoryview's exporter never changes), or NULL.
    PyObject* via = nullptr;

    [[nodiscard]] static ArrayLayout of(PyObject* array) noexcept;
    // `current` (NULL allowed) is this array, with the same memory.
    [[nodiscard]] bool matches(PyObject* current) const noexcept;
};

// The arrays that an array's memory belongs to, from its base to the end of
// the chain, as they were when noted. A memoryview of an array is passed
// through to that array. The chain ends at the first object that is neither
// (NULL when the last array has no base); whether that end keeps the memory
// is for the caller to judge (array_memory.hpp). NumPy makes a view's base
// the array that owns the memory, so a chain is rarely longer than one: that
// one is held in place, and an array that owns its memory costs nothing.
class MemoryOwners {
public:
    explicit MemoryOwners(PyObject* array);

    // Every owner that `array` still has holds the memory it held. An owner
    // the array let go of since (it took memory of its own) is not asked.
    [[nodiscard]] bool still_hold(PyObject* array) const noexcept;
    // The same owners, with the same memory, and nothing else.
    [[nodiscard]] bool unchanged(PyObject* array) const noexcept;

    // The object the chain ends at, or NULL (borrowed: alive while the
    // chain is as noted).
    [[nodiscard]] PyObject* end() const noexcept { return end_; }
    // With no end: the last array of the chain (`array` itself when it has
    // no owner) allocated its memory, which lives as long as it does.
    [[nodiscard]] bool ends_in_own_memory() const noexcept { return end_ == nullptr && last_owns_data_; }
    // The memoryviews the chain passes through, in order, and whether it
    // passes any.
    [[nodiscard]] std::vector<PyObject*> memoryviews() const;
    [[nodiscard]] bool passes_memoryviews() const noexcept { return passes_memoryviews_; }

private:
    [[nodiscard]] std::size_t count() const noexcept { return first_ ? 1 + further_.size() : 0; }
    [[nodiscard]] const ArrayLayout& owner(std::size_t k) const noexcept { return k == 0 ? *first_ : further_[k - 1]; }

    std::optional<ArrayLayout> first_;
    std::vector<ArrayLayout> further_;
    PyObject* end_ = nullptr;
    bool last_owns_data_ = false;
    bool passes_memoryviews_ = false;
};

// One array and its owners as they were when the watch was made. It holds
// a reference to the array; the owners are held by the array, as above.
class ArrayWatch {
public:
    ArrayWatch(PyObject* array, ArgumentName name);

    // Raises the ValueError when the array or one of its owners no longer
    // has the memory, shape, strides or element type it had.
    void check() const;

private:
    [[nodiscard]] bool unchanged() const noexcept;

    Ref array_;
    ArrayLayout top_;
    MemoryOwners owners_;
    ArgumentName name_;
};

// An array argument that a call reads in place (NULL for one given as a
// list, whose rows are the module's own), and its name.
struct ReadInPlace {
    PyObject* array;
    ArgumentName name;
};

// The InterruptCheck of a call that reads arrays in place: once the signal
// handlers had their turn at a poll, every watched array must be as it was
// when the reading began. Until the first poll no Python code runs, so the
// arrays are noted then, before the handlers run: a call too short to poll
// pays for nothing. It must outlive the checks it hands out.
template <std::size_t Count>
class WatchedArrays {
public:
    explicit WatchedArrays(const std::array<ReadInPlace, Count>& arrays) noexcept : arrays_(arrays) {}
    WatchedArrays(const WatchedArrays&) = delete;
    WatchedArrays& operator=(const WatchedArrays&) = delete;

    [[nodiscard]] InterruptCheck signal_check() const noexcept { return InterruptCheck(&poll, this); }

private:
    static void poll(const void* context) {
        const auto& self = *static_cast<const WatchedArrays*>(context);
        self.note_once();
        check_pending_signals();
        for (const std::optional<ArrayWatch>& watch : self.watches_) {
            if (watch) watch->check();
        }
    }

    void note_once() const {
        if (noted_) return;
        for (std::size_t k = 0; k < Count; ++k) {
            if (arrays_[k].array != nullptr) watches_[k].emplace(arrays_[k].array, arrays_[k].name);
        }
        noted_ = true;
    }

    std::array<ReadInPlace, Count> arrays_;
    // Taken at the first poll by a check that is const to its callers.
    mutable std::array<std::optional<ArrayWatch>, Count> watches_;
    mutable bool noted_ = false;
};

}  // namespace kelvane::py
