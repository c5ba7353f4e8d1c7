#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace testkit {

// File operations for tests and benchmarks, each a known sequence of system calls so that what a
// file-change notifier reports is predictable. Each throws std::system_error, naming the operation
// and the path, when a call fails.

// Throws the current OS error (errno) as "<what> <path>: <error>" unless `ok`.
void check_os(bool ok, std::string_view what, const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, across short writes and interruptions.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// Creates or truncates the file, writes `bytes` and closes it.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Opens, reads to the end and closes the file.
std::string read_whole_file(const std::filesystem::path& path);

// Creates an empty file that must not exist yet.
void make_file(const std::filesystem::path& path);
// Opens an existing file for appending, writes `bytes` ("x" when not given) and closes it.
void append(const std::filesystem::path& path, std::string_view bytes);
void append(const std::filesystem::path& path);
// Opens an existing file with truncation, as cp and most in-place writers do, writes `bytes` ("x"
// when not given) and closes it. Overloads rather than defaults, so that the one-path forms can be
// passed as plain functions.
void rewrite(const std::filesystem::path& path, std::string_view bytes);
void rewrite(const std::filesystem::path& path);

void make_folder(const std::filesystem::path& path);
void remove_folder(const std::filesystem::path& path);
void remove_file(const std::filesystem::path& path);
void move_item(const std::filesystem::path& from, const std::filesystem::path& to);
void change_mode(const std::filesystem::path& path, mode_t mode);
// Sets the file's times to now; its content stays.
void touch(const std::filesystem::path& path);

} // namespace testkit
