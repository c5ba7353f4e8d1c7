/*
 * Plays the driver in tests: the constructor saves the global function table, fills it with
 * generic recorders, then overwrites chosen entries with the functions here, which log like the
 * rest but also hand out object names, scripted compile statuses and uniform locations and keep
 * copies of uploaded bytes. Every function reaches the live recorder through one file-level
 * pointer set by the constructor and cleared by the destructor, so recorded calls must happen
 * while a GlRecorder lives.
 */
#include "testkit/gl_recorder.hpp"

#include <cstring>

namespace testkit {

namespace {
// Read without a null check by every function below and by current.
GlRecorder* active = nullptr;

// join("glFoo", {"1", "2"}) gives "glFoo(1, 2)"; no arguments give "glFoo()".
std::string join(const char* name, const std::vector<std::string>& args) {
    std::string text = std::string(name) + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        text += (i == 0 ? "" : ", ") + args[i];
    }
    return text + ")";
}

std::string id_list(GLsizei n, const GLuint* ids) {
    std::string text = "[";
    for (GLsizei i = 0; i < n; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
    }
    return text + "]";
}

// Hands out consecutive names and then logs them: with next at 3 and n 2, ids become 3 and 4, next
// becomes 5, and the log reads "glGenBuffers(2, [3, 4])". A non-positive n writes nothing.
void gen_into(const char* name, GLsizei n, GLuint* ids, GLuint& next) {
    for (GLsizei i = 0; i < n; ++i) {
        ids[i] = next++;
    }
    active->log(join(name, {std::to_string(n), id_list(n, ids)}));
}

void GL_gen_buffers(GLsizei n, GLuint* ids) {
    gen_into("glGenBuffers", n, ids, active->next_buffer);
}
void GL_gen_vertex_arrays(GLsizei n, GLuint* ids) {
    gen_into("glGenVertexArrays", n, ids, active->next_vertex_array);
}
void GL_gen_textures(GLsizei n, GLuint* ids) {
    gen_into("glGenTextures", n, ids, active->next_texture);
}
// Deleting only logs; the counters never go back, so a deleted name is not handed out again.
void GL_delete_buffers(GLsizei n, const GLuint* ids) {
    active->log(join("glDeleteBuffers", {std::to_string(n), id_list(n, ids)}));
}
void GL_delete_vertex_arrays(GLsizei n, const GLuint* ids) {
    active->log(join("glDeleteVertexArrays", {std::to_string(n), id_list(n, ids)}));
}
void GL_delete_textures(GLsizei n, const GLuint* ids) {
    active->log(join("glDeleteTextures", {std::to_string(n), id_list(n, ids)}));
}
GLuint GL_create_shader(GLenum kind) {
    // Shares its counter with glCreateProgram.
    GLuint id = active->next_shader_or_program++;
    active->log(join("glCreateShader", {kind == GL_VERTEX_SHADER     ? "GL_VERTEX_SHADER"
                                        : kind == GL_FRAGMENT_SHADER ? "GL_FRAGMENT_SHADER"
                                                                     : std::to_string(kind)}) +
                " -> " + std::to_string(id));
    return id;
}
GLuint GL_create_program() {
    GLuint id = active->next_shader_or_program++;
    active->log("glCreateProgram() -> " + std::to_string(id));
    return id;
}
void GL_shader_source(GLuint shader, GLsizei count, const GLchar* const* strings,
                      const GLint* lengths) {
    std::string list = "[";
    for (GLsizei i = 0; i < count; ++i) {
        list += (i == 0 ? "" : ", ") + gl_recording::format_string(strings[i]);
    }
    list += "]";
    active->log(join("glShaderSource", {std::to_string(shader), std::to_string(count), list,
                                        gl_recording::format_pointer(lengths)}));
}
void GL_get_shaderiv(GLuint shader, GLenum pname, GLint* value) {
    std::string name = std::to_string(pname);
    // Each query consumes one scripted status, so the list lines up with the order in which
    // compiles are checked.
    if (pname == GL_COMPILE_STATUS) {
        name = "GL_COMPILE_STATUS";
        if (active->compile_statuses.empty()) {
            *value = GL_TRUE;
        } else {
            *value = active->compile_statuses.front();
            active->compile_statuses.pop_front();
        }
    } else if (pname == GL_INFO_LOG_LENGTH) {
        name = "GL_INFO_LOG_LENGTH";
        *value = static_cast<GLint>(active->info_log.size());
    }
    // For a pname other than these two, *value is not written, so the log shows what the caller
    // left there.
    std::string written = "[" + std::to_string(*value);
    written += "]";
    active->log(join("glGetShaderiv", {std::to_string(shader), name, written}));
}
void GL_get_shader_info_log(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
    // Copies min(size, log size) bytes, e.g. 10 of a 25-byte log; no NUL is added and *length is
    // not written.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), active->info_log.size());
    if (n > 0) {
        std::memcpy(log, active->info_log.data(), n);
    }
    active->log(join("glGetShaderInfoLog",
                     {std::to_string(shader), std::to_string(size),
                      gl_recording::format_pointer(length), gl_recording::format_pointer(log)}));
}
GLint GL_get_uniform_location(GLuint program, const GLchar* name) {
    auto found = active->uniform_locations.find(name);
    GLint location = found == active->uniform_locations.end() ? -1 : found->second;
    active->log(
        join("glGetUniformLocation", {std::to_string(program), gl_recording::format_string(name)}) +
        " -> " + std::to_string(location));
    return location;
}
void GL_buffer_data(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    const auto* bytes = static_cast<const std::byte*>(data);
    // A null data pointer keeps an empty upload, while size still appears in the log.
    active->buffer_uploads.emplace_back(bytes, bytes + (data == nullptr ? 0 : size));
    active->log(join("glBufferData",
                     {target == GL_ARRAY_BUFFER ? "GL_ARRAY_BUFFER" : std::to_string(target),
                      std::to_string(size), gl_recording::format_pointer(data),
                      usage == GL_STATIC_DRAW ? "GL_STATIC_DRAW" : std::to_string(usage)}));
}
// Any unit, also past the 32 that have names of their own.
void GL_active_texture(GLenum texture) {
    // Unsigned subtraction gives the unit number: GL_TEXTURE0 + 40 logs as
    // "glActiveTexture(GL_TEXTURE0 + 40)", GL_TEXTURE0 + 5 as "glActiveTexture(GL_TEXTURE5)".
    GLenum unit = texture - GL_TEXTURE0;
    active->log("glActiveTexture(GL_TEXTURE" + std::string(unit < 32 ? "" : "0 + ") +
                std::to_string(unit) + ")");
}
} // namespace

