#pragma once
// The InterruptCheck of a Python call: it ends the call with the pending
// signal's exception (KeyboardInterrupt for Ctrl-C) when a handler raised.
#include "core/common/interrupt.hpp"

namespace kelvane::py {

// Runs the handlers of the signals that arrived since the last look; throws
// PythonError with the exception one of them raised.
void check_pending_signals();

[[nodiscard]] InterruptCheck signal_check() noexcept;

}  // namespace kelvane::py
