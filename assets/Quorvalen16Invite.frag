#version 410 core
// Quorvalen 16 invitation: the forest backdrop with moving sun shafts, a chrome sphere bouncing on
// the kick drum, the title, the credit, and a sine scroller.
//
// One pass, three texture reads per pixel (backdrop, environment, text), no loops: it has to run on
// software OpenGL at 1280 x 720 and 60 frames a second.
//
// Textures are uploaded top row first, so t = 0 is the top of each image while gl_FragCoord.y
// grows upwards: every lookup below flips its vertical coordinate.

uniform vec3 iResolution;
uniform float iGlobalTime;
uniform sampler2D bgTex;     // forest_4k.jpg, 3840 x 2160
uniform sampler2D envTex;    // forest_env.jpg, equirectangular, top row looking straight up
uniform sampler2D scrollTex; // scroller.jpg, layout as written by tools/make_scroller.py

out vec4 frag_colour;

const float PI = 3.14159265;

// The music (tools/make_music.py): 125 beats a minute, four beats a bar.
const float BPM = 125.0;
const float BEAT = 60.0 / BPM;
const float BAR = 4.0 * BEAT;
const float SHOW_LENGTH = 107.0;
// Its arrangement, in bars: intro 0-8, groove 8-16, main 16-32, breakdown 32-40, drop 40-54,
// then the last hit at bar 54 and its tail.
const float DRUMS_IN = 8.0 * BAR;
const float BREAK_IN = 32.0 * BAR;
const float BREAK_OUT = 40.0 * BAR;
const float LAST_HIT = 54.0 * BAR;

// scroller.jpg: eight rows of running text, 128 pixels each, every row holding ROW_LENGTH pixels
// of the line with PAD pixels of overlap on both sides; below them the title and the credit.
const vec2 TEXT_SIZE = vec2(4096.0, 1280.0);
const float ROW_HEIGHT = 128.0;
const float PAD = 16.0;
const float ROW_LENGTH = 4096.0 - 2.0 * PAD;
const float LINE_LENGTH = 8.0 * ROW_LENGTH;
const float BAND_TOP = 1024.0;
const float BAND_HEIGHT = 256.0;

// Where things sit, in units of the screen height, origin at the centre, y up.
const float SCROLL_Y = -0.355;
const float SCROLL_HEIGHT = 0.14; // one 128-pixel row
const float SCROLL_START = 4.0;   // the line's head enters on the right...
const float SCROLL_END = 103.0;   // ...and its tail leaves on the left
const float TITLE_Y = 0.335;
const float CREDIT_Y = 0.0;

// The sun in the backdrop image (0..1, top left origin), where make_forest.py put it.
const vec2 SUN_IN_IMAGE = vec2(0.60, 0.24);

// sin to about 0.001: a parabola over one period, sharpened once. The built-in costs several times
// as much on software renderers, and even the values that depend on time alone are computed for
// every pixel there.
float fast_sin(float x) {
    float u = fract(x / (2.0 * PI) + 0.5) * 2.0 - 1.0;
    float y = 4.0 * u * (1.0 - abs(u));
    return 0.225 * (y * abs(y) - y) + y;
}

// A sharp attack and quick fall over phase 0..1, cheaper than exp on every pixel.
float decay(float phase) {
    float k = clamp(1.0 - phase, 0.0, 1.0);
    k *= k;
    k *= k;
    return k * k;
}

// Sections in which the kick drum plays; the last hit is a single kick.
float drums(float t) {
    float playing = step(DRUMS_IN, t) * (1.0 - step(BREAK_IN, t) + step(BREAK_OUT, t));
    return playing * (1.0 - step(LAST_HIT + BEAT, t));
}

// acos to about 1e-4 radians, cheaper than the built-in on software renderers.
float fast_acos(float x) {
    float a = abs(x);
    float r = sqrt(1.0 - a) * (1.5707288 + a * (-0.2121144 + a * (0.0742610 - 0.0187293 * a)));
    return x < 0.0 ? PI - r : r;
}

