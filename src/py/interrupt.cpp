/*
 * Runs pending signal handlers and throws PythonError when one raised, for use as a call's
 * InterruptCheck.
 */
#include "py/interrupt.hpp"

#include "py/error.hpp"

namespace kelvane::py {

void check_pending_signals() {
    if (PyErr_CheckSignals() < 0) throw_python_error();
}

InterruptCheck signal_check() noexcept {
    return InterruptCheck([](const void*) { check_pending_signals(); });
}

}  // namespace kelvane::py