// The generated recorders of the functions above are replaced by these, which play the driver's
// part: they hand out names and statuses and keep the bytes that pass through.
GlRecorder::GlRecorder() : saved_(gl_table) {
    // Set first, since the generic recorders installed next log through it.
    active = this;
    gl_recording::install_recorders(gl_table);
    // Assigned after install_recorders so these replace its generic entries.
    gl_table.glGenBuffers = &GL_gen_buffers;
    gl_table.glGenVertexArrays = &GL_gen_vertex_arrays;
    gl_table.glGenTextures = &GL_gen_textures;
    gl_table.glDeleteBuffers = &GL_delete_buffers;
    gl_table.glDeleteVertexArrays = &GL_delete_vertex_arrays;
    gl_table.glDeleteTextures = &GL_delete_textures;
    gl_table.glCreateShader = &GL_create_shader;
    gl_table.glCreateProgram = &GL_create_program;
    gl_table.glShaderSource = &GL_shader_source;
    gl_table.glGetShaderiv = &GL_get_shaderiv;
    gl_table.glGetShaderInfoLog = &GL_get_shader_info_log;
    gl_table.glGetUniformLocation = &GL_get_uniform_location;
    gl_table.glBufferData = &GL_buffer_data;
    gl_table.glActiveTexture = &GL_active_texture;
    auto tex_image = [](GLenum target, GLint level, GLint internal_format, GLsizei width,
                        GLsizei height, GLint border, GLenum format, GLenum type,
                        const void* pixels) {
        const auto* bytes = static_cast<const std::byte*>(pixels);
        // Counts 4 bytes per pixel whatever the format and type: a 2x3 upload keeps 24 bytes; null
        // pixels or a non-positive width or height keep none.
        std::size_t size =
            pixels == nullptr || width <= 0 || height <= 0
                ? 0
                : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        active->texture_uploads.emplace_back(bytes, bytes + size);
        auto name = [](GLenum value, GLenum known, const char* text) {
            return value == known ? std::string(text) : std::to_string(value);
        };
        active->log(join("glTexImage2D",
                         {name(target, GL_TEXTURE_2D, "GL_TEXTURE_2D"), std::to_string(level),
                          name(static_cast<GLenum>(internal_format), GL_RGBA, "GL_RGBA"),
                          std::to_string(width), std::to_string(height), std::to_string(border),
                          name(format, GL_BGRA, "GL_BGRA"),
                          name(type, GL_UNSIGNED_BYTE, "GL_UNSIGNED_BYTE"),
                          gl_recording::format_pointer(pixels)}));
    };
    gl_table.glTexImage2D = tex_image;
}

GlRecorder::~GlRecorder() {
    // Restores every saved entry, dropping generic and scripted recorders alike.
    gl_table = saved_;
    active = nullptr;
}

GlRecorder& GlRecorder::current() {
    // Dereferences the file-level pointer, so it is only valid while a recorder lives.
    return *active;
}

namespace gl_recording {

std::string format_string(const char* text) {
    return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}

std::string format_pointer(const void* pointer) {
    // Only nullness is shown, so the log does not change with addresses from run to run.
    return pointer == nullptr ? "null" : "ptr";
}

void record(const char* name, std::vector<std::string> args) {
    // The generated recorders log through here, with the same join format as the functions above.
    active->log(join(name, args));
}

} // namespace gl_recording

} // namespace testkit
