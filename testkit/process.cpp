/*
 * Runs a program as a child process for tests. The constructor wires three pipes, builds argv and
 * the environment, forks and execs, then writes all input and closes standard input. Output
 * collects in result_ through pump, which polls the open read ends and closes each one at end of
 * file; out_so_far and err_so_far pump without waiting, and wait reaps the child (killing it at
 * the deadline), drains both pipes and then fills in the exit status or signal. The destructor
 * kills and reaps a child that wait never reaped.
 */
#include "testkit/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {
// Must run right after the failed call, while errno still holds that call's error.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}
} // namespace

ChildProcess::ChildProcess(const Options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these ends out of the exec'd program; dup2 in the child clears the flag on
    // descriptors 0 to 2, so only those three reach it.
    check(pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
    check(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
    check(pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
    // What the child gets as standard output, and the end that the parent reads (or -1).
    int out_write = out_pipe[1];
    int out_read = out_pipe[0];
    // closed_pipe: the child writes into a pipe that has no reader, so its writes meet SIGPIPE or
    // EPIPE.
    if (options.output == StandardOutput::closed_pipe) {
        close(out_read);
        out_read = -1;
    } else if (options.output == StandardOutput::full_device) {
        close(out_read);
        close(out_write);
        out_read = -1;
        // With full_device, /dev/full replaces the pipe entirely and nothing is read back.
        out_write = open("/dev/full", O_WRONLY | O_CLOEXEC);
        check(out_write >= 0, "open /dev/full");
    }

    // Every inherited entry whose name is neither overridden nor unset comes first, then every
    // override, so a name listed in unset can still be added back through environment.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // An entry without '=' gives npos, so its key is the whole entry.
        std::string key = entry.substr(0, entry.find('='));
        if (options.environment.count(key) == 0 &&
            std::find(options.unset.begin(), options.unset.end(), key) == options.unset.end()) {
            env_strings.push_back(entry);
        }
    }
    for (const auto& [key, value] : options.environment) {
        env_strings.push_back(key + "=" + value);
    }
    // env and argv point into env_strings and argv_strings, which must outlive execve; everything
    // is built before fork, so the child only duplicates descriptors, resets signals and changes
    // folder before exec.
    std::vector<char*> env;
    for (auto& s : env_strings) {
        env.push_back(s.data());
    }
    env.push_back(nullptr);
    std::vector<std::string> argv_strings = options.argv;
    std::vector<char*> argv;
    for (auto& s : argv_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_write, 1);
        dup2(err_pipe[1], 2);
        // Background jobs of scripts start with signals ignored; the child gets the defaults.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        // Both a failed chdir and a failed execve exit with 127, so the parent sees the same
        // status either way.
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
            _exit(127);
        }
        // execve does no PATH search, so argv[0] must name the program file itself.
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    // The parent closes the child's ends, so its reads see end of file once the child and anything
    // that inherited those descriptors have closed them.
    close(in_pipe[0]);
    close(out_write);
    close(err_pipe[1]);
    out_fd_ = out_read;
    err_fd_ = err_pipe[0];
    // The input is small; a pipe buffer holds it whole.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < options.input.size()) {
        ssize_t n =
            write(in_pipe[1], options.input.data() + written, options.input.size() - written);
        // On an error or a zero-byte write, the rest of the input is dropped.
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Closing the write end gives the child end of file on its input.
    close(in_pipe[1]);
}

ChildProcess::~ChildProcess() {
    // Once wait has set done_, the child has been reaped and its pid may already belong to another
    // process, so it is not killed.
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
    if (err_fd_ >= 0) {
        close(err_fd_);
    }
}

// Reads the child's SigCgt mask from /proc; bit n-1 stands for signal n, so SIGTERM (15) is bit
// 14. Gives false when the file cannot be opened, and all zero bits when no SigCgt line turns up.
bool ChildProcess::catches(int signal_number) const {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    unsigned long long caught = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) {
            break;
        }
    }
    std::fclose(status);
    return (caught >> (signal_number - 1)) & 1u;
}

// Compares the link target of each /proc/<pid>/fd entry with the weakly canonical form of file; an
// error while listing the folder ends the loop with false.
bool ChildProcess::has_open(const std::filesystem::path& file) const {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, error);
    for (std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid_) + "/fd", error);
         !error && fds != std::filesystem::directory_iterator(); fds.increment(error)) {
        std::error_code unreadable; // a descriptor closed while we look
        if (std::filesystem::read_symlink(fds->path(), unreadable) == wanted) {
            return true;
        }
    }
    return false;
}

void ChildProcess::signal(int number) {
    kill(pid_, number);
}

// Waits up to timeout_ms for either open read end, then reads at most 64 KiB once from each ready
// end. A read of 0 (end of file) or an error closes that end and sets it to -1, so later pumps
// skip it; with both ends closed, pump returns at once.
void ChildProcess::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int nfds = 0;
    pollfd active[2];
    for (auto& f : fds) {
        if (f.fd >= 0) {
            active[nfds++] = f;
        }
    }
    if (nfds == 0) {
        return;
    }
    // A timeout, an error or an interruption all mean nothing is read this round.
    if (poll(active, static_cast<nfds_t>(nfds), timeout_ms) <= 0) {
        return;
    }
    for (int i = 0; i < nfds; ++i) {
        if (active[i].revents == 0) {
            continue;
        }
        char buffer[65536];
        ssize_t n = read(active[i].fd, buffer, sizeof buffer);
        // active holds copies, so comparing descriptors picks which buffer and which member to
        // update.
        std::string& sink = active[i].fd == out_fd_ ? result_.out : result_.err;
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else {
            int& fd = active[i].fd == out_fd_ ? out_fd_ : err_fd_;
            close(fd);
            fd = -1;
        }
    }
}

const std::string& ChildProcess::out_so_far() {
    pump(0);
    return result_.out;
}

const std::string& ChildProcess::err_so_far() {
    pump(0);
    return result_.err;
}

// Polls waitpid while pumping for about 20 ms at a time, so a child blocked on a full pipe keeps
// moving. Past the deadline it sends SIGKILL, reaps the child and sets timed_out; then it drains
// both pipes until each reaches end of file.
ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        pump(20);
    }
    // Set before draining, so the destructor never kills a pid that has already been reaped.
    done_ = true;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        pump(1000);
    }
    // A timed-out child ends by SIGKILL, so signal becomes 9 and exit_status stays -1.
    if (WIFEXITED(status)) {
        result_.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

// The child lives only for this call; wait returns result_ by value, so the result outlives the
// destructor.
ProcessResult run_process(const ChildProcess::Options& options, std::chrono::milliseconds timeout) {
    ChildProcess child(options);
    return child.wait(timeout);
}

} // namespace testkit
