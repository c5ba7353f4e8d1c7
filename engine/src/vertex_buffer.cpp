/*
 * VertexBuffer creates, fills and owns one array buffer; bind() binds it and returns a
 * VertexBufferBinding that binds 0 when it ends.
 */
#include "engine/src/vertex_buffer.hpp"

#include "platform/fatal.hpp"

#include <utility>

namespace engine {

VertexBufferBinding::~VertexBufferBinding() {
    platform::in_release([] { glBindBuffer(GL_ARRAY_BUFFER, 0); });
}

VertexBuffer::VertexBuffer(const void* bytes, GLsizeiptr size) {
    glGenBuffers(1, &id_);
    glBindBuffer(GL_ARRAY_BUFFER, id_);
    // OpenGL copies `size` bytes here, so the caller's data need not outlive the constructor.
    glBufferData(GL_ARRAY_BUFFER, size, bytes, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The source keeps id 0, so it deletes nothing.
VertexBuffer::VertexBuffer(VertexBuffer&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

VertexBuffer& VertexBuffer::operator=(VertexBuffer&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
}

VertexBuffer::~VertexBuffer() {
    if (id_ != 0) {
        platform::in_release([&] { glDeleteBuffers(1, &id_); });
    }
}

VertexBufferBinding VertexBuffer::bind() const {
    glBindBuffer(GL_ARRAY_BUFFER, id_);
    return VertexBufferBinding();
}

} // namespace engine
