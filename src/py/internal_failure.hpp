#pragma once
// The internal-failure exception: raised when one of the module's own
// invariants broke. It derives from BaseException so that `except Exception`
// in user code does not swallow what is a bug in this module.
#include "py/error.hpp"

namespace kelvane::py {

// Writes the report to standard error, naming the place that threw
// `failure` (a BrokenInvariant), and sets the internal-failure exception
// carrying its message.
void raise_internal_failure(const Error& failure) noexcept;

// Creates the exception class, once per process (the module does so when it
// is imported, so that raising it later runs nothing else first).
void make_internal_failure_type();

}  // namespace kelvane::py
