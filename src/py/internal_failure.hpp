#pragma once
// The internal-failure exception: raised when one of the module's own
// invariants broke. It derives from BaseException so that `except Exception`
// in user code does not swallow what is a bug in this module.
#include "py/error.hpp"

namespace kelvane::py {

// Writes the report to standard error and sets the internal-failure
// exception carrying the failure's message.
void raise_internal_failure(const InternalFailure& failure) noexcept;

}  // namespace kelvane::py
