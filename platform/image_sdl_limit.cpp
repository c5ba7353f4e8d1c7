// The bound on what SDL2_image's loaders may allocate for one picture. Their interface has no
// place for one, so it is set in SDL's allocator, for the decodes on the thread that runs them.

#include "platform/image.hpp"
#include "platform/image_internal.hpp"

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace platform {

namespace detail {

namespace {

// SDL2_image's loaders allocate and zero the whole surface from the header's width and height
// before they read a pixel. SDL's allocations pass through these functions, so that while a
// decode runs on this thread an allocation larger than the largest supported picture fails as
// SDL's out-of-memory error, and the decode with it.
struct SdlAllocator {
    SDL_malloc_func malloc;
    SDL_calloc_func calloc;
    SDL_realloc_func realloc;
    SDL_free_func free;
};
SdlAllocator sdl_original_allocator;
// The surface of the largest supported picture, with room for SDL's alignment of it.
constexpr std::size_t sdl_decode_allocation_limit = max_picture_pixels * 4 + 65536;
thread_local bool sdl_decode_running = false;
thread_local bool sdl_decode_allocation_refused = false;

bool refused(std::size_t size) {
    if (sdl_decode_running && size > sdl_decode_allocation_limit) {
        sdl_decode_allocation_refused = true;
        return true;
    }
    return false;
}

void* SDLCALL limited_malloc(std::size_t size) {
    return refused(size) ? nullptr : sdl_original_allocator.malloc(size);
}

void* SDLCALL limited_calloc(std::size_t count, std::size_t size) {
    const bool overflows = size != 0 && count > SIZE_MAX / size;
    return !overflows && refused(count * size) ? nullptr
                                               : sdl_original_allocator.calloc(count, size);
}

void* SDLCALL limited_realloc(void* memory, std::size_t size) {
    return refused(size) ? nullptr : sdl_original_allocator.realloc(memory, size);
}

void SDLCALL original_free(void* memory) {
    sdl_original_allocator.free(memory);
}

// Installed during static initialisation, before SDL has started a thread. Every call goes on to
// SDL's own functions, so memory that SDL allocated before is freed as ever.
[[maybe_unused]] const bool sdl_allocations_limited = [] {
    SdlAllocator& original = sdl_original_allocator;
    SDL_GetOriginalMemoryFunctions(&original.malloc, &original.calloc, &original.realloc,
                                   &original.free);
    const int status =
        SDL_SetMemoryFunctions(limited_malloc, limited_calloc, limited_realloc, original_free);
    return status == 0;
}();

} // namespace

// Defined here, not inline, so that every program that decodes through SDL links this file and
// with it the installation above.
SdlDecodeLimit::SdlDecodeLimit() {
    sdl_decode_running = true;
    sdl_decode_allocation_refused = false;
}

SdlDecodeLimit::~SdlDecodeLimit() {
    sdl_decode_running = false;
}

bool SdlDecodeLimit::refused() const {
    return sdl_decode_allocation_refused;
}

} // namespace detail

} // namespace platform
