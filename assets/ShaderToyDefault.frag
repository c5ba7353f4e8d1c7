#version 410 core
// Default effect for a shader-toy node: soft aurora bands drifting over a deep green night.
uniform vec3 iResolution;
uniform float iGlobalTime;

out vec4 frag_colour;

void main() {
    vec2 uv = gl_FragCoord.xy / max(iResolution.xy, vec2(1.0));
    vec2 p = (gl_FragCoord.xy - 0.5 * iResolution.xy) / max(iResolution.y, 1.0);
    float t = iGlobalTime;

    vec3 colour = mix(vec3(0.01, 0.03, 0.04), vec3(0.03, 0.10, 0.12), uv.y);
    for (int i = 0; i < 3; ++i) {
        float fi = float(i);
        float wave = 0.12 * sin(p.x * (2.0 + fi) + t * (0.4 + 0.15 * fi) + fi * 2.1)
                   + 0.05 * sin(p.x * (5.3 - fi) - t * 0.7);
        float band = exp(-abs(p.y - 0.12 * fi + 0.1 - wave) * (14.0 - 3.0 * fi));
        vec3 tint = 0.5 + 0.5 * cos(vec3(0.0, 2.1, 4.2) + fi * 1.3 + t * 0.2 + p.x);
        colour += band * mix(vec3(0.1, 0.9, 0.5), tint, 0.45) * (0.55 - 0.12 * fi);
    }
    colour *= 1.0 - 0.35 * dot(p, p);
    frag_colour = vec4(pow(colour, vec3(0.9)), 1.0);
}
