#pragma once

#include <string_view>

namespace audio {

// Holding an `Audio` means the audio library is initialised and the music is playing. Its end
// frees the library (streams and device with it); a failure there is only reported, on standard
// output, since the program is ending anyway. It holds nothing, and it can be neither copied nor
// moved, so the library is freed exactly once, by the one value that `play` returned.
class Audio {
  public:
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    Audio(Audio&&) = delete;
    Audio& operator=(Audio&&) = delete;
    ~Audio();

  private:
    friend Audio play(std::string_view path);
    Audio() = default;
};

// Checks the library's version, initialises it on the default output device at 44.1 kHz, opens
// the file at `path` as a stream and starts playing it once. Returns with the music playing, or
// fails with a fatal error; a failure after the initialisation leaves the library initialised.
Audio play(std::string_view path);

} // namespace audio
