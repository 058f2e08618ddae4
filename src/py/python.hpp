#pragma once
// The one place that includes the interpreter's header, so every binding file
// sees the same limited-API configuration.
#ifndef Py_LIMITED_API
#error "the extension is built against the stable ABI: define Py_LIMITED_API"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
