/*
 * Tests audio::play and the audio::Audio value it returns against a scripted BASS. BassScript
 * swaps platform::bass_table for five static functions that log each call as text and return
 * values the test sets, and restores the real table when it ends; current_ points the static
 * functions at the live script, so only one script can be active at a time. Parameterised cases
 * check the call order and where play stops with a fatal error, and further tests check the
 * arguments passed on, freeing at the end of Audio, and the report when freeing fails.
 */
#include "src/audio.hpp"

#include "platform/bass.hpp"
#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <regex>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// Audio holds no data and cannot be default-made, copied or moved, so a value reaches its caller
// only as a returned prvalue, as in audio::play(path).
static_assert(std::is_empty_v<audio::Audio>);
static_assert(!std::is_default_constructible_v<audio::Audio>);
static_assert(!std::is_copy_constructible_v<audio::Audio>);
static_assert(!std::is_copy_assignable_v<audio::Audio>);
static_assert(!std::is_move_constructible_v<audio::Audio>);
static_assert(!std::is_move_assignable_v<audio::Audio>);
// The destructor must not throw, because it also runs while a FatalError unwinds.
static_assert(std::is_nothrow_destructible_v<audio::Audio>);

// A scripted audio library: while it lives, the five calls log themselves as
// "BASS_Name(arg, ...)" and answer what the test set.
class BassScript {
  public:
    // saved_ copies the real table before it is replaced; the braces list the five functions in
    // the order of the table's members, as aggregate initialisation requires.
    BassScript() : saved_(platform::bass_table) {
        current_ = this;
        platform::bass_table = {&get_version, &init, &stream_create_file, &channel_play, &free_all};
    }
    ~BassScript() {
        platform::bass_table = saved_;
        current_ = nullptr;
    }
    BassScript(const BassScript&) = delete;
    BassScript& operator=(const BassScript&) = delete;

    DWORD version = 0x02040000;
    BOOL init_result = TRUE;
    // Any non-zero handle counts as success; 0 makes play fail with "Couldn't create stream".
    HSTREAM stream = 7;
    BOOL play_result = TRUE;
    BOOL free_result = TRUE;
    // Every call is logged in order, and tests compare the whole list.
    std::vector<std::string> calls;

  private:
    static DWORD get_version() {
        current_->calls.push_back("BASS_GetVersion()");
        return current_->version;
    }
    static BOOL init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid) {
        current_->calls.push_back("BASS_Init(" + std::to_string(device) + ", " +
                                  std::to_string(freq) + ", " + std::to_string(flags) + ", " +
                                  pointer(win) + ", " + pointer(dsguid) + ")");
        return current_->init_result;
    }
    static HSTREAM stream_create_file(BOOL mem, const void* file, QWORD offset, QWORD length,
                                      DWORD flags) {
        // With mem FALSE the file argument is a NUL-terminated name.
        std::string name = mem == FALSE ? "\"" + std::string(static_cast<const char*>(file)) + "\""
                                        : pointer(file);
        current_->calls.push_back("BASS_StreamCreateFile(" + boolean(mem) + ", " + name + ", " +
                                  std::to_string(offset) + ", " + std::to_string(length) + ", " +
                                  std::to_string(flags) + ")");
        return current_->stream;
    }
    static BOOL channel_play(DWORD handle, BOOL restart) {
        current_->calls.push_back("BASS_ChannelPlay(" + std::to_string(handle) + ", " +
                                  boolean(restart) + ")");
        return current_->play_result;
    }
    static BOOL free_all() {
        current_->calls.push_back("BASS_Free()");
        return current_->free_result;
    }
    // Only whether a pointer is null is logged, so the log never depends on addresses.
    static std::string pointer(const void* p) { return p == nullptr ? "null" : "ptr"; }
    // FALSE and TRUE are logged by name and any other value as its number, so 2 logs as "2".
    static std::string boolean(BOOL b) {
        return b == FALSE ? "FALSE" : b == TRUE ? "TRUE" : std::to_string(b);
    }

    // Set by the live script's constructor; the static callbacks read and write through it, so
    // they may run only while a script lives.
    static inline BassScript* current_ = nullptr;
    platform::BassTable saved_;
};

const std::string path = "assets/quorvalen16inviteaudio3.ogg";
const std::string version_call = "BASS_GetVersion()";
// The Init call as play makes it: device -1, 44100, flags 0 and two null pointers.
const std::string init_call = "BASS_Init(-1, 44100, 0, null, null)";
const std::string create_call =
    "BASS_StreamCreateFile(FALSE, \"assets/quorvalen16inviteaudio3.ogg\", 0, 0, 0)";
