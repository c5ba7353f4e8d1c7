/*
 * Reads this process's own counters from /proc: a status field by name, the number of threads, and
 * the number of open descriptors.
 */
#include "testkit/proc_status.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testkit {

long process_status(const std::string& field) {
    const std::string prefix = field + ":";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 tests for a prefix, and the colon keeps "Threads" from matching any
        // longer field name; stol skips the tab and stops before a unit such as " kB".
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

int thread_count() {
    return static_cast<int>(process_status("Threads"));
}

int baseline_thread_count() {
    // A trivial thread started and joined first lets helper threads from a runtime start before
    // the count is taken.
    std::thread([] {}).join();
    return thread_count();
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

} // namespace testkit
