// JPEG skips SDL2_image: libjpeg-turbo decodes it straight into packed words, with no surface and
// no conversion in between, and damage stops the decode where SDL2_image's loader would fill in
// the rest of the picture.

#include "platform/image.hpp"
#include "platform/image_internal.hpp"

#include <turbojpeg.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

namespace {

struct TurboJpegRelease {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegRelease>;

} // namespace

ImageResult<PackedImage> decode_jpeg_turbo(ImageFile&& file) {
    std::vector<unsigned char> bytes;
    {
        // The file is closed as soon as its bytes are in memory.
        ImageFile owned = std::move(file);
        ImageResult<std::vector<unsigned char>> read = read_whole(owned.stream());
        if (!read.ok()) {
            return read.error();
        }
        bytes = std::move(read).value_or_fatal();
    }
    // TurboJPEG takes no bytes at all for an invalid argument and says only that.
    if (bytes.empty()) {
        return decode_error(ImageFormat::Jpeg, "the file is empty");
    }

    TurboJpegHandle handle(tjInitDecompress());
    if (!handle) {
        return decode_error(ImageFormat::Jpeg, tjGetErrorStr2(nullptr));
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return decode_error(ImageFormat::Jpeg, tjGetErrorStr2(handle.get()));
    }
    // TurboJPEG turns only grey, YCbCr and RGB pictures into RGB pixels.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        return decode_error(ImageFormat::Jpeg, "CMYK and YCCK pictures are not supported");
    }
    if (width <= 0 || height <= 0) {
        return decode_error(ImageFormat::Jpeg, "the picture has no pixels");
    }

    PackedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    if (std::uint64_t{image.width} * image.height > max_picture_pixels) {
        return too_large(ImageFormat::Jpeg, image.width, image.height);
    }
    try {
        image.words.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return out_of_memory(ImageFormat::Jpeg, image.width, image.height);
    }
    // The bytes of TJPF_BGRA are blue, green, red, alpha: the packed words on a little-endian
    // machine. TJPF_ARGB is the same on a big-endian one. Grey pictures come out with equal
    // channels and every picture with alpha 255.
    constexpr int pixel_format = std::endian::native == std::endian::little ? TJPF_BGRA : TJPF_ARGB;
    // A warning (a truncated file, bytes that are not JPEG data) stops the decode: half a picture
    // filled with grey is not a picture that the file holds.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(),
                      reinterpret_cast<unsigned char*>(image.words.data()), width, width * 4,
                      height, pixel_format, TJFLAG_STOPONWARNING) != 0) {
        return decode_error(ImageFormat::Jpeg, tjGetErrorStr2(handle.get()));
    }
    return image;
}

} // namespace detail

} // namespace platform
