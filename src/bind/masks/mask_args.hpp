#pragma once
// How masks enter the module: a Mask object, or a pycocotools-style mapping
// with "size" (h, w) and "counts" (run lengths or the compressed text).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/masks/mask_view.hpp"
#include "py/convert.hpp"

namespace kelvane::bind {

// (h, w): any sequence of exactly two unsigned 64-bit integers.
struct MaskSize {
    std::uint64_t h;
    std::uint64_t w;
    [[nodiscard]] static MaskSize from_python(PyObject* object);
};

// Run lengths: any sequence but text of unsigned 32-bit integers.
[[nodiscard]] std::vector<std::uint32_t> to_run_lengths(PyObject* object);

// A "counts" value: str or bytes is the compressed text, anything else a
// sequence of run lengths. Invalid masks raise ValueError.
[[nodiscard]] mask::Rle rle_from_coco_counts(std::uint64_t h, std::uint64_t w, PyObject* counts);

// The area of a mask argument, read as MaskArguments reads it.
[[nodiscard]] std::uint64_t mask_area_of(PyObject* object);

// The box of the foreground of a mask argument (none without foreground),
// read as MaskArguments reads it.
[[nodiscard]] std::optional<mask::PixelBox> mask_box_of(PyObject* object);

// The mask arguments of one call, read in the order they are added. A Mask
// object is read where it lies, with the footprint it keeps: its runs are
// never copied, so the caller must keep the object alive while the views
// are used (the argument list or the call's own references do). A mapping
// is decoded into storage held here. Every error passes as raised, without
// a note.
class MaskArguments {
public:
    MaskArguments() = default;
    MaskArguments(const MaskArguments&) = delete;
    MaskArguments& operator=(const MaskArguments&) = delete;

    // Reads one mask argument and returns its view.
    mask::MaskView add(PyObject* object);
    // Reads every object of a converted list, in list order.
    void add_all(const std::vector<py::Ref>& objects);

    [[nodiscard]] std::span<const mask::MaskView> views() const noexcept { return views_; }

private:
    std::vector<mask::Rle> decoded_;  // moving an Rle keeps its counts where they are
    std::vector<mask::MaskView> views_;
};

// The objects of a sequence argument (text refused), for reading later.
[[nodiscard]] std::vector<py::Ref> to_objects(PyObject* object);

}  // namespace kelvane::bind
