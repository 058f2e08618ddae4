#include "py/interrupt.hpp"

#include "py/error.hpp"

namespace kelvane::py {

namespace {

void check_signals() {
    if (PyErr_CheckSignals() < 0) throw_python_error();
}

}  // namespace

InterruptCheck signal_check() noexcept { return InterruptCheck(&check_signals); }

}  // namespace kelvane::py
