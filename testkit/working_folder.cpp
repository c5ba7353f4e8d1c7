/*
 * Changes the process-wide working folder for one scope, saving the previous folder first and
 * restoring it on destruction without throwing.
 */
#include "testkit/working_folder.hpp"

namespace testkit {

WorkingFolder::WorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

} // namespace testkit
