#pragma once
// The one way a computation fails: a kind, which decides the Python exception
// the binding layer raises for it, a message that names the offending values,
// and the place in the source that raised it, so that the report of a broken
// invariant points at the check that found it rather than at the entry point.
#include <exception>
#include <source_location>
#include <string>
#include <utility>

namespace kelvane {

enum class ErrorKind {
    InvalidValue,     // the caller's input cannot be taken: ValueError
    Overflow,         // a number outside the range it must fit: OverflowError
    OutOfMemory,      // a result larger than memory can hold: MemoryError
    BrokenInvariant,  // one of the module's own invariants broke: the internal failure
};

class Error : public std::exception {
public:
    Error(ErrorKind kind, std::string message, std::source_location where = std::source_location::current())
        : kind_(kind), message_(std::move(message)), where_(where) {}

    [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const std::source_location& where() const noexcept { return where_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    ErrorKind kind_;
    std::string message_;
    std::source_location where_;
};

[[noreturn]] inline void throw_invalid_value(std::string message,
                                             std::source_location where = std::source_location::current()) {
    throw Error(ErrorKind::InvalidValue, std::move(message), where);
}

[[noreturn]] inline void throw_overflow(std::string message,
                                        std::source_location where = std::source_location::current()) {
    throw Error(ErrorKind::Overflow, std::move(message), where);
}

[[noreturn]] inline void throw_out_of_memory(std::string message,
                                             std::source_location where = std::source_location::current()) {
    throw Error(ErrorKind::OutOfMemory, std::move(message), where);
}

[[noreturn]] inline void throw_broken_invariant(std::string message,
                                                std::source_location where = std::source_location::current()) {
    throw Error(ErrorKind::BrokenInvariant, std::move(message), where);
}

}  // namespace kelvane
