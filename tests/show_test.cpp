// The demo from end to end, as a real process on the headless drivers (and a real X server where a
// test needs real key input or a screenshot).
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xvfb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <regex>
#include <thread>

using namespace testkit;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string dialogue = "Brassfjell Moot // Vellmark\n"
                             "\n"
                             "Resolution pls:\n"
                             " - 0: Auto      Fullscreen (primary monitor res)\n"
                             " - 1: 1920x1080 Fullscreen\n"
                             " - 2: 1280x720  Fullscreen\n"
                             " - 3: 1280x720  Windowed (resizeable)\n"
                             "thx bruh\n";

// A copy of the shipped assets in a folder of the test's own, to change or remove files in.
struct AssetCopy {
    TempDir dir;
    AssetCopy() {
        fs::copy(fs::path(source_dir()) / "assets", dir / "assets", fs::copy_options::recursive);
    }
    fs::path operator/(const std::string& name) const { return dir / "assets" / name; }
};

ChildProcess::Options show(std::string working_directory,
                           std::map<std::string, std::string> environment = {}) {
    environment.emplace("SDL_VIDEODRIVER", "offscreen");
    environment.emplace("SDL_AUDIODRIVER", "dummy");
    return {.argv = {demo_path()},
            .input = "3\n",
            .working_directory = std::move(working_directory),
            .environment = std::move(environment)};
}

// Waits until the dialogue is answered and the window is up (SDL then catches SIGTERM).
bool answered(ChildProcess& child) {
    return eventually([&] { return child.out_so_far() == dialogue; }, 30s) &&
           eventually([&] { return child.catches(SIGTERM); }, 30s);
}

TEST(Show, RunsItsWholeLengthAndEndsByItself) {
    // Real time: the show's 107 s pass on the clock the program reads.
    auto started = std::chrono::steady_clock::now();
    ProcessResult result = run_process(show(source_dir()), 240s);
    auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, dialogue);
    EXPECT_EQ(result.err, "");
    EXPECT_GE(seconds, 107.0); // it ended by the clock, not before
}

TEST(Show, ACloseRequestEndsItEarly) {
    ChildProcess child(show(source_dir()));
    ASSERT_TRUE(answered(child));
    std::this_thread::sleep_for(1s);
    child.signal(SIGTERM); // SDL's quit event
    ProcessResult result = child.wait(30s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, dialogue);
    EXPECT_EQ(result.err, "");
}

