#pragma once

#include "platform/gl.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace testkit {

// Test support: a recording OpenGL. While a `GlRecorder` lives, every entry of the process-wide
// table logs its call as one string, "glName(arg, arg, ...)", instead of reaching a driver.
// Enums print by name, GLboolean as GL_TRUE/GL_FALSE, strings quoted, other pointers as "null" or
// "ptr". Functions that hand out object names write fresh ones, and the log shows the values that
// pass through pointers: "glGenBuffers(1, [1])", "glDeleteTextures(1, [3])".
namespace gl_recording {

std::string format_string(const char* text);
std::string format_pointer(const void* pointer);

template <typename T> std::string format_arg(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        char text[64];
        auto [end, error] = std::to_chars(text, text + sizeof text, value);
        (void)error;
        return std::string(text, end);
    } else {
        return std::to_string(value);
    }
}

void record(const char* name, std::vector<std::string> args);

// What a recorded function without a scripted behaviour returns: zero of its type.
template <typename R> R result(const char*) {
    return R{};
}

void install_recorders(GlTable& table);

} // namespace gl_recording

class GlRecorder {
  public:
    // Saves the current table and puts recorders in every entry; the destructor restores it.
    GlRecorder();
    ~GlRecorder();
    GlRecorder(const GlRecorder&) = delete;
    GlRecorder& operator=(const GlRecorder&) = delete;

    const std::vector<std::string>& calls() const { return calls_; }
    void clear() { calls_.clear(); }

    // Compile statuses handed out by glGetShaderiv(GL_COMPILE_STATUS), first to last; once they
    // run out, every compile succeeds (GL_TRUE).
    std::deque<GLint> compile_statuses;
    // The info log of a failed compile: its reported length is the size of this string.
    std::string info_log;
    // Locations returned by glGetUniformLocation; a name not listed gets -1.
    std::map<std::string, GLint> uniform_locations;

    // Bytes of each glBufferData call and each glTexImage2D upload, in order.
    std::vector<std::vector<std::byte>> buffer_uploads;
    std::vector<std::vector<std::byte>> texture_uploads;

    // Next object names: buffers, vertex arrays and textures count from 1 each; shaders and
    // programs share one namespace, as in OpenGL.
    GLuint next_buffer = 1;
    GLuint next_vertex_array = 1;
    GLuint next_texture = 1;
    GLuint next_shader_or_program = 1;

    static GlRecorder& current();
    void log(std::string call) { calls_.push_back(std::move(call)); }

  private:
    GlTable saved_;
    std::vector<std::string> calls_;
};

// Formats an expected call the way the recorder logs it: gl_call("glBindBuffer", "GL_ARRAY_BUFFER",
// 1) gives "glBindBuffer(GL_ARRAY_BUFFER, 1)". Strings are taken as they stand (enum names).
template <typename... Args> std::string gl_call(const char* name, Args... args) {
    std::string text = std::string(name) + "(";
    bool first = true;
    auto add = [&](auto value) {
        if (!first) {
            text += ", ";
        }
        first = false;
        using T = decltype(value);
        if constexpr (std::is_convertible_v<T, std::string>) {
            text += std::string(value);
        } else {
            text += gl_recording::format_arg(value);
        }
    };
    (add(args), ...);
    return text + ")";
}

} // namespace testkit
