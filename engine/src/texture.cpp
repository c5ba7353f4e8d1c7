/*
 * Texture uploads one image in its constructor and owns the resulting texture id; bind() picks a
 * unit, binds the texture there and returns a TextureBinding that unbinds that same unit when it
 * ends. Moved-from textures hold id 0 and delete nothing.
 */
#include "engine/src/texture.hpp"

#include "platform/fatal.hpp"

#include <string>
#include <utility>

namespace engine {

TextureBinding::~TextureBinding() {
    platform::in_release([&] {
        // The unit is made active first so the unbind hits the unit this binding was made for.
        glActiveTexture(GL_TEXTURE0 + unit_);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
}

Texture::Texture(TextureImage&& image) {
    // Multiplying in 64 bits stops a wrap: 65536 x 65536 is 2^32, which would be 0 in 32 bits and
    // match an empty pixel list.
    std::uint64_t expected = std::uint64_t{image.width} * image.height;
    if (image.pixels.size() != expected) {
        platform::fatal("texture image holds " + std::to_string(image.pixels.size()) +
                        " pixels, expected " + std::to_string(image.width) + " x " +
                        std::to_string(image.height));
    }
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
                 static_cast<GLsizei>(image.height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 image.pixels.empty() ? nullptr : image.pixels.data());
    // The words are no longer needed once OpenGL has its copy.
    platform::PackedWords().swap(image.pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

Texture::Texture(Texture&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    // The old texture goes to `other`, which deletes it when it ends.
    std::swap(id_, other.id_);
    return *this;
}

Texture::~Texture() {
    if (id_ != 0) {
        platform::in_release([&] { glDeleteTextures(1, &id_); });
    }
}

TextureBinding Texture::bind(std::uint32_t unit) const {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, id_);
    return TextureBinding(unit);
}

} // namespace engine
