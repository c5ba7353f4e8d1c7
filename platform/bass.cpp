#include "platform/bass.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <climits>
#include <map>

namespace platform {

namespace {

// 2.4.0.0: major and minor in the high 16 bits, revision and build in the low 16.
constexpr DWORD layer_version = 0x02040000;

// Sample frames per mixing pass: about 46 ms at 44.1 kHz, small enough for the music to start
// promptly, large enough not to underrun on a busy software renderer.
constexpr int chunk_size = 2048;

// What the layer holds between calls. Handles count up and are never handed out twice, so a
// handle from an earlier initialisation finds nothing.
struct State {
    bool initialised = false;
    std::map<HSTREAM, Mix_Music*> streams;
    HSTREAM last_handle = 0;
    // The stream that BASS_ChannelPlay started last; SDL_mixer plays one music at a time.
    HSTREAM started = 0;
};

State state;

HSTREAM next_handle() {
    do {
        ++state.last_handle;
    } while (state.last_handle == 0 || state.streams.contains(state.last_handle));
    return state.last_handle;
}

DWORD get_version() {
    return layer_version;
}

BOOL init(int device, DWORD freq, DWORD flags, void* /*win*/, const void* /*dsguid*/) {
    if (state.initialised || device != -1 || flags != 0 || freq == 0 || freq > INT_MAX) {
        return FALSE;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return FALSE;
    }
    // No changes allowed: the device runs at exactly this rate and format, and SDL converts if
    // the hardware differs.
    if (Mix_OpenAudioDevice(static_cast<int>(freq), AUDIO_S16SYS, 2, chunk_size, nullptr, 0) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return FALSE;
    }
    state.initialised = true;
    return TRUE;
}

HSTREAM stream_create_file(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    if (!state.initialised || mem != FALSE || file == nullptr || offset != 0 || length != 0 ||
        flags != 0) {
        return 0;
    }
    // Mix_LoadMUS keeps the file open and decodes it while it plays.
    Mix_Music* music = Mix_LoadMUS(static_cast<const char*>(file));
    if (music == nullptr) {
        return 0;
    }
    HSTREAM handle = next_handle();
    state.streams.emplace(handle, music);
    return handle;
}

BOOL channel_play(DWORD handle, BOOL restart) {
    auto found = state.streams.find(handle);
    if (found == state.streams.end()) {
        return FALSE;
    }
    if (handle == state.started && restart == FALSE && Mix_PlayingMusic() != 0) {
        return TRUE;
    }
    if (Mix_PlayMusic(found->second, 0) != 0) {
        return FALSE;
    }
    state.started = handle;
    return TRUE;
}

BOOL free_all() {
    if (!state.initialised) {
        return FALSE;
    }
    // Silence first, then the streams, then the device, then SDL's audio subsystem.
    Mix_HaltMusic();
    for (auto& [handle, music] : state.streams) {
        Mix_FreeMusic(music);
    }
    state.streams.clear();
    state.started = 0;
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    state.initialised = false;
    return TRUE;
}

} // namespace

BassTable bass_table = {&get_version, &init, &stream_create_file, &channel_play, &free_all};

} // namespace platform
