#include "py/at_import.hpp"

#include "py/array_memory.hpp"
#include "py/borrow.hpp"
#include "py/convert.hpp"
#include "py/internal_failure.hpp"

namespace kelvane::py {

void find_process_wide_objects() {
    make_internal_failure_type();
    static_cast<void>(sequence_type_name());
    find_exporter_types();
    try {
        find_borrow_registry();
    } catch (const Error&) {
        // Left for the first call that needs NumPy, which reports it.
        PyErr_Clear();
    }
}

}  // namespace kelvane::py
