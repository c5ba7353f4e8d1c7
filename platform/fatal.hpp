#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Thrown by `fatal` after the report line has been written. It carries nothing: its only job is to
// unwind the failing thread so that everything it owns is released in its normal order.
struct FatalError : std::exception {
    const char* what() const noexcept override { return "fatal error (already reported)"; }
};

// "main" on the thread that started the process, "<unnamed>" on every other thread.
std::string_view current_thread_name();

// Writes the one report line to standard error: thread, message, source file and line.
void report_fatal(std::string_view message, std::source_location where);

// The one way to fail: report, then unwind. When the thread is already unwinding from another
// error there is no orderly way on, so the process ends at once with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// An error from the OS or a library in its readable form, the one every report of such an error
// uses: "No such file or directory (os error 2)".
std::string readable_os_error(const std::error_code& error);

// An error from the OS or a library, in its readable form.
[[noreturn]] void fatal(const std::error_code& error,
                        std::source_location where = std::source_location::current());

// A failure that concerns one file: "<file>: <message>", the file named exactly as the program
// named it, so that the report says which file failed, not only how.
[[noreturn]] void fatal_for_file(std::string_view file, std::string_view message,
                                 std::source_location where = std::source_location::current());

// The same for an error from the OS: "assets/Quad.vert: No such file or directory (os error 2)".
[[noreturn]] void fatal_for_file(std::string_view file, const std::error_code& error,
                                 std::source_location where = std::source_location::current());

// Ends the process with status 101 without running any further release (flushes the standard
// streams first). Used when a release itself fails.
[[noreturn]] void exit_after_fatal();

// Runs a release step. A fatal error inside it must not escape a destructor (that would reach
// std::terminate): it has been reported, so the process ends with status 101 at once.
template <typename F> void in_release(F&& release) noexcept {
    try {
        release();
    } catch (const FatalError&) {
        exit_after_fatal();
    }
}

// Runs the body of a thread or of main: a fatal error ends it with the status that main returns.
template <typename F> int run_fatal_boundary(F&& body) noexcept {
    try {
        return body();
    } catch (const FatalError&) {
        return 101;
    } catch (const std::exception& error) {
        report_fatal(error.what(), std::source_location::current());
        return 101;
    }
}

} // namespace platform
