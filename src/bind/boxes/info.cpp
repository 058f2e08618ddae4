// version() and is_debug_build(): facts fixed when the extension was built.
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

py::Ref version() { return py::to_python_text(KELVANE_VERSION); }

py::Ref is_debug_build() {
#ifdef NDEBUG
    return py::to_python_bool(false);
#else
    return py::to_python_bool(true);
#endif
}

}  // namespace

PyMethodDef& version_function() {
    static PyMethodDef record = py::no_args_function<&version>(
        "version",
        "version()\n--\n\n"
        "Return the version of the compiled core.\n\n"
        "It is fixed when the extension is built, from the same place as the package's\n"
        "`__version__`, so the native core and the Python package cannot disagree.");
    return record;
}

PyMethodDef& is_debug_build_function() {
    static PyMethodDef record = py::no_args_function<&is_debug_build>(
        "is_debug_build",
        "is_debug_build()\n--\n\n"
        "Whether the extension was compiled with debug assertions (used to warn\n"
        "before reporting benchmark timings \xe2\x80\x94 a debug build is far slower).");
    return record;
}

}  // namespace kelvane::bind
