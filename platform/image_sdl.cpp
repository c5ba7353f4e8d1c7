// The SDL2_image path, the program's decoder for every format but JPEG: the loader for the named
// format makes an SDL surface, and its pixels, whatever their layout, are packed into words.

#include "platform/image.hpp"
#include "platform/image_internal.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace platform {

using detail::check_gif_data;
using detail::check_png_chunks;
using detail::decode_error;
using detail::largest_supported;
using detail::out_of_memory;
using detail::SdlDecodeLimit;
using detail::too_large;

namespace {

// Lets SurfaceOwner free the surface on every return path of decode_packed_sdl, including after
// pack_surface has read it.
struct SurfaceRelease {
    void operator()(SDL_Surface* surface) const noexcept { SDL_FreeSurface(surface); }
};
using SurfaceOwner = std::unique_ptr<SDL_Surface, SurfaceRelease>;

// Ends the lock that reading a surface's pixels needs.
class SurfaceLock {
  public:
    // Does not lock the surface itself: it is built only after SDL_LockSurface has succeeded, so
    // the destructor releases only a lock that is actually held.
    explicit SurfaceLock(SDL_Surface& surface) : surface_(surface) {}
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    ~SurfaceLock() { SDL_UnlockSurface(&surface_); }

  private:
    SDL_Surface& surface_;
};

SDL_Surface* load_surface(SDL_RWops* source, ImageFormat format) {
    // The loaders for one format each: IMG_LoadTyped_RW would look at the content and might
    // decode another format than the one named.
    switch (format) {
    case ImageFormat::Jpeg:
        return IMG_LoadJPG_RW(source);
    case ImageFormat::Png:
        return IMG_LoadPNG_RW(source);
    case ImageFormat::Gif:
        return IMG_LoadGIF_RW(source);
    case ImageFormat::WebP:
        return IMG_LoadWEBP_RW(source);
    case ImageFormat::Tiff:
        return IMG_LoadTIF_RW(source);
    case ImageFormat::Tga:
        return IMG_LoadTGA_RW(source);
    case ImageFormat::Bmp:
        return IMG_LoadBMP_RW(source);
    case ImageFormat::Ico:
        return IMG_LoadICO_RW(source);
    }
    // Reached only for a value outside the listed enumerators; the caller reports SDL_GetError, so
    // this text becomes the decode error.
    SDL_SetError("unknown image format");
    return nullptr;
}

// Uses the same word layout as ARGB8888 in pack_surface, so palette pictures and true-colour
// pictures give the same words; r 0x12, g 0x34, b 0x56, a 0xff gives 0xff123456.
std::uint32_t packed(const SDL_Color& colour) {
    return std::uint32_t{colour.a} << 24 | std::uint32_t{colour.r} << 16 |
           std::uint32_t{colour.g} << 8 | std::uint32_t{colour.b};
}

// The raw pixel value at column x of a row, for 1 to 4 bytes per pixel, as SDL reads it.
std::uint32_t raw_pixel(const std::uint8_t* row, int x, int bytes_per_pixel) {
    const std::uint8_t* at = row + static_cast<std::size_t>(x) * bytes_per_pixel;
    switch (bytes_per_pixel) {
    case 1:
        return at[0];
    case 2: {
        std::uint16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    // Builds the value the way it is read from memory on this machine, so it can be compared with
    // the key from SDL_GetColorKey; on a little-endian machine the bytes 56 34 12 give 0x123456.
    case 3:
        if constexpr (std::endian::native == std::endian::little) {
            return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16;
        } else {
            return std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]};
        }
    // Covers 4 bytes per pixel, since pack_surface allows only 1 to 4.
    default: {
        std::uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    }
}

// Palette pictures (1, 2, 4 or 8 bits per pixel) through a table of packed words, with the
// colour key's entry made transparent.
void pack_indexed(const SDL_Surface& surface, const std::uint8_t* pixels, bool keyed,
                  std::uint32_t key, PackedWords& words) {
    const SDL_PixelFormat& format = *surface.format;
    // Indices beyond the palette read as opaque black rather than outside it.
    std::array<std::uint32_t, 256> table;
    table.fill(0xff000000u);
    if (format.palette != nullptr) {
        // A palette may list more colours than an 8-bit index can reach, so only the first 256
        // enter the table.
        const int colours = std::min(format.palette->ncolors, 256);
        for (int i = 0; i < colours; ++i) {
            table[static_cast<std::size_t>(i)] = packed(format.palette->colors[i]);
        }
    }
    // Only a key that is a valid index into the table is applied. Clearing the alpha byte keeps
    // the entry's colour bits.
    if (keyed && key < table.size()) {
        table[key] &= 0x00ffffffu;
    }

    const int bits = format.BitsPerPixel;
    // With SDL_BITMAPORDER_4321 the leftmost pixel is in the lowest bits of its byte; with any
    // other order it is in the highest.
    const bool first_pixel_low = SDL_PIXELORDER(format.format) == SDL_BITMAPORDER_4321;
    // For example, 4 bits give the mask 0x0F.
    const unsigned mask = (1u << bits) - 1u;
    std::uint32_t* out = words.data();
    for (int y = 0; y < surface.h; ++y) {
        // Source rows are stepped by pitch, which may include padding, while the output words are
        // written with no gaps.
        const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * surface.pitch;
        if (bits == 8) {
            for (int x = 0; x < surface.w; ++x) {
                *out++ = table[row[x]];
            }
            continue;
        }
        const int per_byte = 8 / bits;
        for (int x = 0; x < surface.w; ++x) {
            const int slot = x % per_byte;
            // For example, with 2 bits and x = 5: per_byte is 4, so the pixel is in row[1] at slot
            // 1, with shift 2 when the first pixel is low and shift 8 - 2 - 2 = 4 otherwise.
            const int shift = first_pixel_low ? slot * bits : 8 - bits - slot * bits;
            *out++ = table[(row[x / per_byte] >> shift) & mask];
        }
    }
}

ImageResult<PackedImage> pack_surface(SDL_Surface& surface, ImageFormat format) {
    if (surface.w < 0 || surface.h < 0 || surface.format == nullptr) {
        return decode_error(format, "the decoder gave a malformed picture");
    }
    PackedImage image;
    image.width = static_cast<std::uint32_t>(surface.w);
    image.height = static_cast<std::uint32_t>(surface.h);
    // An empty picture comes back with no words, before any size check or lock.
    if (surface.w == 0 || surface.h == 0) {
        return image;
    }
    // The 64-bit product cannot overflow; 70000 × 70000 would overflow 32 bits.
    if (std::uint64_t{image.width} * image.height > max_picture_pixels) {
        return too_large(format, image.width, image.height);
    }

    const SDL_PixelFormat& pixel_format = *surface.format;
    const bool indexed = SDL_ISPIXELFORMAT_INDEXED(pixel_format.format);
    const int bits = pixel_format.BitsPerPixel;
    const int bytes_per_pixel = pixel_format.BytesPerPixel;
    const bool layout_known = indexed ? (bits == 1 || bits == 2 || bits == 4 || bits == 8)
                                      : (bytes_per_pixel >= 1 && bytes_per_pixel <= 4);
    if (!layout_known) {
        return decode_error(format, std::string("unsupported pixel layout ") +
                                        SDL_GetPixelFormatName(pixel_format.format));
    }
    // Palette rows are rounded up to whole bytes; a width of 10 at 1 bit needs (10 + 7) / 8 = 2
    // bytes.
    const std::size_t row_bytes = indexed ? (static_cast<std::size_t>(surface.w) * bits + 7) / 8
                                          : static_cast<std::size_t>(surface.w) * bytes_per_pixel;
    // A pitch of at least row_bytes is what the row loops below rely on when they read each row
    // through pitch.
    if (surface.pixels == nullptr || surface.pitch < 0 ||
        static_cast<std::size_t>(surface.pitch) < row_bytes) {
        return decode_error(format, "the decoder gave a malformed picture");
    }

    // A failed allocation becomes an error result instead of an exception leaving the function.
    try {
        image.words.resize(static_cast<std::size_t>(surface.w) *
                           static_cast<std::size_t>(surface.h));
    } catch (const std::bad_alloc&) {
        return out_of_memory(format, image.width, image.height);
    }

    if (SDL_LockSurface(&surface) != 0) {
        return decode_error(format, SDL_GetError());
    }
    SurfaceLock lock(surface);
    const auto* pixels = static_cast<const std::uint8_t*>(surface.pixels);
    std::uint32_t key = 0;
    // For a palette picture the key is a palette index; otherwise it is a raw pixel value in the
    // surface's own format.
    const bool keyed = SDL_GetColorKey(&surface, &key) == 0;

    if (indexed) {
        pack_indexed(surface, pixels, keyed, key, image.words);
        return image;
    }

    // SDL's own conversion straight into the words: ARGB8888 is alpha << 24 | red << 16 |
    // green << 8 | blue as a native word, and a format without alpha gets alpha 255.
    if (SDL_ConvertPixels(surface.w, surface.h, pixel_format.format, surface.pixels, surface.pitch,
                          SDL_PIXELFORMAT_ARGB8888, image.words.data(), surface.w * 4) != 0) {
        return decode_error(format, SDL_GetError());
    }
    if (keyed) {
        // A colour key marks one colour of a true-colour picture as fully transparent.
        std::uint32_t* out = image.words.data();
        for (int y = 0; y < surface.h; ++y) {
            const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * surface.pitch;
            for (int x = 0; x < surface.w; ++x, ++out) {
                // The comparison uses the raw source pixel, since the key is in the source format
                // and not in the converted words.
                if (raw_pixel(row, x, bytes_per_pixel) == key) {
                    *out &= 0x00ffffffu;
                }
            }
        }
    }
    return image;
}

} // namespace

