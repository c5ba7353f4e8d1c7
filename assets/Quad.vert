#version 410 core
// Full-screen quad: the corners arrive as -1 and 1 (integers, not normalised) and are already in
// clip space.
layout(location = 0) in vec2 position;

void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