// 7 is BassScript's default stream handle, passed on to play.
const std::string play_call = "BASS_ChannelPlay(7, FALSE)";
const std::string free_call = "BASS_Free()";

// Runs `body`, which must end in a fatal error, and returns the message of its report line after
// checking that the line names the main thread and src/audio.cpp.
template <typename F> std::string fatal_message_of(F&& body) {
    // Standard error is captured around the body, so the report line can be checked and is kept
    // out of the test output.
    testing::internal::CaptureStderr();
    bool failed = false;
    try {
        body();
    } catch (const platform::FatalError&) {
        failed = true;
    }
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed) << "no fatal error";
    std::smatch match;
    // The whole capture must be exactly one report line; group 1 is the message after the
    // location, such as "Couldn't initialize BASS".
    static const std::regex line(R"(fatal error in thread 'main' at src/audio\.cpp:\d+: (.*)\n)");
    EXPECT_TRUE(std::regex_match(report, match, line)) << report;
    // With no match, the whole report comes back, so the failing comparison shows it.
    return match.empty() ? report : match[1].str();
}

struct Case {
    const char* name;
    DWORD version;
    BOOL init_result;
    HSTREAM stream;
    BOOL play_result;
    std::vector<std::string> calls; // the calls of play, in order
    std::string error;              // empty when play succeeds
};

// Found by gtest to name a case in its output by the case's name rather than a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The versions show that only the upper 16 bits are compared with 0x0204: 0x02041103 and
// 0x0204FFFF pass, while 0x0203FFFF, 0x02050000, 0x03040000 and the swapped 0x00000204 all fail
// after only the version call.
const Case cases[] = {
    {"version_2_3", 0x02030000, TRUE, 7, TRUE, {version_call}, "Wrong bass version, expected 2.4"},
    {"version_2_3_last_revision",
     0x0203FFFF,
     TRUE,
     7,
     TRUE,
     {version_call},
     "Wrong bass version, expected 2.4"},
    {"version_2_5", 0x02050000, TRUE, 7, TRUE, {version_call}, "Wrong bass version, expected 2.4"},
    {"version_halves_swapped",
     0x00000204,
     TRUE,
     7,
     TRUE,
     {version_call},
     "Wrong bass version, expected 2.4"},
    {"version_3_4", 0x03040000, TRUE, 7, TRUE, {version_call}, "Wrong bass version, expected 2.4"},
    {"version_2_4",
     0x02040000,
     TRUE,
     7,
     TRUE,
     {version_call, init_call, create_call, play_call},
     ""},
    {"version_2_4_revision",
     0x02041103,
     TRUE,
     7,
     TRUE,
     {version_call, init_call, create_call, play_call},
     ""},
    {"version_2_4_last_revision",
     0x0204FFFF,
     TRUE,
     7,
     TRUE,
     {version_call, init_call, create_call, play_call},
     ""},
    {"init_fails",
     0x02040000,
     FALSE,
     7,
     TRUE,
     {version_call, init_call},
     "Couldn't initialize BASS"},
    {"stream_fails",
     0x02040000,
     TRUE,
     0,
     TRUE,
     {version_call, init_call, create_call},
     "Couldn't create stream"},
    {"play_fails",
     0x02040000,
     TRUE,
     7,
     FALSE,
     {version_call, init_call, create_call, play_call},
     "Couldn't play channel"},
    // Any non-zero BOOL is TRUE.
    {"other_true_values",
     0x02040000,
     2,
     7,
     -1,
     {version_call, init_call, create_call, play_call},
     ""},
};

class PlayTest : public testing::TestWithParam<Case> {};

// The script's answers come from the case. When play should succeed, music is kept alive to see
// play's own calls, then BASS_Free must follow its end; otherwise the fatal message must match and
// the log must stop at the failing call.
TEST_P(PlayTest, CallsInOrderAndStopsAtTheFirstFailure) {
    const Case& c = GetParam();
    BassScript bass;
    bass.version = c.version;
    bass.init_result = c.init_result;
    bass.stream = c.stream;
    bass.play_result = c.play_result;

    if (c.error.empty()) {
        {
            // The inner block ends music, so the check after it sees the free call.
            audio::Audio music = audio::play(path);
            EXPECT_EQ(bass.calls, c.calls);
        }
        std::vector<std::string> with_free = c.calls;
        with_free.push_back(free_call);
        EXPECT_EQ(bass.calls, with_free);
    } else {
        EXPECT_EQ(fatal_message_of([] { audio::play(path); }), c.error);
        // No Audio came to be, so nothing frees the library.
        EXPECT_EQ(bass.calls, c.calls);
    }
}

