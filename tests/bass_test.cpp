// The audio layer over SDL2_mixer, played through SDL's dummy driver, or through its disk driver
// where the test listens to what came out. SDL's headers come first on purpose: the layer's own
// types and constants must stand next to them.
#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/bass.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace testkit;

namespace {

namespace fs = std::filesystem;

constexpr int rate = 44100;

struct Tone {
    double seconds;
    double left_hz, left_amplitude; // amplitude as a fraction of full scale
    double right_hz, right_amplitude;
};

void write_le(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// 16-bit stereo PCM WAV of two sine tones, one per channel.
void write_wav(const fs::path& path, const Tone& tone) {
    const auto frames = static_cast<std::uint32_t>(tone.seconds * rate);
    const std::uint32_t data_bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    write_le(out, 36 + data_bytes, 4);
    out.write("WAVEfmt ", 8);
    write_le(out, 16, 4);       // format chunk size
    write_le(out, 1, 2);        // PCM
    write_le(out, 2, 2);        // channels
    write_le(out, rate, 4);     // frames per second
    write_le(out, rate * 4, 4); // bytes per second
    write_le(out, 4, 2);        // bytes per frame
    write_le(out, 16, 2);       // bits per sample
    out.write("data", 4);
    write_le(out, data_bytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (auto [hz, amplitude] : {std::pair{tone.left_hz, tone.left_amplitude},
                                     std::pair{tone.right_hz, tone.right_amplitude}}) {
            const double value = amplitude * 32767.0 * std::sin(2 * std::numbers::pi * hz * t);
            write_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))),
                     2);
        }
    }
}

std::vector<std::int16_t> read_samples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto low = static_cast<std::uint8_t>(bytes[2 * i]);
        auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(low | (high << 8));
    }
    return samples;
}

// What one channel of the captured output holds.
struct Heard {
    std::size_t first = 0, last = 0; // frames of the first and last sample above the threshold
    double rms = 0;                  // in the middle of that span
    double hz = 0;                   // from the rising zero crossings there
};

Heard listen(const std::vector<std::int16_t>& samples, int channel) {
    constexpr int threshold = 1000;
    Heard heard;
    const std::size_t frames = samples.size() / 2;
    auto at = [&](std::size_t frame) { return samples[2 * frame + channel]; };
    bool found = false;
    for (std::size_t f = 0; f < frames; ++f) {
        if (std::abs(at(f)) > threshold) {
            heard.last = f;
            if (!found) {
                heard.first = f;
                found = true;
            }
        }
    }
    if (!found || heard.last - heard.first < rate / 2) {
        return heard;
    }
    // A tenth of a second off each end keeps the encoder's ramps out of the measurement.
    const std::size_t begin = heard.first + rate / 10, end = heard.last - rate / 10;
    double sum = 0;
    // Rising zero crossings, placed between samples by linear interpolation.
    int crossings = 0;
    double first_crossing = 0, last_crossing = 0;
    for (std::size_t f = begin; f < end; ++f) {
        sum += static_cast<double>(at(f)) * at(f);
        if (f > begin && at(f - 1) < 0 && at(f) >= 0) {
            const double crossing =
                static_cast<double>(f - 1) + static_cast<double>(-at(f - 1)) / (at(f) - at(f - 1));
            if (crossings++ == 0) {
                first_crossing = crossing;
            }
            last_crossing = crossing;
        }
    }
    heard.rms = std::sqrt(sum / static_cast<double>(end - begin));
    if (crossings > 1) {
        heard.hz = (crossings - 1) / ((last_crossing - first_crossing) / rate);
    }
    return heard;
}

class BassLayerTest : public testing::Test {
  protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }

    void TearDown() override {
        BASS_Free(); // whatever a failed test left behind
    }

    // An Ogg Vorbis file of the tone, encoded by sox from a WAV of our own.
    fs::path make_ogg(const Tone& tone, const std::string& name = "tone") {
        const fs::path wav = dir_ / (name + ".wav"), ogg = dir_ / (name + ".ogg");
        write_wav(wav, tone);
        const std::string command = "sox '" + wav.string() + "' '" + ogg.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ogg;
    }

    fs::path short_ogg() { return make_ogg({0.2, 440, 0.5, 440, 0.5}, "short"); }

    TempDir temp_{"bass_test."};
    const fs::path& dir_ = temp_.path();
};

TEST_F(BassLayerTest, ReportsVersion24) {
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
}

