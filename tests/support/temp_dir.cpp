/*
 * Test helpers: a temporary folder made on construction and deleted with its contents on
 * destruction, whole-file writing and reading, polling until a condition holds, and thread counts
 * read from the Linux process status file.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // afterwards it holds the created folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "invite-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failures instead of throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Past the deadline, done is asked once more, so a condition that came true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long process_status(const std::string& field) {
    const std::string prefix = field + ":";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            // stol skips the blanks after the colon and stops at the unit, so 'VmRSS:\t  1234 kB'
            // gives 1234.
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

int thread_count() {
    return static_cast<int>(process_status("Threads"));
}

int baseline_thread_count() {
    std::thread([] {}).join();
    return thread_count();
}
