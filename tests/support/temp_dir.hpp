#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// Test support: a fresh folder under the system's temporary folder, removed with its contents
// when the value ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_whole_file(const std::filesystem::path& path);

// Polls `done` every millisecond until it holds or the time is up; gives its last answer.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The number at the start of a field of /proc/self/status ("Threads", "VmRSS" in KiB); -1 when
// the field is missing.
long process_status(const std::string& field);

// The number of threads of this process.
int thread_count();
// The same, once a thread has been started and joined, so that helper threads that a sanitizer's
// runtime starts with the first thread are counted already.
int baseline_thread_count();
