#pragma once
// What the module looks up once per process, looked up when it is imported.
//
// Each lookup imports a module or reads a module attribute, and either can
// run Python code (a `builtins.__import__` wrapper, a module `__getattr__`).
// Done on first need, that code would run in the middle of a call, between
// the test of an argument and the reading of its memory, where it could
// change what was just tested. At import, nothing has been tested yet.
namespace kelvane::py {

// NumPy's interface, the array borrow registry, the exporters that refuse
// changes while exported, the name of collections.abc.Sequence and the
// internal-failure exception. NumPy missing or unusable is not an import
// error: the calls that need it fail, and try again, as they would have.
void find_process_wide_objects();

}  // namespace kelvane::py
