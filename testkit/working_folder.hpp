#pragma once

#include <filesystem>

namespace testkit {

// Makes `folder` the working folder while it lives; the one before comes back when it ends. The
// engine finds its assets by paths relative to the working folder ("assets/...").
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path previous_;
};

} // namespace testkit
