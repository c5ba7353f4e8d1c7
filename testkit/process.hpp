#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

// Test support: runs a program as a child process with given standard input, working folder and
// environment, and collects its exit status, standard output bytes and standard error.
struct ProcessResult {
    int exit_status = -1; // -1 when it was ended by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Where a child's standard output goes: collected into ProcessResult::out, a pipe whose reading
// end is closed before the child starts, or /dev/full, where every write fails with ENOSPC.
enum class StandardOutput { collected, closed_pipe, full_device };

class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> argv;
        std::string input;             // written to standard input, which is then closed
        std::string working_directory; // empty: the test's own
        std::map<std::string, std::string> environment; // added to (or replacing) the test's
        // Names taken out of the test's environment; `environment` may still add them.
        std::vector<std::string> unset = {};
        StandardOutput output = StandardOutput::collected;
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess(); // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number);
    // Standard output and error collected so far (reads what is pending without waiting).
    const std::string& out_so_far();
    const std::string& err_so_far();
    // Waits for the end, collecting output; kills the child when the timeout passes.
    ProcessResult wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }
    // Whether the child has a handler of its own installed for the signal (SDL installs one for
    // SIGTERM and SIGINT when its video starts).
    bool catches(int signal_number) const;
    // Whether the child has the file open now.
    bool has_open(const std::filesystem::path& file) const;

  private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ProcessResult result_;
    bool done_ = false;
};

ProcessResult run_process(const ChildProcess::Options& options,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The demo as built next to the tests, and the repository's root folder.
inline const char* demo_path() {
    return DEMO_PATH;
}
inline const char* source_dir() {
    return SOURCE_DIR;
}

} // namespace testkit
