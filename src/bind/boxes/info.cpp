// version() and is_debug_build(): facts fixed when the extension was built.
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

// The text comes from the KELVANE_VERSION macro that the build defines, so each call returns the
// same Python str.
py::Ref version_py() { return py::to_python_text(KELVANE_VERSION); }

// Decided at compile time by NDEBUG: a build that defines it (assertions off) answers False, any
// other build answers True.
py::Ref is_debug_build_py() {
#ifdef NDEBUG
    return py::to_python_bool(false);
#else
    return py::to_python_bool(true);
#endif
}

constexpr auto version = py::function<&version_py>(
    "version",
    "Return the version of the compiled core.\n\n"
    "It is fixed when the extension is built, from the same place as the package's\n"
    "`__version__`, so the native core and the Python package cannot disagree.");

constexpr auto is_debug_build = py::function<&is_debug_build_py>(
    "is_debug_build",
    "Whether the extension was compiled with debug assertions (used to warn\n"
    "before reporting benchmark timings \xe2\x80\x94 a debug build is far slower).");

// Both functions are registered through this table; it is a namespace-scope constexpr array, so it
// lives for the whole program.
constexpr py::Entry table[] = {py::entry<version>(), py::entry<is_debug_build>()};

}  // namespace

py::Entries info_entries() { return table; }

}  // namespace kelvane::bind
