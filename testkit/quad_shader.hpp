#pragma once

namespace testkit {

// A vertex shader for the full-screen quad of two triangles at attribute 0, handing the fragment
// shader uv in 0..1 across the screen.
inline constexpr const char* quad_vertex = R"(#version 410 core
layout(location = 0) in vec2 position;
out vec2 uv;
void main() {
    uv = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

} // namespace testkit
