#pragma once
// How masks enter the module: a Mask object, or a pycocotools-style mapping
// with "size" (h, w) and "counts" (run lengths or the compressed text).
#include <cstdint>
#include <vector>

#include "core/masks/mask.hpp"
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

// A mask argument as an Rle of the caller's own; every error passes as
// raised, without a note.
[[nodiscard]] mask::Rle extract_rle(PyObject* object);

// A converted list of mask arguments, read in list order.
[[nodiscard]] std::vector<mask::Rle> extract_rles(const std::vector<py::Ref>& objects);

// The objects of a sequence argument (text refused), for reading later.
[[nodiscard]] std::vector<py::Ref> to_objects(PyObject* object);

}  // namespace kelvane::bind
