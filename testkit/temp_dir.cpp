/*
 * Makes a fresh uniquely named folder with mkdtemp, and removes it with everything inside when the
 * value is destroyed.
 */
#include "testkit/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testkit {

TempDir::TempDir(std::string_view prefix, const std::filesystem::path& base) {
    const std::filesystem::path folder =
        base.empty() ? std::filesystem::temp_directory_path() : base;
    // mkdtemp replaces the six trailing X's in place, so pattern then holds the path of the folder
    // that was made.
    std::string pattern = (folder / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form swallows failures, so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testkit
