#pragma once

#include <cstddef>
#include <string>

namespace testkit {

// What /proc says of this process.

// The number at the start of a field of /proc/self/status ("Threads", "VmRSS" in KiB); -1 when
// the field is missing.
long process_status(const std::string& field);

// The number of threads of this process.
int thread_count();
// The same, once a thread has been started and joined, so that helper threads that a sanitizer's
// runtime starts with the first thread are counted already.
int baseline_thread_count();

// The number of file descriptors this process has open.
std::size_t open_descriptors();

} // namespace testkit
