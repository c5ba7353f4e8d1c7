/*
 * Wraps OpenGL shader and program objects as move-only owners, plus a guard for the program in
 * use. A Program compiles its vertex and then its fragment Shader in its member initialisers, then
 * creates and links the program; bind() makes it current and returns a ProgramBinding whose
 * setters look up each uniform by name. Text always goes through zero_terminated before it reaches
 * OpenGL, so an inner zero byte becomes a fatal error rather than a silently shortened string.
 * Moved-from Shader and Program objects hold id 0, which their destructors skip.
 */
#include "engine/src/shaders.hpp"

#include "platform/fatal.hpp"
#include "platform/text.hpp"

#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

// OpenGL reads strings up to their terminating zero, so a zero byte inside would cut them short.
std::string zero_terminated(std::string_view text) {
    // For "ab\0c" the reported position is 2.
    if (auto position = text.find('\0'); position != std::string_view::npos) {
        platform::fatal("zero byte found in the text at position " + std::to_string(position));
    }
    return std::string(text);
}

} // namespace

Shader::Shader(std::string_view source, GLenum kind) : id_(glCreateShader(kind)) {
    {
        std::string copy = zero_terminated(source);
        const GLchar* strings[] = {copy.c_str()};
        glShaderSource(id_, 1, strings, nullptr);
    }
    glCompileShader(id_);
    GLint status = 0;
    glGetShaderiv(id_, GL_COMPILE_STATUS, &status);
    // Only the low byte counts, as for a GLboolean.
    if ((status & 0xFF) != 0) {
        return;
    }

    GLint length = 0;
    glGetShaderiv(id_, GL_INFO_LOG_LENGTH, &length);
    // A negative length is clamped to 0, giving an empty buffer and an empty log.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(length, 0)), '\0');
    glGetShaderInfoLog(id_, length, nullptr, buffer.data());
    // The whole buffer is the log, its terminating zero byte included.
    std::string log(buffer.begin(), buffer.end());
    // An invalid log gives its own message naming the UTF-8 error instead of the log text.
    if (auto error = platform::utf8_error(log)) {
        platform::fatal("shader info log is not valid UTF-8: " + *error);
    }
    // The failure path never returns normally, so a constructed Shader always compiled.
    platform::fatal("Shader compilation failed:\n" + log);
}

// The source is left with id 0 so its destructor deletes nothing.
Shader::Shader(Shader&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Shader& Shader::operator=(Shader&& other) noexcept {
    // Swapping hands this object's old shader to `other`, which deletes it when it ends.
    std::swap(id_, other.id_);
    return *this;
}

Shader::~Shader() {
    if (id_ != 0) {
        platform::in_release([&] { glDeleteShader(id_); });
    }
}

ProgramBinding::~ProgramBinding() {
    platform::in_release([] { glUseProgram(0); });
}

// A name holding a zero byte is fatal here rather than looked up shortened.
GLint ProgramBinding::get_uniform_location(GLuint program, std::string_view name) {
    std::string copy = zero_terminated(name);
    return glGetUniformLocation(program, copy.c_str());
}

void ProgramBinding::uniform1i(std::string_view name, GLint value) const {
    glUniform1i(get_uniform_location(program_, name), value);
}

void ProgramBinding::uniform1f(std::string_view name, GLfloat value) const {
    glUniform1f(get_uniform_location(program_, name), value);
}

void ProgramBinding::uniform3f(std::string_view name, GLfloat x, GLfloat y, GLfloat z) const {
    glUniform3f(get_uniform_location(program_, name), x, y, z);
}

// Members start in declaration order, and id_ is declared last, so glCreateProgram runs only after
// both compiles succeed.
Program::Program(std::string_view vertex_source, std::string_view fragment_source)
    : vertex_shader_(vertex_source, GL_VERTEX_SHADER),
      fragment_shader_(fragment_source, GL_FRAGMENT_SHADER), id_(glCreateProgram()) {
    glAttachShader(id_, vertex_shader_.id());
    glAttachShader(id_, fragment_shader_.id());
    glLinkProgram(id_);
}

Program::Program(Program&& other) noexcept
    : vertex_shader_(std::move(other.vertex_shader_)),
      fragment_shader_(std::move(other.fragment_shader_)), id_(std::exchange(other.id_, 0)) {}

Program& Program::operator=(Program&& other) noexcept {
    std::swap(vertex_shader_, other.vertex_shader_);
    std::swap(fragment_shader_, other.fragment_shader_);
    std::swap(id_, other.id_);
    return *this;
}

Program::~Program() {
    if (id_ == 0) {
        return;
    }
    // After the two moves the members hold id 0, so their own destructors, which run later, delete
    // nothing.
    platform::in_release([&] {
        glUseProgram(0);
        glDetachShader(id_, vertex_shader_.id());
        glDetachShader(id_, fragment_shader_.id());
        glDeleteProgram(id_);
        // Then the shaders, vertex first: released here so the order does not hang on the
        // order of member destruction.
        { Shader ending = std::move(vertex_shader_); }
        { Shader ending = std::move(fragment_shader_); }
    });
}

// The binding holds only the id; the program stays current until that binding ends or another
// program is used.
ProgramBinding Program::bind() const {
    glUseProgram(id_);
    return ProgramBinding(id_);
}

} // namespace engine
