#pragma once

// The image decoder's inner parts, shared by its source files: not for the program, which includes
// image.hpp. The benchmark and the tests include this header to reach the SDL2_image path beside
// the main one.

#include "platform/image.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The SDL2_image path for every format, JPEG included: the picture is decoded into an SDL
// surface and then packed. Where both paths decode a picture they give the same words; kept
// callable so that the two JPEG paths can be compared. Unlike `decode_packed` it accepts a
// truncated JPEG (libjpeg fills in the missing rows) and a CMYK one (in wrong colours). Takes the
// file over and closes it before returning (image_sdl.cpp).
ImageResult<PackedImage> decode_packed_sdl(ImageFile&& file, ImageFormat format);

namespace detail {

// The errors of every decoder (image.cpp).

// "IO error: " with the OS's text for `code` and the code: "... (os error 2)".
ImageError io_error(int code);
// "<format name> decode error: " with `text`, or with "not a valid <format name> image" for none.
ImageError decode_error(ImageFormat format, std::string_view text);
// "8192 x 8192": the largest picture decoded, as the errors name it.
std::string largest_supported();
// A picture of more than `max_picture_pixels`.
ImageError too_large(ImageFormat format, std::uint64_t width, std::uint64_t height);
// A picture whose words could not be allocated.
ImageError out_of_memory(ImageFormat format, std::uint64_t width, std::uint64_t height);

// The whole rest of the file, or the IO error that stopped its reading (image.cpp).
ImageResult<std::vector<unsigned char>> read_whole(std::FILE* stream);

// The JPEG path of `decode_packed` (image_jpeg.cpp). Takes the file over and closes it.
ImageResult<PackedImage> decode_jpeg_turbo(ImageFile&& file);

// The checks that keep hostile data from SDL2_image's loaders (image_checks.cpp): an error for a
// file that the loader for its format must not read. Unless a read fails, both leave the stream
// at the start of the file.
std::optional<ImageError> check_png_chunks(std::FILE* stream);
std::optional<ImageError> check_gif_data(std::FILE* stream);

// Sets SDL's allocation limit for one decode on this thread and tells whether it refused an
// allocation (image_sdl_limit.cpp).
class SdlDecodeLimit {
  public:
    SdlDecodeLimit();
    SdlDecodeLimit(const SdlDecodeLimit&) = delete;
    SdlDecodeLimit& operator=(const SdlDecodeLimit&) = delete;
    ~SdlDecodeLimit();

    bool refused() const;
};

} // namespace detail

} // namespace platform
