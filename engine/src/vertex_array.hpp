#pragma once

#include "engine/src/vertex_buffer.hpp"
#include "platform/gl.hpp"

namespace engine {

// Binds vertex array 0 when it ends. Attributes are attached through it, so that only a bound
// vertex array records them.
class VertexArrayBinding {
  public:
    VertexArrayBinding() noexcept = default;
    VertexArrayBinding(const VertexArrayBinding&) = delete;
    VertexArrayBinding& operator=(const VertexArrayBinding&) = delete;
    ~VertexArrayBinding();

    // Attribute `index` reads `size` tightly packed components of `type` per vertex from the
    // start of `buffer`, not normalised (the integer 1 reaches the shader as 1.0), and is enabled.
    // Array buffer 0 is bound again afterwards.
    void attach(const VertexBuffer& buffer, GLuint index, GLint size, GLenum type) const;
};

// Owns one OpenGL vertex array object; deleted when the VertexArray ends.
class VertexArray {
  public:
    VertexArray();
    VertexArray(VertexArray&& other) noexcept;
    VertexArray& operator=(VertexArray&& other) noexcept;
    VertexArray(const VertexArray&) = delete;
    VertexArray& operator=(const VertexArray&) = delete;
    ~VertexArray();

    VertexArrayBinding bind() const;
    GLuint id() const { return id_; }

  private:
    GLuint id_ = 0;
};

} // namespace engine
