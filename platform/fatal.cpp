/*
 * Reports a fatal error as one line on standard error, naming the thread, source file and line,
 * then unwinds the thread by throwing FatalError, or ends the process with status 101 when
 * unwinding is already under way. The error-code and per-file overloads only build the message
 * text and pass it on to the string form of fatal, so every report goes through report_fatal.
 */
#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id main_thread_id = std::this_thread::get_id();
} // namespace

std::string_view current_thread_name() {
    // The id is captured during static initialisation, so every other thread reads "<unnamed>".
    return std::this_thread::get_id() == main_thread_id ? "main" : "<unnamed>";
}

void report_fatal(std::string_view message, std::source_location where) {
    std::string line = "fatal error in thread '";
    line += current_thread_name();
    line += "' at ";
    line += where.file_name();
    line += ':';
    line += std::to_string(where.line());
    line += ": ";
    line += message;
    line += '\n';
    // One write, so that reports of two threads never interleave within a line.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void fatal(std::string_view message, std::source_location where) {
    report_fatal(message, where);
    // Throwing while another exception is already propagating, as from a destructor during
    // unwinding, would reach std::terminate, so the process ends here instead.
    if (std::uncaught_exceptions() > 0) {
        exit_after_fatal();
    }
    throw FatalError{};
}

std::string readable_os_error(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

void fatal(const std::error_code& error, std::source_location where) {
    fatal(readable_os_error(error), where);
}

void fatal_for_file(std::string_view file, std::string_view message, std::source_location where) {
    std::string text(file);
    text += ": ";
    text += message;
    fatal(text, where);
}

void fatal_for_file(std::string_view file, const std::error_code& error,
                    std::source_location where) {
    fatal_for_file(file, readable_os_error(error), where);
}

void exit_after_fatal() {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors, so the standard streams are flushed by
    // hand first.
    std::_Exit(101);
}

} // namespace platform
