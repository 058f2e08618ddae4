#pragma once
// Running out of memory for one large, known request: the MemoryError names
// the number of bytes that could not be had, so a caller can tell an input
// that is simply too large from a leak.
#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

namespace kelvane {

// The exact decimal product of `factors` (element counts and the element
// size), also where it exceeds size_t: a request that no allocator grants.
[[nodiscard]] std::string byte_count_text(std::initializer_list<std::size_t> factors);

// Throws Error(OutOfMemory) "could not allocate {bytes} bytes for {what}",
// the bytes being the product of `factors`.
[[noreturn]] void throw_allocation_failure(std::initializer_list<std::size_t> factors, std::string_view what,
                                           std::source_location where = std::source_location::current());

}  // namespace kelvane