TEST(Show, EscapeEndsItEarly) {
    Xvfb x;
    ASSERT_TRUE(x.running());
    ChildProcess child(show(source_dir(), {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", x.display()}}));
    ASSERT_TRUE(answered(child));
    // The key goes to the focused window: wait until it is mapped, give it the focus, press.
    EXPECT_EQ(x.run("timeout 60 xdotool search --sync --onlyvisible --name 'Brassfjell Moot' "
                    "windowfocus --sync"),
              0);
    EXPECT_EQ(x.run("xdotool key Escape"), 0);
    ProcessResult result = child.wait(30s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, dialogue);
}

std::vector<std::int16_t> read_samples(const fs::path& path) {
    std::string bytes = read_whole_file(path);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(Show, PlaysItsMusic) {
    TempDir dir;
    fs::path captured = dir / "captured.raw";
    ChildProcess child(show(
        source_dir(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", captured.string()}}));
    ASSERT_TRUE(answered(child));
    // 2.5 s of music captured: 16-bit stereo at 44.1 kHz.
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code ignored;
            return fs::file_size(captured, ignored) >= 44100u * 4 * 5 / 2 &&
                   fs::file_size(captured, ignored) != static_cast<std::uintmax_t>(-1);
        },
        60s));
    child.signal(SIGTERM);
    ProcessResult result = child.wait(30s);
    EXPECT_EQ(result.exit_status, 0) << result.err;

    // The music file decoded on its own, at the same format (16-bit stereo, 44.1 kHz).
    fs::path reference = dir / "reference.raw";
    std::string decode =
        "sox " + (fs::path(source_dir()) / "assets/quorvalen16inviteaudio3.ogg").string() +
        " -t raw -r 44100 -e signed -b 16 -c 2 " + reference.string() + " trim 0 3";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::vector<std::int16_t> heard = read_samples(captured);
    std::vector<std::int16_t> music = read_samples(reference);
    ASSERT_GT(heard.size(), 44100u * 2);

    // The device plays silence from its opening until the music starts: align the two on their
    // first sound.
    auto onset = [](const std::vector<std::int16_t>& samples) {
        std::size_t i = 0;
        while (i < samples.size() && std::abs(samples[i]) < 64) {
            ++i;
        }
        return i - i % 2; // a whole stereo frame
    };
    std::size_t heard_start = onset(heard), music_start = onset(music);
    ASSERT_LT(heard_start, heard.size());
    // Not silent, and it follows the file: 1.5 s from the onset correlate with the decoded music.
    std::size_t n = std::min<std::size_t>(
        {heard.size() - heard_start, music.size() - music_start, 44100u * 2 * 3 / 2});
    double energy = 0, dot = 0, music_energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double h = heard[heard_start + i], m = music[music_start + i];
        energy += h * h;
        music_energy += m * m;
        dot += h * m;
    }
    double rms = std::sqrt(energy / double(n));
    EXPECT_GT(rms, 300.0);
    EXPECT_GT(dot / std::sqrt(energy * music_energy), 0.9);
}

TEST(Show, HotReloadsAChangedShaderAndEndsOnACompileError) {
    Xvfb x;
    ASSERT_TRUE(x.running());
    AssetCopy assets;
    ChildProcess child(
        show(assets.dir.path().string(), {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", x.display()}}));
    ASSERT_TRUE(answered(child));
    std::this_thread::sleep_for(2s);

    write_file(assets / "Quorvalen16Invite.frag", R"(#version 410 core
out vec4 color;
void main() { color = vec4(1.0, 0.0, 1.0, 1.0); }
)");
    auto saved = std::chrono::steady_clock::now();
    // The screenshot that first shows the colour was taken no earlier than its start: that start
    // bounds how long the change took to reach the screen.
    auto shot = saved, shown = saved;
    EXPECT_TRUE(eventually(
        [&] {
            shot = std::chrono::steady_clock::now();
            bool magenta = x.pixel(640, 360) == "255,0,255";
            shown = std::chrono::steady_clock::now();
            return magenta;
        },
        30s));
    // Reported, not asserted on: machines are shared.
    std::cout << "reload on screen: the first screenshot showing it started "
              << std::chrono::duration<double>(shot - saved).count() << " s and ended "
              << std::chrono::duration<double>(shown - saved).count() << " s after the save\n";

    write_file(assets / "Quorvalen16Invite.frag", "#version 410 core\nvoid main() { nonsense }\n");
    ProcessResult result = child.wait(30s);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, dialogue);
    EXPECT_TRUE(std::regex_search(
        result.err, std::regex("^fatal error in thread 'main' at engine/src/shaders\\.cpp:[0-9]+: "
                               "Shader compilation failed:\n0:2\\(")))
        << result.err;
}

TEST(Show, AMissingMusicFileEndsItWithCouldntCreateStream) {
    AssetCopy assets;
    fs::remove(assets / "quorvalen16inviteaudio3.ogg");
    ProcessResult result = run_process(show(assets.dir.path().string()), 60s);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, dialogue);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex(
            "fatal error in thread 'main' at src/audio\\.cpp:[0-9]+: Couldn't create stream\n")))
        << result.err;
}

TEST(Show, AMissingImageEndsItAtThePreload) {
    AssetCopy assets;
    fs::remove(assets / "forest_env.jpg");
    // With the disk audio driver, an initialised audio library would leave its capture file.
    fs::path captured = assets.dir / "captured.raw";
    ProcessResult result =
        run_process(show(assets.dir.path().string(),
                         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", captured.string()}}),
                    60s);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, dialogue);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex(
            "fatal error in thread 'main' at engine/src/asset_manager\\.cpp:[0-9]+: "
            "assets/forest_env\\.jpg: IO error: No such file or directory \\(os error 2\\)\n")))
        << result.err;
    EXPECT_FALSE(fs::exists(captured));
}

