/*
 * VertexArray owns one vertex array object; bind() makes it current and returns a
 * VertexArrayBinding, which attaches attributes and binds 0 when it ends.
 */
#include "engine/src/vertex_array.hpp"

#include "platform/fatal.hpp"

#include <utility>

namespace engine {

VertexArrayBinding::~VertexArrayBinding() {
    platform::in_release([] { glBindVertexArray(0); });
}

void VertexArrayBinding::attach(const VertexBuffer& buffer, GLuint index, GLint size,
                                GLenum type) const {
    // glVertexAttribPointer records whichever array buffer is bound at the call, so the buffer
    // must stay bound until it returns.
    VertexBufferBinding buffer_binding = buffer.bind();
    glVertexAttribPointer(index, size, type, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(index);
}

VertexArray::VertexArray() {
    glGenVertexArrays(1, &id_);
}

// The source keeps id 0, so it deletes nothing.
VertexArray::VertexArray(VertexArray&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

VertexArray& VertexArray::operator=(VertexArray&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
}

VertexArray::~VertexArray() {
    if (id_ != 0) {
        platform::in_release([&] { glDeleteVertexArrays(1, &id_); });
    }
}

VertexArrayBinding VertexArray::bind() const {
    glBindVertexArray(id_);
    return VertexArrayBinding();
}

} // namespace engine
