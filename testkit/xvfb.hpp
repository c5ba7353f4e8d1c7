#pragma once

#include <string>
#include <sys/types.h>

namespace testkit {

// Test support: a real X server (Xvfb) of its own for the test, on a free display number, ended
// when the value ends.
class Xvfb {
  public:
    Xvfb(int width = 1280, int height = 720);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; } // ":93"

    // Runs a shell command with DISPLAY set to this server; gives its exit status.
    int run(const std::string& command) const;
    // The colour of the screen's pixel at (x, y), counted from the top left, as "r,g,b".
    std::string pixel(int x, int y) const;

  private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace testkit
