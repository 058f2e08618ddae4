#pragma once
// Frame arguments given as NumPy arrays, read through their buffer: an id
// list as a one-dimensional integer array and a similarity frame as a
// two-dimensional float64 array. The element-wise path would read the same
// values through one NumPy scalar per element; for these element types it
// cannot fail, so its error texts cannot differ either. Any other array
// (a subclass, another element type, more dimensions) keeps that path.
#include <vector>

#include "bind/metrics/frames.hpp"
#include "py/python.hpp"

namespace kelvane::bind {

// True, with the ids in `out`, when `object` is such an id array.
[[nodiscard]] bool read_id_array(PyObject* object, std::vector<clear::Id>& out);
// True, with the rows in `out`, when `object` is such a similarity array.
[[nodiscard]] bool read_similarity_array(PyObject* object, SimilarityRows& out);

}  // namespace kelvane::bind
