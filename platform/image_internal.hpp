#pragma once

// The image decoder's inner parts: not for the program, which includes image.hpp. The benchmark
// and the tests include this header to reach the SDL2_image path beside the main one.

#include "platform/image.hpp"

namespace platform {

// The SDL2_image path for every format, JPEG included: the picture is decoded into an SDL
// surface and then packed. Where both paths decode a picture they give the same words; kept
// callable so that the two JPEG paths can be compared. Unlike `decode_packed` it accepts a
// truncated JPEG (libjpeg fills in the missing rows) and a CMYK one (in wrong colours).
ImageResult<PackedImage> decode_packed_sdl(ImageFile&& file, ImageFormat format);

} // namespace platform
