#pragma once

#include "platform/gl.hpp"
#include "platform/image.hpp"

#include <cstdint>
#include <vector>

namespace engine {

// A decoded image as the upload takes it: one word per pixel, alpha << 24 | red << 16 |
// green << 8 | blue (bytes blue, green, red, alpha in memory), rows top first.
struct TextureImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    platform::PackedWords pixels;
};

// Binds texture 0 on its unit when it ends; the unit stays active. Holds only the unit.
class TextureBinding {
  public:
    explicit TextureBinding(std::uint32_t unit) noexcept : unit_(unit) {}
    TextureBinding(const TextureBinding&) = delete;
    TextureBinding& operator=(const TextureBinding&) = delete;
    ~TextureBinding();

    std::uint32_t unit() const { return unit_; }

  private:
    std::uint32_t unit_;
};

// Owns one OpenGL 2D texture; deleted when the Texture ends.
class Texture {
  public:
    // Uploads level 0 as GL_RGBA with linear filters on whichever unit is active, and leaves
    // texture 0 bound there. An image of zero width or height gives an empty texture; pixels that
    // do not number width x height are a fatal error rather than a read past their end.
    explicit Texture(TextureImage&& image);
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    // The unit is added to GL_TEXTURE0 unchecked.
    TextureBinding bind(std::uint32_t unit) const;
    GLuint id() const { return id_; }

  private:
    GLuint id_ = 0;
};

} // namespace engine