// The show where no display is to be found: no X11 or Wayland display and no video driver named.
// Without WAYLAND_DISPLAY, libwayland still looks for "wayland-0" in XDG_RUNTIME_DIR (and complains
// on stderr when that is not set): an empty folder of the test's own keeps out both the machine's
// compositor and the complaint.
ChildProcess::Options without_a_display(ChildProcess::Options options, const TempDir& runtime) {
    options.environment.erase("SDL_VIDEODRIVER");
    options.environment["XDG_RUNTIME_DIR"] = runtime.path().string();
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    return options;
}

TEST(Show, WithoutADisplayItEndsBeforeTheMusicSayingHowToGetOne) {
    // Answer 0 asks for the primary monitor before it opens the window; either way the first ask
    // of SDL's video ends it, with the same report.
    std::vector<std::string> reports;
    for (const char* answer : {"3\n", "0\n"}) {
        TempDir dir, runtime;
        fs::path captured = dir / "captured.raw";
        ChildProcess::Options options =
            without_a_display(show(source_dir(), {{"SDL_AUDIODRIVER", "disk"},
                                                  {"SDL_DISKAUDIOFILE", captured.string()}}),
                              runtime);
        options.input = answer;
        ProcessResult result = run_process(options, 60s);
        EXPECT_EQ(result.exit_status, 101) << answer;
        EXPECT_EQ(result.out, dialogue) << answer;
        EXPECT_TRUE(std::regex_match(
            result.err,
            std::regex("fatal error in thread 'main' at platform/window\\.cpp:[0-9]+: No display "
                       "found: SDL could start only its (offscreen|dummy|evdev) video driver, "
                       "which shows nothing; set DISPLAY \\(X11\\) or WAYLAND_DISPLAY "
                       "\\(Wayland\\), or name a driver in SDL_VIDEODRIVER\n")))
            << answer << result.err;
        // With the disk audio driver, an initialised audio library would leave its capture file.
        EXPECT_FALSE(fs::exists(captured)) << answer;
        reports.push_back(result.err);
    }
    EXPECT_EQ(reports[0], reports[1]);
}

TEST(Show, ADisplayOrADriverNamedOnPurposeShowsFrames) {
    Xvfb x;
    ASSERT_TRUE(x.running());
    struct Row {
        const char* what;
        std::map<std::string, std::string> environment;
    } rows[] = {
        {"offscreen named", {{"SDL_VIDEODRIVER", "offscreen"}}},
        // x11 cannot start without DISPLAY; SDL takes the next entry, compared regardless of case.
        {"offscreen named in a list", {{"SDL_VIDEODRIVER", "x11,OffScreen"}}},
        {"x11 picked by SDL itself", {{"DISPLAY", x.display()}}},
    };
    for (const Row& row : rows) {
        TempDir runtime;
        ChildProcess::Options options = without_a_display(show(source_dir()), runtime);
        for (const auto& [key, value] : row.environment) {
            options.environment[key] = value;
        }
        ChildProcess child(options);
        EXPECT_TRUE(answered(child)) << row.what;
        std::this_thread::sleep_for(1s);
        // SDL's quit event is taken only in the frame loop: status 0 says the show got that far.
        child.signal(SIGTERM);
        ProcessResult result = child.wait(30s);
        EXPECT_EQ(result.exit_status, 0) << row.what << ": " << result.err;
        EXPECT_EQ(result.out, dialogue) << row.what;
        EXPECT_EQ(result.err, "") << row.what;
    }
}

TEST(Show, WithoutAnAssetsFolderTheReportNamesTheFirstFileOfThePreload) {
    TempDir empty;
    ProcessResult result = run_process(show(empty.path().string()), 60s);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, dialogue);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex("fatal error in thread 'main' at engine/src/asset_manager\\.cpp:[0-9]+: "
                   "assets/Quad\\.vert: No such file or directory \\(os error 2\\)\n")))
        << result.err;
}

} // namespace
