/*
 * Reports broken invariants to standard error and raises them as kelvane.InternalFailure.
 * format_report builds a header naming the thread, its kernel id and the throw location, then the
 * message, then either a backtrace or a one-time hint, as chosen by KELVANE_BACKTRACE.
 * raise_internal_failure writes that report with write(2) before it looks up the exception type,
 * which is created once per process and derives from BaseException, and then sets the exception
 * with the message. If the report itself throws anything but PythonError, the process aborts.
 */
#include "py/internal_failure.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "py/once.hpp"

namespace kelvane::py {
namespace {

constexpr const char* backtrace_setting = "KELVANE_BACKTRACE";
constexpr std::string_view generic_message = "internal failure in kelvane";

enum class TraceMode { None, Short, Full };

// Read once per process: a report must not depend on what Python code did
// to the environment since.
TraceMode trace_mode() {
    // An unset variable or "0" gives None, "full" gives Full, and any other value, such as "1" or
    // "yes", gives Short.
    static const TraceMode mode = [] {
        const char* const value = std::getenv(backtrace_setting);
        if (value == nullptr || std::string_view(value) == "0") return TraceMode::None;
        if (std::string_view(value) == "full") return TraceMode::Full;
        return TraceMode::Short;
    }();
    return mode;
}

std::string thread_name() {
    std::array<char, 64> name{};
    // A failed lookup or an empty name gives "<unnamed>"; the buffer holds at most 64 bytes
    // including the terminator.
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0 || name[0] == '\0')
        return "<unnamed>";
    return name.data();
}

void append_trace(std::string& report, TraceMode mode) {
    constexpr int max_frames = 128;
    constexpr int short_frames = 16;
    std::array<void*, max_frames> frames{};
    // backtrace_symbols returns one malloc'd block, so the unique_ptr frees it with std::free;
    // when it returns NULL the report gets no trace at all.
    const int count = backtrace(frames.data(), max_frames);
    const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.data(), count),
                                                                &std::free);
    if (!symbols) return;
    // In Short mode with 40 captured frames, frames 0 to 15 are shown and the note follows; with
    // 10 frames, all 10 are shown and there is no note.
    const int shown = mode == TraceMode::Full ? count : std::min(count, short_frames);
    report += "stack backtrace:\n";
    for (int i = 0; i < shown; ++i) {
        report += "  ";
        report += std::to_string(i);
        report += ": ";
        report += symbols.get()[i];
        report += '\n';
    }
    if (shown < count) report += "note: some details are omitted, run with `KELVANE_BACKTRACE=full` for a verbose backtrace.\n";
}

std::string format_report(const Error& failure, std::string_view message) {
    // exchange makes the hint appear in at most one report per process, even when threads report
    // at the same time.
    static std::atomic<bool> hint_given{false};
    const std::source_location& where = failure.where();
    std::string report = "\nthread '" + thread_name() + "' (" + std::to_string(syscall(SYS_gettid)) +
                         ") failed at " + where.file_name() + ":" + std::to_string(where.line()) + ":" +
                         std::to_string(where.column()) + " in " + where.function_name() + ":\n";
    report += message;
    report += '\n';
    const TraceMode mode = trace_mode();
    if (mode != TraceMode::None) {
        append_trace(report, mode);
    } else if (!hint_given.exchange(true)) {
        report += "note: run with `KELVANE_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    return report;
}

void write_to_stderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        // A failed or empty write drops the rest of the text, and a partial write continues from
        // where it stopped.
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

PyObject* exception_type() {
    static ProcessOnce<PyObject*> type;
    return type.get([] {
        PyObject* const created = PyErr_NewExceptionWithDoc(
            "kelvane.InternalFailure",
            "Raised when kelvane's native core detects a broken internal invariant.\n\n"
            "It derives from BaseException so that `except Exception` does not hide a bug;\n"
            "please report it together with the message written to standard error.",
            PyExc_BaseException, nullptr);
        // A creation failure leaves as PythonError with the interpreter's error set, and
        // raise_internal_failure keeps that error.
        if (created == nullptr) throw_python_error();
        return created;
    });
}

}  // namespace

// Creates the type eagerly and discards the result, so a later report only has to look it up.
void make_internal_failure_type() { static_cast<void>(exception_type()); }

void raise_internal_failure(const Error& failure) noexcept {
    try {
        // An empty message is replaced by the generic text in both the report and the exception.
        const std::string_view message = failure.message().empty() ? generic_message
                                                                   : std::string_view(failure.message());
        write_to_stderr(format_report(failure, message));
        PyObject* const type = exception_type();
        const Ref text = Ref::steal(
            PyUnicode_FromStringAndSize(message.data(), text_length(message)));
        if (text) PyErr_SetObject(type, text.get());
    } catch (const PythonError&) {
        // Creating the exception type failed; that error is set instead.
    } catch (...) {
        // The failure could not even be reported: the process state is not
        // trustworthy any more.
        write_to_stderr("kelvane: failure while reporting an internal failure\n");
        // Aborts instead of returning, because no Python exception can be relied on to carry the
        // failure.
        std::abort();
    }
}

}  // namespace kelvane::py