TEST_F(BassLayerTest, PlaysAnOggFileOnceOnTheDefaultDevice) {
    const Tone tone{1.0, 440, 0.5, 660, 0.25};
    const fs::path ogg = make_ogg(tone);
    const fs::path capture = dir_ / "output.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);

    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);

    // The disk driver writes in real time: wait until it has written the tone with room to spare
    // (the bound only keeps a broken run from hanging).
    const std::uintmax_t wanted = 2 * rate * 4;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    while (fs::file_size(capture, error) < wanted || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the output never reached 2 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(BASS_Free(), TRUE);

    const std::vector<std::int16_t> samples = read_samples(capture);
    const std::size_t frames = samples.size() / 2;
    struct Expected {
        const char* channel;
        double hz, amplitude;
    };
    const Expected expected[] = {{"left", tone.left_hz, tone.left_amplitude},
                                 {"right", tone.right_hz, tone.right_amplitude}};
    for (int channel = 0; channel < 2; ++channel) {
        const Expected& e = expected[channel];
        SCOPED_TRACE(e.channel);
        const Heard heard = listen(samples, channel);
        const double seconds = static_cast<double>(heard.last - heard.first) / rate;
        EXPECT_NEAR(seconds, tone.seconds, 0.05);
        EXPECT_NEAR(heard.hz, e.hz, e.hz * 0.002);
        EXPECT_NEAR(heard.rms, e.amplitude * 32767 / std::sqrt(2.0),
                    e.amplitude * 32767 / std::sqrt(2.0) * 0.05);
        // Silence after the tone, for at least half a second: it played once and stopped.
        EXPECT_GE(frames - heard.last, static_cast<std::size_t>(rate / 2));
    }
}

TEST_F(BassLayerTest, FreeReleasesTheDeviceAndSdlAudio) {
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(BASS_Free(), TRUE);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(BASS_Free(), FALSE);
}

TEST_F(BassLayerTest, FreeWithoutInitFails) {
    EXPECT_EQ(BASS_Free(), FALSE);
}

// A second initialisation fails, as the library's own does, and leaves the first one working.
TEST_F(BassLayerTest, SecondInitFailsAndKeepsTheFirst) {
    const fs::path ogg = short_ogg();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), FALSE);
    EXPECT_EQ(BASS_Init(-1, 48000, 0, nullptr, nullptr), FALSE);
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    EXPECT_NE(stream, 0u);
    EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
    EXPECT_EQ(BASS_Free(), TRUE);
    EXPECT_EQ(BASS_Free(), FALSE);
}

TEST_F(BassLayerTest, InitAgainAfterFree) {
    const fs::path ogg = short_ogg();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    const HSTREAM first = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(BASS_Free(), TRUE);

    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    // The stream went with the free; its handle finds nothing, and is not handed out again.
    EXPECT_EQ(BASS_ChannelPlay(first, FALSE), FALSE);
    const HSTREAM second = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(BASS_ChannelPlay(second, FALSE), TRUE);
    EXPECT_EQ(BASS_Free(), TRUE);
}

struct InitCase {
    const char* name;
    int device;
    DWORD freq;
    DWORD flags;
    const char* driver;
};

void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

const InitCase refused_inits[] = {
    {"no_sound_device", 0, 44100, 0, "dummy"},
    {"first_device", 1, 44100, 0, "dummy"},
    {"flags", -1, 44100, 2, "dummy"},
    {"zero_frequency", -1, 0, 0, "dummy"},
    {"frequency_out_of_range", -1, 0x80000000u, 0, "dummy"},
    {"device_cannot_open", -1, 44100, 0, "no_such_driver"},
};

class RefusedInitTest : public BassLayerTest, public testing::WithParamInterface<InitCase> {};

TEST_P(RefusedInitTest, FailsAndLeavesNothingOpen) {
    const InitCase& c = GetParam();
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    EXPECT_EQ(BASS_Init(c.device, c.freq, c.flags, nullptr, nullptr), FALSE);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(BASS_Free(), FALSE);
    // Nothing half-done stands in the way of a good initialisation.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_EQ(BASS_Free(), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Init, RefusedInitTest, testing::ValuesIn(refused_inits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BassLayerTest, StreamBeforeInitFails) {
    const fs::path ogg = short_ogg();
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0), 0u);
}

TEST_F(BassLayerTest, MissingFileGivesNoStream) {
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, (dir_ / "missing.ogg").c_str(), 0, 0, 0), 0u);
}

TEST_F(BassLayerTest, FileThatIsNotMusicGivesNoStream) {
    const fs::path text = dir_ / "notes.ogg";
    std::ofstream(text) << "not music at all\n";
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, text.c_str(), 0, 0, 0), 0u);
}

TEST_F(BassLayerTest, ArgumentsBeyondAWholeFileByNameGiveNoStream) {
    const fs::path ogg = short_ogg();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    EXPECT_EQ(BASS_StreamCreateFile(TRUE, ogg.c_str(), 0, 0, 0), 0u) << "memory";
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, nullptr, 0, 0, 0), 0u) << "no file";
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, ogg.c_str(), 16, 0, 0), 0u) << "offset";
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 100, 0), 0u) << "length";
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 4), 0u) << "flags";
    EXPECT_NE(BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0), 0u) << "all plain";
}

TEST_F(BassLayerTest, PlayOfAnUnknownHandleFails) {
    const fs::path ogg = short_ogg();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(BASS_ChannelPlay(0, FALSE), FALSE);
    EXPECT_EQ(BASS_ChannelPlay(stream + 1, FALSE), FALSE);
    EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
}

TEST_F(BassLayerTest, PlayBeforeInitFails) {
    EXPECT_EQ(BASS_ChannelPlay(1, FALSE), FALSE);
}

TEST_F(BassLayerTest, PlayingStreamCanBePlayedAgain) {
    const fs::path ogg = short_ogg();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), TRUE);
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, ogg.c_str(), 0, 0, 0);
    ASSERT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
    EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
    EXPECT_EQ(BASS_ChannelPlay(stream, TRUE), TRUE);
}

} // namespace
