#pragma once
// The InterruptCheck of a Python call: it ends the call with the pending
// signal's exception (KeyboardInterrupt for Ctrl-C) when a handler raised.
#include "core/common/interrupt.hpp"

namespace kelvane::py {

[[nodiscard]] InterruptCheck signal_check() noexcept;

}  // namespace kelvane::py
