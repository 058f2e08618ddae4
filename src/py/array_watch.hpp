#pragma once
// Arrays that a call reads in place while Python code may run.
//
// A signal handler run at a poll, or a finalizer run when a reference is let
// go, can give a NumPy array new memory and free the old one
// (`ndarray.__setstate__`, `resize(..., refcheck=False)`): NumPy checks no
// other reference and no borrow there. A call that keeps pointers into an
// array across such a point therefore watches the array: it notes, when it
// starts reading, where the array's memory lies and what owns it, and looks
// again after every such point. A change ends the call with a ValueError
// naming the argument before any pointer is used again; changes of the
// contents alone (the same memory, shape, strides and element type) are the
// caller's to make and are read as they are.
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
// for one frame of a sequence its index ("gt_boxes[3]").
struct ArgumentName {
    std::string_view parameter;
    std::optional<std::size_t> frame = std::nullopt;

    [[nodiscard]] std::string text() const;
};

// "{name} changed during the call: ..." as a ValueError.
[[noreturn]] void raise_array_changed(const ArgumentName& name);

// One two-dimensional array as it was when the watch was made, with every
// array that owns its memory on the way to the first owner that is not an
// array (that one keeps its buffer while NumPy holds it exported).
class ArrayWatch {
public:
    ArrayWatch(PyObject* array, ArgumentName name);

    // Raises the ValueError when the array, or an array its memory belongs
    // to, no longer has the memory, shape, strides or element type it had.
    void check() const;

private:
    // What must not change of one array on the way to the memory's owner.
    // The references keep the object and its element type alive, so that
    // equal pointers mean the same objects.
    struct Layout {
        Ref array;
        Ref descr;
        const char* data;
        int ndim;
        std::optional<numpy::Extent> extent;

        [[nodiscard]] static Layout of(PyObject* array);
        // `current` (NULL allowed) is this array, with the same memory.
        [[nodiscard]] bool matches(PyObject* current) const noexcept;
    };
    [[nodiscard]] bool unchanged() const noexcept;

    Layout top_;
    std::array<Py_ssize_t, 2> shape_{};
    std::array<Py_ssize_t, 2> strides_{};
    // The arrays the memory belongs to (none for an array that owns it),
    // then what ends that chain: NULL or an object that is not an array,
    // compared by identity only (the last array keeps it alive).
    std::vector<Layout> owners_;
    const PyObject* end_ = nullptr;
    ArgumentName name_;
};

// The InterruptCheck of a call that reads arrays in place: once the signal
// handlers had their turn at a poll, every watched array must be as it was.
// It must outlive the checks it hands out.
template <std::size_t Count>
class WatchedArrays {
public:
    explicit WatchedArrays(std::array<std::optional<ArrayWatch>, Count> watches) : watches_(std::move(watches)) {}
    WatchedArrays(const WatchedArrays&) = delete;
    WatchedArrays& operator=(const WatchedArrays&) = delete;

    [[nodiscard]] InterruptCheck signal_check() const noexcept { return InterruptCheck(&poll, this); }

private:
    static void poll(const void* context) {
        check_pending_signals();
        for (const std::optional<ArrayWatch>& watch : static_cast<const WatchedArrays*>(context)->watches_) {
            if (watch) watch->check();
        }
    }

    std::array<std::optional<ArrayWatch>, Count> watches_;
};

}  // namespace kelvane::py
