#include "src/audio.hpp"

#include "platform/bass.hpp"
#include "platform/fatal.hpp"

#include <cstdio>
#include <string>

namespace audio {

namespace {
constexpr DWORD expected_version = 0x0204; // 2.4; the revision in the low 16 bits may be any
} // namespace

Audio play(std::string_view path) {
    if ((BASS_GetVersion() >> 16) != expected_version) {
        platform::fatal("Wrong bass version, expected 2.4");
    }
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        platform::fatal("Couldn't initialize BASS");
    }
    // The library takes a NUL-terminated name, so a NUL inside the path would cut it short.
    if (auto nul = path.find('\0'); nul != std::string_view::npos) {
        platform::fatal("NUL character in path at byte position " + std::to_string(nul));
    }
    const std::string file(path);
    HSTREAM stream = BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, 0);
    if (stream == 0) {
        platform::fatal("Couldn't create stream");
    }
    if (!BASS_ChannelPlay(stream, FALSE)) {
        platform::fatal("Couldn't play channel");
    }
    return Audio{};
}

Audio::~Audio() {
    if (!BASS_Free()) {
        // Not checked: the end of Audio never fails the program, and it also runs while a fatal
        // error unwinds. A line that cannot be written is lost; the exit status stays as it is.
        std::fputs("Couldn't free BASS\n", stdout);
    }
}

} // namespace audio
