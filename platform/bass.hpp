#pragma once

// The five calls of the BASS audio library (2.4) that this program makes, with the library's own
// names, argument types and meanings, over our own layer on SDL2_mixer. Every call goes through
// the process-wide table `platform::bass_table`, which holds the SDL2_mixer layer until a test puts
// a stand-in in it.
//
// The layer, as far as it goes:
// - BASS_GetVersion: 2.4 (0x0204 in the high 16 bits).
// - BASS_Init: device -1 (the default output device) only, flags 0 only; opens it for 16-bit
//   stereo at the given frequency. The window handle and device GUID are not used. FALSE when the
//   device cannot be opened, and also while the layer is initialised already (the first
//   initialisation stays as it is).
// - BASS_StreamCreateFile: mem FALSE with a NUL-terminated file name, offset 0, length 0 (the
//   whole file) and flags 0 only; the file is decoded from disk while it plays. 0 for a file that
//   cannot be opened or decoded, for any other arguments, and before BASS_Init.
// - BASS_ChannelPlay: plays a stream once from its start; a stream that is playing already goes
//   on unless restart is TRUE. One stream plays at a time: starting another stops the first.
//   FALSE for an unknown or freed handle.
// - BASS_Free: stops and frees every stream and closes the device. FALSE when not initialised.
// The calls are made on one thread; the sound is mixed on SDL's own audio thread.

#include <cstdint>

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;

// Many C headers define TRUE and FALSE as macros of these values; defining them the same way, and
// only where absent, lets this header stand next to any of them in either order.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

namespace platform {

// One entry per call, with the library's signature.
struct BassTable {
    DWORD (*BASS_GetVersion)();
    BOOL (*BASS_Init)(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);
    HSTREAM(*BASS_StreamCreateFile)
    (BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
    BOOL (*BASS_ChannelPlay)(DWORD handle, BOOL restart);
    BOOL (*BASS_Free)();
};

// The process-wide table; every BASS call of the program goes through it.
extern BassTable bass_table;

} // namespace platform

inline DWORD BASS_GetVersion() {
    return platform::bass_table.BASS_GetVersion();
}

inline BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid) {
    return platform::bass_table.BASS_Init(device, freq, flags, win, dsguid);
}

inline HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                     DWORD flags) {
    return platform::bass_table.BASS_StreamCreateFile(mem, file, offset, length, flags);
}

inline BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    return platform::bass_table.BASS_ChannelPlay(handle, restart);
}

inline BOOL BASS_Free() {
    return platform::bass_table.BASS_Free();
}
