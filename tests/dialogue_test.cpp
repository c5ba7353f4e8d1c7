// The start-up dialogue, run as the real demo process with piped standard input.
#include "testkit/eventually.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <regex>

using namespace testkit;

namespace {

// The exact text the demo prints before it reads an answer. Every test compares standard output
// with it: alone when the answer is refused, or followed by the acknowledgement when it is
// accepted.
const std::string menu = "Brassfjell Moot // Vellmark\n"
                         "\n"
                         "Resolution pls:\n"
                         " - 0: Auto      Fullscreen (primary monitor res)\n"
                         " - 1: 1920x1080 Fullscreen\n"
                         " - 2: 1280x720  Fullscreen\n"
                         " - 3: 1280x720  Windowed (resizeable)\n";

// Runs the demo to its end with the given bytes piped to standard input, under the offscreen video
// driver, and returns its captured output and status.
ProcessResult run_demo(const std::string& input) {
    // An empty working folder: the dialogue ends before any asset is read.
    return run_process({.argv = {demo_path()},
                        .input = input,
                        .working_directory = "/tmp",
                        .environment = {{"SDL_VIDEODRIVER", "offscreen"}}});
}

// One parameter: the name gtest appends to the test's name, and the bytes piped in as standard
// input.
struct Case {
    const char* name;
    std::string input;
};

class Accepted : public ::testing::TestWithParam<Case> {};

TEST_P(Accepted, AcknowledgesAndOpensTheWindow) {
    // The show starts; a close request (SDL's quit event) then ends it normally.
    ChildProcess child(
        {.argv = {demo_path()},
         .input = GetParam().input,
         .working_directory = source_dir(),
         .environment = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}});
    // Waits for the menu plus the nine bytes of "thx bruh\n". This shows the answer was
    // acknowledged before the start of the show is checked.
    EXPECT_TRUE(eventually([&] { return child.out_so_far().size() >= menu.size() + 9; },
                           std::chrono::seconds(60)));
    // SDL's SIGTERM handler comes and goes while a fullscreen start asks for the monitor's
    // mode, so wait for the music, which starts after the window is up to stay.
    EXPECT_TRUE(eventually(
        [&] {
            // Both conditions are polled together, so the signal goes out only once the music file
            // is open and SIGTERM is caught at the same moment.
            return child.has_open(std::string(source_dir()) +
                                  "/assets/quorvalen16inviteaudio3.ogg") &&
                   child.catches(SIGTERM);
        },
        std::chrono::seconds(60)));
    // SDL turns a caught SIGTERM into its quit event, so the demo leaves the show by its normal
    // path.
    child.signal(SIGTERM);
    ProcessResult result = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Nothing but the menu and the acknowledgement reaches standard output, even after the show
    // has run.
    EXPECT_EQ(result.out, menu + "thx bruh\n");
}

// Accepted answers show that blanks, a carriage return and Unicode white space around one digit
// are trimmed, and that input ending without a line feed still counts.
INSTANTIATE_TEST_SUITE_P(Dialogue, Accepted,
                         ::testing::Values(Case{"BlanksAround2", " 2 \n"},
                                           Case{"ConsoleCrLf3", "3\r\n"},
                                           Case{"IdeographicSpaces1", "\u30001\u3000\n"},
                                           Case{"NoBreakSpaces1", "\u00a01\u00a0\n"},
                                           Case{"Zero", "0\n"}, Case{"NoLineFeed3", "3"}),
                         [](const auto& info) { return info.param.name; });

class Refused : public ::testing::TestWithParam<Case> {};

// A refused answer ends the process with status 101 after the full menu. Standard error then holds
// a single line that names main.cpp with any line number.
TEST_P(Refused, EndsWithUrInputSuxx) {
    ProcessResult result = run_demo(GetParam().input);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, menu);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex("fatal error in thread 'main' at src/main\\.cpp:[0-9]+: ur input suxx\n")))
        << result.err;
}

// Refused answers: an empty line or no input, several digits, a number above 3, a letter, a
// full-width digit, and characters without the White_Space property in front of the digit.
INSTANTIATE_TEST_SUITE_P(Dialogue, Refused,
                         ::testing::Values(Case{"EmptyLine", "\n"}, Case{"EndOfInput", ""},
                                           Case{"TwoZeros", "00\n"}, Case{"Four", "4\n"},
                                           Case{"Letter", "a\n"}, Case{"OneBlankTwo", "1 2\n"},
                                           Case{"FullWidthOne", "\uff11\n"},
                                           // U+180E lost its White_Space property.
                                           Case{"MongolianVowelSeparator", "\u180e1\n"},
                                           Case{"ZeroWidthSpace", "\u200b1\n"}),
                         [](const auto& info) { return info.param.name; });

// An invalid UTF-8 byte makes the read itself fail, so the valid "3\n" after it is never judged.
// The decoder's message is matched only up to its fixed prefix.
TEST(Dialogue, InputThatIsNotUtf8IsAReadError) {
    ProcessResult result = run_demo("\xff"
                                    "3\n");
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, menu);
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex("fatal error in thread 'main' at src/main\\.cpp:[0-9]+: "
                               "stream did not contain valid UTF-8: .*\n")))
        << result.err;
}

struct OutputCase {
    const char* name;
    StandardOutput output;
    std::string error;
};

// gtest calls this to print a parameter in failure messages, so only the case name appears.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, EndsWithOneReportAndStatus101) {
    // An answer that would be accepted: the program must not get that far.
    ProcessResult result = run_process({.argv = {demo_path()},
                                        .input = "3\n",
                                        .working_directory = "/tmp",
                                        .environment = {{"SDL_VIDEODRIVER", "offscreen"}},
                                        .output = GetParam().output});
    // A write to the broken or full output must not kill the process by a signal; it has to end
    // through the fatal report with status 101.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 101);
    std::smatch report;
    ASSERT_TRUE(std::regex_match(
        result.err, report,
        std::regex("fatal error in thread 'main' at src/main\\.cpp:[0-9]+: (.*)\n")))
        << result.err;
    // The captured message must be exactly "standard output: " followed by the operating system's
    // text with its error number. A single full-line match means only one report was written.
    EXPECT_EQ(report[1].str(), "standard output: " + GetParam().error);
}

// Expected texts pair each system message with its errno, here 32 for a pipe whose reader is gone
// and 28 for a device that is full.
INSTANTIATE_TEST_SUITE_P(Dialogue, UnwritableOutput,
                         ::testing::Values(OutputCase{"ReaderGone", StandardOutput::closed_pipe,
                                                      "Broken pipe (os error 32)"},
                                           OutputCase{"FullDevice", StandardOutput::full_device,
                                                      "No space left on device (os error 28)"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
