#pragma once
// The conversion of one bound parameter with the note that names it, for
// code that converts several parameters together outside a declaration's
// own argument list.
#include <string_view>

#include "py/convert.hpp"

namespace kelvane::py {

// Converts a given parameter, with the note naming it on failure.
template <class Convert>
[[nodiscard]] auto parameter(PyObject* slot, std::string_view name, Convert&& convert) {
    return converting(name, [&] { return convert(slot); });
}

}  // namespace kelvane::py