// Test names come from the case names, for example
// Play/PlayTest.CallsInOrderAndStopsAtTheFirstFailure/init_fails.
INSTANTIATE_TEST_SUITE_P(Play, PlayTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayTest, PassesTheStreamHandleOnToPlay) {
    BassScript bass;
    // 0xDEADBEEF is 3735928559 in decimal, which is how to_string logs the handle.
    bass.stream = 0xDEADBEEF;
    { audio::Audio music = audio::play(path); }
    // Index 3 is the fourth call, ChannelPlay, after the version, init and create calls.
    EXPECT_EQ(bass.calls[3], "BASS_ChannelPlay(3735928559, FALSE)");
}

TEST(PlayTest, PassesANulTerminatedCopyOfThePath) {
    BassScript bass;
    // A view into a longer text: only its own characters reach the library.
    const std::string text = "assets/music.oggTRAILING";
    { audio::Audio music = audio::play(std::string_view(text).substr(0, 16)); }
    EXPECT_EQ(bass.calls[2], "BASS_StreamCreateFile(FALSE, \"assets/music.ogg\", 0, 0, 0)");
}

TEST(PlayTest, PassesUtf8PathBytesUnchanged) {
    BassScript bass;
    { audio::Audio music = audio::play("assets/m\xC3\xBCsik.ogg"); }
    // The two non-ASCII bytes must reach the library exactly as they were given.
    EXPECT_EQ(bass.calls[2], "BASS_StreamCreateFile(FALSE, \"assets/m\xC3\xBCsik.ogg\", 0, 0, 0)");
}

TEST(PlayTest, NulInsideThePathIsFatalAfterInitAndNamesItsPosition) {
    BassScript bass;
    using namespace std::string_view_literals;
    // The sv literal keeps the embedded NUL; "assets/a" is 8 bytes, so the NUL sits at position 8
    // counting from 0. The logged calls show the check runs after init and before the stream is
    // created.
    EXPECT_EQ(fatal_message_of([] { audio::play("assets/a\0b.ogg"sv); }),
              "NUL character in path at byte position 8");
    EXPECT_EQ(bass.calls, (std::vector<std::string>{version_call, init_call}));
}

struct FreeCase {
    const char* name;
    BOOL free_result;
    std::string output;
};

void PrintTo(const FreeCase& c, std::ostream* out) {
    *out << c.name;
}

// Only a failed free prints anything, and it prints on standard output.
const FreeCase free_cases[] = {
    {"succeeds", TRUE, ""},
    {"fails", FALSE, "Couldn't free BASS\n"},
};

class AudioEndTest : public testing::TestWithParam<FreeCase> {};

// The capture starts inside the block, after play, so it holds only what the end of music prints.
TEST_P(AudioEndTest, FreesOnceAndReportsOnlyAFailureOnStandardOutput) {
    const FreeCase& c = GetParam();
    BassScript bass;
    bass.free_result = c.free_result;
    {
        audio::Audio music = audio::play(path);
        testing::internal::CaptureStdout();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(bass.calls, (std::vector<std::string>{version_call, init_call, create_call, play_call,
                                                    free_call}));
}

// music ends while the exception from platform::fatal unwinds; the free and any failure report
// must still happen, and the fatal report must name the later failure.
TEST_P(AudioEndTest, FreesWhileAFatalErrorUnwinds) {
    const FreeCase& c = GetParam();
    BassScript bass;
    bass.free_result = c.free_result;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool failed = false;
    try {
        audio::Audio music = audio::play(path);
        platform::fatal("later failure");
    } catch (const platform::FatalError&) {
        failed = true;
    }
    std::string output = testing::internal::GetCapturedStdout();
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    EXPECT_NE(report.find(": later failure\n"), std::string::npos) << report;
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(bass.calls, (std::vector<std::string>{version_call, init_call, create_call, play_call,
                                                    free_call}));
}

INSTANTIATE_TEST_SUITE_P(Free, AudioEndTest, testing::ValuesIn(free_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioEndDeathTest, AFailureReportThatCannotBeWrittenFailsNothing) {
    // Runs as a death test in a child: standard output goes to /dev/full, so the failure report
    // cannot be written, yet the child must still exit with 0 and write nothing to standard error.
    EXPECT_EXIT(
        {
            BassScript bass;
            bass.free_result = FALSE;
            // Standard output on a device where every write fails.
            ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
            { audio::Audio music = audio::play(path); }
            // As main returns: the exit flushes standard output.
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

} // namespace