vec3 environment(vec3 r, float turn) {
    float u = atan(r.x, -r.z) / (2.0 * PI) + 0.5 + turn;
    float v = fast_acos(clamp(r.y, -1.0, 1.0)) / PI;
    return texture(envTex, vec2(u, v)).rgb;
}

// 1 where local lies in the unit square, else 0.
float inside(vec2 local) {
    vec2 in_range = step(vec2(0.0), local) * step(local, vec2(1.0));
    return in_range.x * in_range.y;
}

// Texture coordinates in scroller.jpg for a point of the running line: x along the line, y down
// within the row, both in its pixels.
vec2 line_coords(float x, float y) {
    float row = clamp(floor(x / ROW_LENGTH), 0.0, 7.0);
    vec2 texel =
        vec2(PAD + x - row * ROW_LENGTH, row * ROW_HEIGHT + clamp(y, 0.5, ROW_HEIGHT - 0.5));
    return texel / TEXT_SIZE;
}

// Texture coordinates in the title band: local is 0..1 across and down the chosen half.
vec2 band_coords(vec2 local, float half_index) {
    vec2 texel = vec2((half_index + clamp(local.x, 0.0, 1.0)) * 2048.0,
                      BAND_TOP + clamp(local.y * BAND_HEIGHT, 0.5, BAND_HEIGHT - 0.5));
    return texel / TEXT_SIZE;
}

