/*
 * Starts a private Xvfb server for a test and lets the test run commands and sample pixels on that
 * display. The constructor tries display numbers from a start based on the pid, forks Xvfb on the
 * first number that has no lock file, and waits for its socket. run and pixel put DISPLAY in front
 * of a shell command. If no server comes up, pid_ stays -1 and running() reports false.
 */
#include "testkit/xvfb.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testkit {

Xvfb::Xvfb(int width, int height) {
    // Starting at 90 plus pid mod 100 spreads parallel test processes apart; pid 4321, for
    // example, starts at 111 and may try up to 299.
    for (int number = 90 + getpid() % 100; number < 300; ++number) {
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (std::filesystem::exists(lock)) {
            continue;
        }
        display_ = ":" + std::to_string(number);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            // The server's messages go to /dev/null so they do not mix into test output.
            std::freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // Up to 500 checks 10 ms apart, about 5 seconds, for the server's socket to appear.
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(socket)) {
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                break; // that display was taken after all
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This number did not come up; the loop moves on to the next one.
        pid_ = -1;
    }
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

int Xvfb::run(const std::string& command) const {
    std::string line = "DISPLAY=" + display_ + " " + command;
    // The shell runs the line; anything other than a normal exit, such as death by a signal, gives
    // -1.
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Xvfb::pixel(int x, int y) const {
    // ImageMagick's import crops one pixel of the root window and prints it as text, and tail
    // keeps the last line, the one for that pixel.
    std::string command = "DISPLAY=" + display_ + " import -window root -crop 1x1+" +
                          std::to_string(x) + "+" + std::to_string(y) +
                          " -depth 8 txt:- 2>/dev/null | tail -n 1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    // "0,0: (255,0,0)  #FF0000  red": the first parenthesised triple.
    auto open = text.find('(');
    auto close = text.find(')', open);
    // An empty result means no text came back, for example when no server answers.
    if (open == std::string::npos || close == std::string::npos) {
        return "";
    }
    std::string rgb = text.substr(open + 1, close - open - 1);
    // Spaces are dropped, so "(255, 0, 0)" becomes "255,0,0".
    std::string compact;
    for (char c : rgb) {
        if (c != ' ') {
            compact += c;
        }
    }
    return compact;
}

} // namespace testkit
