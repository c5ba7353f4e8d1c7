#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testkit {

// A fresh folder, "<prefix>XXXXXX" under `base` (the system's temporary folder when empty),
// removed with its contents when the value ends. Throws std::system_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "invite-test-",
                     const std::filesystem::path& base = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace testkit