ImageResult<PackedImage> decode_packed_sdl(ImageFile&& file, ImageFormat format) {
    ImageFile owned = std::move(file);
    if (owned.stream() == nullptr) {
        return decode_error(format, "no file to decode");
    }
    // PNG and GIF files get an extra check of their data before SDL decodes them, and a problem
    // found there becomes the error returned.
    if (format == ImageFormat::Png || format == ImageFormat::Gif) {
        std::optional<ImageError> error = format == ImageFormat::Png
                                              ? check_png_chunks(owned.stream())
                                              : check_gif_data(owned.stream());
        if (error) {
            return *error;
        }
    }
    SurfaceOwner surface;
    bool too_large_for_memory = false;
    {
        // The RWops only reads through the stream; the ImageFile closes it.
        SDL_RWops* source = SDL_RWFromFP(owned.stream(), SDL_FALSE);
        if (source == nullptr) {
            return decode_error(format, SDL_GetError());
        }
        // Clears any old message first, so a loader that fails without setting one does not report
        // an earlier, unrelated error.
        SDL_ClearError();
        {
            // The limit covers only the loader call. Its refusal flag is read inside this scope,
            // while the limit is still in force.
            SdlDecodeLimit limit;
            surface.reset(load_surface(source, format));
            too_large_for_memory = limit.refused();
        }
        // The RWops is closed whether or not the load succeeded.
        SDL_RWclose(source);
    }
    if (!surface) {
        // A refusal by the limit shows up in SDL only as out of memory, so it is reported as a
        // size error instead.
        if (too_large_for_memory) {
            return decode_error(format, "the picture is larger than " + largest_supported() +
                                            " pixels, the largest supported");
        }
        return decode_error(format, SDL_GetError());
    }
    return pack_surface(*surface, format);
}

} // namespace platform
