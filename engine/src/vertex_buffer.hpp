#pragma once

#include "platform/gl.hpp"

#include <span>

namespace engine {

// Binds array buffer 0 when it ends.
class VertexBufferBinding {
  public:
    VertexBufferBinding() noexcept = default;
    VertexBufferBinding(const VertexBufferBinding&) = delete;
    VertexBufferBinding& operator=(const VertexBufferBinding&) = delete;
    ~VertexBufferBinding();
};

// Owns one OpenGL array buffer, filled once at creation; deleted when the VertexBuffer ends.
class VertexBuffer {
  public:
    // Copies the elements' bytes as they lie in memory (usage GL_STATIC_DRAW) and leaves array
    // buffer 0 bound. Empty data gives a buffer of size 0; nothing is read.
    template <typename T>
    explicit VertexBuffer(std::span<const T> data)
        : VertexBuffer(data.empty() ? nullptr : data.data(),
                       static_cast<GLsizeiptr>(data.size_bytes())) {}
    VertexBuffer(VertexBuffer&& other) noexcept;
    VertexBuffer& operator=(VertexBuffer&& other) noexcept;
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;
    ~VertexBuffer();

    VertexBufferBinding bind() const;
    GLuint id() const { return id_; }

  private:
    VertexBuffer(const void* bytes, GLsizeiptr size);

    GLuint id_ = 0;
};

} // namespace engine
