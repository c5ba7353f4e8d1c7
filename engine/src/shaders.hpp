#pragma once

#include "platform/gl.hpp"

#include <string_view>

namespace engine {

// Owns one OpenGL shader object; deleted when the Shader ends.
class Shader {
  public:
    // Compiles `source` as a shader of `kind`. A failed compile is fatal and carries the driver's
    // whole info log; the failed shader object is left to the driver.
    Shader(std::string_view source, GLenum kind);
    Shader(Shader&& other) noexcept;
    Shader& operator=(Shader&& other) noexcept;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ~Shader();

    GLuint id() const { return id_; }

  private:
    friend class Program;
    Shader() noexcept = default;

    GLuint id_ = 0;
};

// Keeps a program in use while it lives and sets program 0 when it ends, whatever is current then.
// It holds only the program's id; uniforms set through it act on the current program.
class ProgramBinding {
  public:
    explicit ProgramBinding(GLuint program) noexcept : program_(program) {}
    ProgramBinding(const ProgramBinding&) = delete;
    ProgramBinding& operator=(const ProgramBinding&) = delete;
    ~ProgramBinding();

    GLuint program() const { return program_; }

    // Looked up anew on every call: nothing is cached, and -1 passes on to the setters.
    static GLint get_uniform_location(GLuint program, std::string_view name);
    void uniform1i(std::string_view name, GLint value) const;
    void uniform1f(std::string_view name, GLfloat value) const;
    void uniform3f(std::string_view name, GLfloat x, GLfloat y, GLfloat z) const;

  private:
    GLuint program_;
};

// Owns one linked program and its two shaders, which stay attached for the program's whole life.
// Its end sets program 0, detaches both shaders, deletes the program, then the vertex shader and
// the fragment shader. The link status is never read.
class Program {
  public:
    // The vertex shader is compiled first: when it fails, the fragment source is never compiled.
    Program(std::string_view vertex_source, std::string_view fragment_source);
    Program(Program&& other) noexcept;
    Program& operator=(Program&& other) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    ProgramBinding bind() const;
    GLuint id() const { return id_; }

  private:
    Shader vertex_shader_;
    Shader fragment_shader_;
    GLuint id_ = 0;
};

} // namespace engine