void main() {
    vec2 res = max(iResolution.xy, vec2(1.0));
    float aspect = res.x / res.y;
    vec2 p = (gl_FragCoord.xy - 0.5 * res) / res.y;
    float t = iGlobalTime;

    float beat_phase = fract(t / BEAT);
    float on = drums(t);
    float kick = on * decay(beat_phase);
    float bar_flash = on * decay(fract(t / BAR) * 0.4);
    float fade = smoothstep(0.0, 3.0, t) * (1.0 - smoothstep(LAST_HIT, SHOW_LENGTH, t));

    // --- backdrop: a slow push-in with a little drift, covering any window shape ---------------
    float cover = max(1.0, aspect * 9.0 / 16.0);
    float zoom = 1.12 + 0.10 * t / SHOW_LENGTH + 0.006 * kick;
    vec2 pan = vec2(0.035 * fast_sin(t * 0.045), -0.02 + 0.012 * fast_sin(t * 0.07 + 1.0));
    vec2 bg_uv = 0.5 + pan + vec2(p.x * 9.0 / 16.0, -p.y) / (cover * zoom);
    vec3 colour = texture(bgTex, bg_uv).rgb;
    colour *= 1.0 + 0.07 * kick;

    // Sun shafts sweeping slowly from the sun's place in the picture.
    vec2 sun = (SUN_IN_IMAGE - 0.5 - pan) * cover * zoom;
    sun = vec2(sun.x * 16.0 / 9.0, -sun.y);
    // The rays fan downwards, where the sideways part of the direction tells them apart as well
    // as an angle would, without the cost of atan.
    vec2 to_sun = p - sun;
    float sun_distance = length(to_sun);
    float across = to_sun.x / max(sun_distance, 1e-4);
    float rays = fast_sin(across * (29.0 + 9.0 * across) + t * 0.3);
    rays *= rays;
    rays *= rays / (1.0 + 3.0 * sun_distance * sun_distance) * smoothstep(-0.1, 0.5, -to_sun.y);
    colour += vec3(1.0, 0.85, 0.55) * rays * (0.28 + 0.25 * kick);

    // --- the sphere ----------------------------------------------------------------------------
    // Falls in over the last beats before the drums, bounces on every kick, floats through the
    // breakdown, drifts off into the distance at the end.
    float sway = 0.55 * fast_sin(t * 2.0 * PI / (8.0 * BAR));
    float arrival = max(DRUMS_IN - t, 0.0);
    float fall = 2.0 * beat_phase - 1.0;
    float bounce = 0.24 * (1.0 - fall * fall);
    float in_break = step(BREAK_IN, t) * (1.0 - step(BREAK_OUT, t));
    float hover = 0.12 * fast_sin((t - BREAK_IN) * 1.1);
    float away = smoothstep(LAST_HIT - 4.0 * BAR, LAST_HIT, t);
    away *= away;
    float height = -0.18 + 3.2 * arrival * arrival + mix(bounce * on, hover, in_break);
    vec3 centre = vec3(sway * (1.0 - away) + 5.0 * away, height + 2.6 * away, -5.0 * away);
    vec3 squash = vec3(1.0 + 0.07 * kick, 1.0 - 0.12 * kick, 1.0 + 0.07 * kick);
    const float RADIUS = 0.46;

    vec3 ro = vec3(0.0, 0.0, 4.0);
    vec3 rd = normalize(vec3(p, -2.0));
    vec3 q = (ro - centre) / squash;
    vec3 d = rd / squash;
    float a = dot(d, d);
    float b = dot(q, d);
    float disc = b * b - a * (dot(q, q) - RADIUS * RADIUS);
    float sphere = clamp(disc / max(fwidth(disc), 1e-6) + 0.5, 0.0, 1.0);
    float hit_t = (-b - sqrt(max(disc, 0.0))) / a;
    vec3 local = q + hit_t * d;
    vec3 normal = normalize(local / squash);
    vec3 sphere_dir = reflect(rd, normal);

    // Its shadow on the forest floor: tighter and darker the lower it flies.
    vec2 shadow_at = vec2(centre.x / 2.0 * 4.0 / (4.0 - centre.z), -0.33);
    float lift = clamp((centre.y + 0.18) / 1.2, 0.0, 1.0);
    vec2 shadow_d = (p - shadow_at) / vec2(0.26 + 0.1 * lift, 0.045 + 0.02 * lift);
    float shadow_fall = max(1.0 - dot(shadow_d, shadow_d) * 0.5, 0.0);
    colour *= 1.0 - 0.55 * (1.0 - lift) * shadow_fall * shadow_fall * (1.0 - away);

    // --- text: one read for the scroller, the title or the credit, whichever is here -----------
    // Scroller.
    float unit = SCROLL_HEIGHT / ROW_HEIGHT;
    float speed = (LINE_LENGTH * unit + aspect) / (SCROLL_END - SCROLL_START);
    float head = 0.5 * aspect - speed * (t - SCROLL_START);
    float wave = (0.022 + 0.012 * kick) * fast_sin(p.x * 3.1 - t * 2.4);
    float line_x = (p.x - head) / unit;
    float line_y = ROW_HEIGHT * 0.5 - (p.y - SCROLL_Y - wave) / unit;
    float in_scroll = inside(vec2(line_x, line_y) / vec2(LINE_LENGTH, ROW_HEIGHT));

    // Title, waving gently, a little larger on the first beat of each bar.
    float title_width = min(1.3, aspect * 0.92) * (1.0 + 0.025 * bar_flash);
    vec2 title_size = vec2(title_width, title_width / 8.0);
    float title_y = TITLE_Y + 0.01 * fast_sin(t * 1.3 + p.x * 2.5);
    vec2 title_local = vec2(p.x / title_size.x + 0.5, 0.5 - (p.y - title_y) / title_size.y);
    float in_title = inside(title_local);
    float title_show = smoothstep(1.0, 3.5, t);

    // Credit, in the middle before the sphere arrives and again once it has flown off.
    float credit_width = min(1.45, aspect * 0.9);
    vec2 credit_size = vec2(credit_width, credit_width / 8.0);
    vec2 credit_local = vec2(p.x / credit_size.x + 0.5, 0.5 - (p.y - CREDIT_Y) / credit_size.y);
    float in_credit = inside(credit_local);
    float credit_show = smoothstep(4.0, 6.0, t) * (1.0 - smoothstep(12.5, 14.5, t))
                      + smoothstep(LAST_HIT - 2.0 * BAR, LAST_HIT - 0.5 * BAR, t);

    vec2 text_uv = line_coords(line_x, line_y);
    if (in_scroll < 0.5) {
        text_uv = in_title > 0.5 ? band_coords(title_local, 0.0) : band_coords(credit_local, 1.0);
    }
    float letters = texture(scrollTex, text_uv).r;

    float fill = smoothstep(0.47, 0.56, letters);
    float glow = clamp(letters / 0.4, 0.0, 1.0) * (1.0 - fill);
    vec2 slope = vec2(dFdx(letters), dFdy(letters)) * res.y / 720.0;

    // Which text is here: the scroller wins, then the title, then the credit.
    float is_scroll = in_scroll;
    float is_title = in_title * (1.0 - in_scroll);
    float is_credit = in_credit * (1.0 - max(in_scroll, in_title));
    float reveal = smoothstep(0.0, 0.08, (t - 1.0) * 0.45 - title_local.x);
    float visible = is_scroll * step(SCROLL_START, t) + is_title * title_show * reveal
                  + is_credit * clamp(credit_show, 0.0, 1.0);

    vec3 env = environment(sphere_dir, 0.03 * t);

    // Compose the sphere: chrome with a Fresnel edge, a warm back light and a key highlight.
    float facing = max(dot(-rd, normal), 0.0);
    float edge = 1.0 - facing;
    float fresnel = edge * edge;
    fresnel *= fresnel;
    vec3 chrome = env * (0.6 + 0.5 * fresnel) * vec3(1.0, 0.97, 0.92);
    chrome += vec3(1.0, 0.8, 0.5) * edge * edge * sqrt(edge) * (0.35 + 0.6 * kick);
    float highlight = max(dot(sphere_dir, vec3(-0.447, 0.537, 0.716)), 0.0);
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight;
    highlight *= highlight; // to the 64th
    chrome += vec3(1.5) * highlight;
    float ring = max(1.0 - abs(local.y / RADIUS + 0.02) * 25.0, 0.0);
    ring *= ring * (0.25 + 2.5 * kick);
    chrome += vec3(0.5, 1.0, 0.6) * ring;
    colour = mix(colour, chrome, sphere);

    // The dark halo baked round the letters keeps them readable on the bright forest.
    colour *= 1.0 - 0.6 * clamp(glow * 1.4, 0.0, 1.0) * visible;

    // Letters: the scroller copper to gold down each letter and flashing on the kick, the credit
    // pale mint, both with their bevel lit from the upper left; the title gold chrome with a
    // glint sweeping across every four bars.
    float down = clamp(line_y / ROW_HEIGHT, 0.0, 1.0);
    vec3 scroll_colour =
        mix(vec3(1.0, 0.93, 0.55), vec3(1.0, 0.42, 0.14), smoothstep(0.25, 0.8, down));
    vec3 text_colour = is_scroll > 0.5 ? scroll_colour : vec3(0.85, 1.0, 0.9);
    float bevel = 0.8 + 6.0 * dot(slope, vec2(-0.6, 0.8));
    text_colour = text_colour * bevel + vec3(0.6 * kick * is_scroll);
    float glint_pos = fract(t / (4.0 * BAR)) * 2.4 - 0.7;
    float glint_offset = (title_local.x - glint_pos + 0.3 * title_local.y) * 9.0;
    float glint = max(1.0 - glint_offset * glint_offset, 0.0);
    // Fake chrome, as on logos of old: a sky-to-ground gradient bent by the bevel, with a bright
    // horizon line across the middle.
    float bend = title_local.y + slope.y * 14.0 - slope.x * 4.0;
    vec3 sky = mix(vec3(1.0, 0.98, 0.85), vec3(0.85, 0.62, 0.2), bend / 0.52);
    vec3 ground = mix(vec3(0.35, 0.2, 0.05), vec3(1.0, 0.8, 0.35), (bend - 0.52) / 0.48);
    vec3 title_colour = bend < 0.52 ? sky : ground;
    title_colour = title_colour * (1.0 + 0.5 * bar_flash) + vec3(1.4) * glint * glint;
    text_colour = is_title > 0.5 ? title_colour : text_colour;
    colour = mix(colour, text_colour, fill * visible);

    // Finish: vignette, fades at both ends.
    vec2 v = gl_FragCoord.xy / res - 0.5;
    colour *= 1.0 - 0.55 * dot(v, v);
    frag_colour = vec4(clamp(colour, 0.0, 1.0) * fade, 1.0);
}
