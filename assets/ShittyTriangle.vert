#version 410 core
// One coloured triangle: the position is already in clip space, the colour goes on to the
// fragment shader to be blended across the face.
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 colour;

out vec3 vertex_colour;

void main() {
    vertex_colour = colour;
    gl_Position = vec4(position, 0.0, 1.0);
}
