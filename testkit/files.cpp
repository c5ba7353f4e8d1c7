/*
 * Each helper opens the path with O_CLOEXEC, does its work through write_all or a read loop, and
 * closes the descriptor, with check_os turning any failing call into a std::system_error.
 * with_file ties the steps together: a throwing body still closes the descriptor, while the normal
 * path also checks the close.
 */
#include "testkit/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace testkit {

namespace {

// Opens the file or throws; the caller closes it with close_checked.
int open_checked(const std::filesystem::path& path, int flags, std::string_view what) {
    // Mode 0644 only matters when O_CREAT creates the file; O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    check_os(fd >= 0, what, path);
    return fd;
}

void close_checked(int fd, const std::filesystem::path& path) {
    check_os(::close(fd) == 0, "close", path);
}

// Runs `work` on the open file and closes it, also when `work` throws.
template <typename Work> void with_file(int fd, const std::filesystem::path& path, Work work) {
    // On a throw the close result is ignored and the first exception propagates; only the normal
    // path reports a failing close.
    try {
        work();
    } catch (...) {
        ::close(fd);
        throw;
    }
    close_checked(fd, path);
}

} // namespace

void check_os(bool ok, std::string_view what, const std::filesystem::path& path) {
    if (!ok) {
        // errno is read here, so each caller calls check_os straight after the call that failed.
        throw std::system_error(errno, std::generic_category(),
                                std::string(what) + " " + path.string());
    }
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried as is; a short write drops only the bytes written and
        // loops on the rest.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        check_os(written >= 0, "write", path);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = open_checked(path, O_WRONLY | O_CREAT | O_TRUNC, "create");
    with_file(fd, path, [&] { write_all(fd, bytes, path); });
}

std::string read_whole_file(const std::filesystem::path& path) {
    const int fd = open_checked(path, O_RDONLY, "open");
    std::string content;
    with_file(fd, path, [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            check_os(got >= 0, "read", path);
            // A read of 0 is end of file; the loop never stops early on a short read.
            if (got == 0) {
                break;
            }
            content.append(buffer, static_cast<std::size_t>(got));
        }
    });
    return content;
}

void make_file(const std::filesystem::path& path) {
    // O_EXCL makes creation fail when the path already exists.
    close_checked(open_checked(path, O_WRONLY | O_CREAT | O_EXCL, "create"), path);
}

void append(const std::filesystem::path& path, std::string_view bytes) {
    // Without O_CREAT a missing file fails with ENOENT.
    const int fd = open_checked(path, O_WRONLY | O_APPEND, "open");
    with_file(fd, path, [&] { write_all(fd, bytes, path); });
}

void append(const std::filesystem::path& path) {
    append(path, "x");
}

void rewrite(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = open_checked(path, O_WRONLY | O_TRUNC, "open");
    with_file(fd, path, [&] { write_all(fd, bytes, path); });
}

void rewrite(const std::filesystem::path& path) {
    rewrite(path, "x");
}

void make_folder(const std::filesystem::path& path) {
    check_os(::mkdir(path.c_str(), 0755) == 0, "mkdir", path);
}

void remove_folder(const std::filesystem::path& path) {
    check_os(::rmdir(path.c_str()) == 0, "rmdir", path);
}

void remove_file(const std::filesystem::path& path) {
    check_os(::unlink(path.c_str()) == 0, "unlink", path);
}

void move_item(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The error message names only the source path.
    check_os(::rename(from.c_str(), to.c_str()) == 0, "rename", from);
}

void change_mode(const std::filesystem::path& path, mode_t mode) {
    check_os(::chmod(path.c_str(), mode) == 0, "chmod", path);
}

void touch(const std::filesystem::path& path) {
    // Null times set access and modification times to now; flag 0 follows a symbolic link.
    check_os(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0, "utimensat", path);
}

} // namespace testkit
