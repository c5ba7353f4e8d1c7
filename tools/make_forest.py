#!/usr/bin/python3
"""Paints the invite's forest: the 3840 x 2160 backdrop and the equirectangular map that the chrome
sphere reflects.

Usage: make_forest.py OUT_DIR    (writes forest_4k.jpg and forest_env.jpg)

Everything comes from seeded value noise, so a rerun gives the same pixels. Needs python3-numpy and
python3-pil (Debian).
"""

import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageFilter

SEED = 1604
WIDTH, HEIGHT = 3840, 2160
ENV_WIDTH, ENV_HEIGHT = 1024, 512

# Late-morning light: a warm sun behind the trees, blue-green haze in the distance.
SUN = np.array([1.00, 0.86, 0.62], np.float32)
HAZE_NEAR_SUN = np.array([0.98, 0.90, 0.70], np.float32)
HAZE_HIGH = np.array([0.62, 0.76, 0.74], np.float32)
HAZE_LOW = np.array([0.36, 0.48, 0.42], np.float32)
BARK = np.array([0.16, 0.12, 0.09], np.float32)
MOSS = np.array([0.22, 0.30, 0.10], np.float32)
LEAF_DARK = np.array([0.07, 0.15, 0.05], np.float32)
LEAF_LIT = np.array([0.55, 0.72, 0.20], np.float32)
FLOOR = np.array([0.20, 0.17, 0.09], np.float32)


# --- noise -------------------------------------------------------------------------------------


def lattice(ix, iy, seed):
    """A repeatable pseudo-random value in [0, 1) for each integer lattice point."""
    h = (ix.astype(np.int64) * 374761393 + iy.astype(np.int64) * 668265263 + seed * 982451653)
    h &= 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFFFF).astype(np.float32) / np.float32(16777216.0)


def value_noise(x, y, seed, period=None):
    """Smooth value noise in [0, 1); with a period it repeats along x (for the panorama's seam)."""
    fx, fy = np.floor(x), np.floor(y)
    tx, ty = (x - fx).astype(np.float32), (y - fy).astype(np.float32)
    tx = tx * tx * (3 - 2 * tx)
    ty = ty * ty * (3 - 2 * ty)
    ix, iy = fx.astype(np.int64), fy.astype(np.int64)
    ix1 = ix + 1
    if period is not None:
        ix, ix1 = ix % period, ix1 % period
    a = lattice(ix, iy, seed)
    b = lattice(ix1, iy, seed)
    c = lattice(ix, iy + 1, seed)
    d = lattice(ix1, iy + 1, seed)
    top = a + (b - a) * tx
    bottom = c + (d - c) * tx
    return top + (bottom - top) * ty


def fbm(x, y, octaves, seed, gain=0.5, period=None):
    """Fractal sum of value noise, scaled back to about [0, 1)."""
    total = np.zeros(np.broadcast(x, y).shape, np.float32)
    amplitude, norm = 1.0, 0.0
    for octave in range(octaves):
        scale = 2.0**octave
        p = None if period is None else period * int(scale)
        total += amplitude * value_noise(x * scale, y * scale, seed + 17 * octave, p)
        norm += amplitude
        amplitude *= gain
    return total / np.float32(norm)


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return a + (b - a) * t


# --- the backdrop ------------------------------------------------------------------------------


class Canvas:
    """The picture being painted, far to near, with a coverage map for the light shafts."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rgb = np.zeros((height, width, 3), np.float32)
        self.cover = np.zeros((height, width), np.float32)

    def paint(self, box, colour, alpha):
        y0, y1, x0, x1 = box
        a = alpha[..., None]
        region = self.rgb[y0:y1, x0:x1]
        region *= 1 - a
        region += colour * a
        self.cover[y0:y1, x0:x1] = np.maximum(self.cover[y0:y1, x0:x1], alpha)


def grid(box):
    y0, y1, x0, x1 = box
    ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    return xs, ys


def clip_box(x0, x1, y0, y1, width, height):
    return max(0, int(y0)), min(height, int(y1)), max(0, int(x0)), min(width, int(x1))


class Forest:
    HORIZON = 0.57 * HEIGHT
    GROUND_SCALE = 1650.0  # pixels below the horizon of a trunk base at depth 1
    TRUNK_SCALE = 430.0  # trunk width in pixels at depth 1
    FOCAL = 2000.0  # pixels
    FOG_DENSITY = 0.062

    def __init__(self, rng):
        self.rng = rng
        self.sun = np.array([0.60 * WIDTH, 0.24 * HEIGHT], np.float32)
        self.canvas = Canvas(WIDTH, HEIGHT)
        xs, ys = grid((0, HEIGHT, 0, WIDTH))
        self.haze = self.haze_colour(xs, ys)

    def haze_colour(self, xs, ys):
        """The colour of the air in each direction: bright and warm around the sun, cooler low."""
        height = ys / HEIGHT
        colour = mix(HAZE_HIGH, HAZE_LOW, smoothstep(0.15, 0.75, height)[..., None])
        dx = (xs - self.sun[0]) / WIDTH
        dy = (ys - self.sun[1]) / WIDTH
        r = np.sqrt(dx * dx + dy * dy)
        glow = np.exp(-r * 3.2)[..., None]
        colour = mix(colour, HAZE_NEAR_SUN, glow * 0.85)
        colour += SUN * (np.exp(-r * 22.0) * 1.2)[..., None]
        wisps = fbm(xs / 700.0, ys / 260.0, 4, SEED + 3)
        return colour * (0.9 + 0.2 * wisps)[..., None]

    def fog(self, depth):
        return 1.0 - np.exp(-self.FOG_DENSITY * depth)

    def base_y(self, depth):
        return self.HORIZON + self.GROUND_SCALE / depth

    def sky(self):
        self.canvas.rgb[:] = self.haze

    def ground(self):
        y0 = int(self.HORIZON) + 1
        box = (y0, HEIGHT, 0, WIDTH)
        xs, ys = grid(box)
        below = ys - self.HORIZON
        depth = self.GROUND_SCALE / below
        # Metres on the forest floor (the lens has a focal length of FOCAL pixels), so the texture
        # shrinks towards the horizon; detail fades out where it would only flicker.
        wx = (xs - WIDTH / 2) * depth / self.FOCAL
        wz = depth
        fine_fade = np.clip(2.5 / depth, 0, 1)
        base = fbm(wx * 0.5, wz * 0.5, 5, SEED + 11)
        litter = 0.5 + (fbm(wx * 7.0, wz * 7.0, 3, SEED + 12) - 0.5) * fine_fade
        moss = smoothstep(0.42, 0.62, fbm(wx * 0.3, wz * 0.3, 4, SEED + 13))
        colour = mix(FLOOR, MOSS * 1.1, moss[..., None])
        colour = colour * (0.5 + 0.7 * base + 0.5 * (litter - 0.5))[..., None]
        # Dapples where the sun reaches the floor through the canopy, most of them in its path.
        dapple = smoothstep(0.6, 0.7, fbm(wx * 0.8 + 3.0, wz * 0.8, 4, SEED + 14))
        beam = np.exp(-np.abs(xs - self.sun[0] - (ys - self.sun[1]) * 0.25) / 900.0)
        colour += SUN * (dapple * (0.15 + 0.8 * beam) * 0.5)[..., None]
        fog = self.fog(depth)[..., None]
        colour = mix(colour, self.haze[y0:HEIGHT], fog)
        self.canvas.paint(box, colour, np.ones(below.shape, np.float32))

    def trunk(self, depth, x_base, seed):
        rng = self.rng
        width = self.TRUNK_SCALE / depth * rng.uniform(0.7, 1.3)
        base = self.base_y(depth) + rng.uniform(-0.02, 0.02) * self.GROUND_SCALE / depth
        lean = rng.normal(0.0, 0.05)
        half = width / 2
        reach = half * 3 + abs(lean) * HEIGHT + 60
        box = clip_box(x_base - reach, x_base + reach, 0, base + 2, WIDTH, HEIGHT)
        if box[0] >= box[1] or box[2] >= box[3]:
            return
        xs, ys = grid(box)
        rise = (base - ys) / HEIGHT  # 0 at the foot, growing upwards
        wobble = (fbm(ys / (300.0 + width * 6), np.float32(seed), 3, seed) - 0.5) * width * 0.35
        centre = x_base + lean * rise * HEIGHT + wobble
        flare = half * 1.1 * np.exp(-rise * HEIGHT / (width * 0.6))  # roots spreading at the foot
        w = half * (1.0 - 0.25 * np.clip(rise, 0, 1)) + flare
        offset = xs - centre
        alpha = np.clip(w - np.abs(offset) + 0.5, 0.0, 1.0) * np.clip(base - ys + 0.5, 0.0, 1.0)
        u = np.clip(offset / np.maximum(w, 1e-3), -1.0, 1.0)
        # Bark wraps round the trunk: long vertical ridges, fine cracks across them.
        around = np.arcsin(u) * half
        ridges = fbm(around / max(half * 0.18, 1.5), ys / max(width * 1.6, 6.0), 5, seed + 1)
        cracks = fbm(around / max(half * 0.05, 0.7), ys / max(half * 0.25, 2.0), 3, seed + 2)
        moss = smoothstep(0.5, 0.75, fbm(around / (half + 1), ys / (width * 3 + 1), 3, seed + 3))
        moss *= smoothstep(0.1, -0.6, u)  # the damp side faces away from the sun
        colour = mix(BARK, MOSS, moss[..., None] * 0.8)
        colour = colour * (0.55 + 0.9 * ridges - 0.35 * smoothstep(0.55, 0.8, cracks))[..., None]
        # Round shading lit from the sun's side, with a warm rim where the light grazes it.
        sun_side = 1.0 if x_base < self.sun[0] else -1.0
        normal_z = np.sqrt(1.0 - u * u)
        light = 0.35 + 0.65 * np.clip(u * sun_side * 0.7 + normal_z * 0.4, 0, 1)
        near_sun = np.exp(-np.abs(x_base - self.sun[0]) / WIDTH * 2.5)
        rim = smoothstep(0.65, 0.98, u * sun_side) * near_sun
        colour = colour * light[..., None] + SUN * (rim * 0.9)[..., None]
        colour *= (0.8 + 0.35 * np.clip(rise * 1.5, 0, 1))[..., None]  # light falls from above
        colour = mix(colour, self.haze[box[0]:box[1], box[2]:box[3]], self.fog(depth))
        self.canvas.paint(box, colour, alpha)

    def foliage(self, depth, count, seed, band):
        """Clumps of leaves hanging in the canopy at one depth."""
        rng = self.rng
        for i in range(count):
            radius = rng.uniform(0.6, 1.4) * 900.0 / depth
            cx = rng.uniform(-0.1, 1.1) * WIDTH
            cy = rng.uniform(*band) * HEIGHT
            box = clip_box(
                cx - radius * 1.4, cx + radius * 1.4, cy - radius, cy + radius, WIDTH, HEIGHT
            )
            if box[0] >= box[1] or box[2] >= box[3]:
                continue
            xs, ys = grid(box)
            dx, dy = (xs - cx) / (radius * 1.4), (ys - cy) / radius
            r = np.sqrt(dx * dx + dy * dy)
            leaf_size = max(70.0 / depth, 2.0)
            shape = fbm(xs / (radius * 0.3), ys / (radius * 0.3), 3, seed + i)
            leaves = fbm(xs / leaf_size, ys / leaf_size, 3, seed + 500 + i)
            density = 1.0 - r + (shape - 0.5) * 1.2
            alpha = smoothstep(0.5, 0.54, leaves * 0.7 + density * 0.5)
            if alpha.max() <= 0:
                continue
            # Leaves between us and the sun glow through; the undersides stay dark.
            toward_sun = np.exp(-np.hypot(xs - self.sun[0], ys - self.sun[1]) / (WIDTH * 0.25))
            lit = np.clip(0.15 + 0.35 * (0.5 - dy) + toward_sun * 0.9, 0, 1.1)
            veins = smoothstep(0.45, 0.75, leaves)
            colour = mix(LEAF_DARK, LEAF_LIT, (lit * (0.35 + 0.8 * veins))[..., None])
            colour = mix(colour, self.haze[box[0]:box[1], box[2]:box[3]], self.fog(depth) * 0.8)
            self.canvas.paint(box, colour, alpha)

    def undergrowth(self, depth, seed, feet):
        """Ferns and bushes in clumps along the line where one depth's trunks stand, always one
        at the foot of each trunk so that none ends in a hard edge."""
        base = self.base_y(depth)
        tall = 240.0 / depth + 5
        box = clip_box(0, WIDTH, base - tall * 2.2, base + tall * 0.8, WIDTH, HEIGHT)
        if box[0] >= box[1]:
            return
        xs, ys = grid(box)
        clump = smoothstep(0.42, 0.62, fbm(xs / (tall * 5), np.float32(seed % 97), 3, seed))
        for foot in feet:
            reach = self.TRUNK_SCALE / depth * 1.6
            clump = np.maximum(clump, np.exp(-(((xs - foot) / reach) ** 4)))
        profile = fbm(xs / (tall * 1.5), np.float32(seed % 89), 3, seed + 1)
        top = base - tall * (0.3 + 1.6 * profile) * clump
        leaf = max(tall * 0.12, 1.2)
        frond = fbm(xs / leaf, ys / leaf, 3, seed + 2)
        edge = (ys - top) / (tall * 0.6) + (frond - 0.5) * 1.6
        alpha = smoothstep(0.0, 0.15, edge) * smoothstep(base + tall * 0.8, base, ys) * clump
        height = np.clip((base - ys) / np.maximum(base - top, 1.0), 0, 1)
        lit = (0.2 + 0.8 * frond * height) * (0.6 + 0.4 * clump)
        colour = mix(LEAF_DARK, LEAF_LIT * 0.75, lit[..., None])
        colour = mix(colour, self.haze[box[0]:box[1], box[2]:box[3]], self.fog(depth))
        self.canvas.paint(box, colour, alpha)

    def light_shafts(self):
        """Sun shafts: the open sky smeared away from the sun, added as lit haze."""
        small_w, small_h = WIDTH // 4, HEIGHT // 4
        openness = (1.0 - self.canvas.cover) * np.clip(self.haze.mean(axis=2) - 0.45, 0, None)
        image = Image.fromarray(openness.astype(np.float32), "F")
        image = image.resize((small_w, small_h), Image.BILINEAR)
        sx, sy = self.sun / 4
        # Three passes of eight taps, each pass eight times finer: smooth streaks without banding.
        spacing = 0.09
        for _ in range(3):
            acc = np.zeros((small_h, small_w), np.float32)
            for i in range(8):
                s = 1.0 - spacing * i
                matrix = (s, 0, sx * (1 - s), 0, s, sy * (1 - s))
                moved = image.transform((small_w, small_h), Image.AFFINE, matrix, Image.BILINEAR)
                acc += np.asarray(moved)
            image = Image.fromarray(acc / 8, "F")
            spacing /= 8
        shafts = np.asarray(image.resize((WIDTH, HEIGHT), Image.BICUBIC), np.float32)
        xs, ys = grid((0, HEIGHT, 0, WIDTH))
        near_sun = np.exp(-np.hypot(xs - self.sun[0], ys - self.sun[1]) / (WIDTH * 0.5))
        self.canvas.rgb += SUN * (np.clip(shafts, 0, None) * (1.0 + 2.0 * near_sun))[..., None]

    def motes(self):
        """Dust and seeds drifting in the light."""
        rng = self.rng
        for _ in range(900):
            x = rng.normal(self.sun[0], WIDTH * 0.22)
            y = rng.uniform(0.1, 0.95) * HEIGHT
            size = rng.uniform(1.0, 3.5)
            box = clip_box(x - 6, x + 7, y - 6, y + 7, WIDTH, HEIGHT)
            if box[0] >= box[1] or box[2] >= box[3]:
                continue
            xs, ys = grid(box)
            glow = np.exp(-((xs - x) ** 2 + (ys - y) ** 2) / (size * size)) * rng.uniform(0.15, 0.6)
            self.canvas.rgb[box[0]:box[1], box[2]:box[3]] += SUN * glow[..., None]

    def paint(self):
        rng = self.rng
        self.sky()
        self.ground()
        depths = [46, 34, 25, 18, 13, 9.5, 7, 5, 3.6, 2.5, 1.7]
        for layer, depth in enumerate(depths):
            seed = SEED + 1000 * (layer + 1)
            self.foliage(depth, 3 + int(14 / depth), seed + 700, (-0.15, 0.2))
            count = max(1, int(round(depth * 1.4)))
            if depth < 2:
                count = 1
            spots = (np.arange(count) + rng.uniform(0.15, 0.85, count)) / count * 1.2 - 0.1
            if depth < 2:  # the framing trunk stands near a side
                spots = np.array([0.04])
            feet = spots * WIDTH
            for i, x in enumerate(feet):
                self.trunk(depth, x, seed + 10 * i)
            self.undergrowth(depth, seed + 900, feet)
        self.light_shafts()
        self.foliage(1.4, 4, SEED + 9000, (-0.3, -0.12))
        self.motes()

    def finish(self):
        rgb = self.canvas.rgb
        # Bloom: the highlights bleed a little, as through a real lens.
        bright = np.clip(rgb - 0.8, 0, None)
        small = Image.fromarray((np.clip(bright, 0, 1) * 255).astype(np.uint8)).resize(
            (WIDTH // 8, HEIGHT // 8), Image.BILINEAR
        )
        small = small.filter(ImageFilter.GaussianBlur(12))
        bloom = np.asarray(small.resize((WIDTH, HEIGHT), Image.BICUBIC), np.float32) / 255.0
        rgb = rgb + bloom * 0.9
        # Soft shoulder instead of a hard clip, then a gentle warm-shadow grade.
        rgb = 1.0 - np.exp(-rgb * 1.35)
        rgb = rgb ** np.array([0.97, 0.95, 1.04], np.float32)
        xs, ys = grid((0, HEIGHT, 0, WIDTH))
        vx, vy = xs / WIDTH - 0.5, ys / HEIGHT - 0.5
        rgb *= (1.0 - 0.45 * (vx * vx + vy * vy) * 1.6)[..., None]
        grain = self.rng.normal(0.0, 0.012, (HEIGHT, WIDTH)).astype(np.float32)
        rgb += grain[..., None]
        return Image.fromarray((np.clip(rgb, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")


# --- the environment map -----------------------------------------------------------------------


def environment(rng):
    """Equirectangular view from a clearing: canopy and sky above, trunks all round, floor below."""
    h, w = ENV_HEIGHT, ENV_WIDTH
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    azimuth = (xs + 0.5) / w * 2 * np.pi
    elevation = (0.5 - (ys + 0.5) / h) * np.pi
    sun_az, sun_el = 1.1, 0.55
    cos_sun = np.cos(elevation) * np.cos(sun_el) * np.cos(azimuth - sun_az) + np.sin(
        elevation
    ) * np.sin(sun_el)
    sun_angle = np.arccos(np.clip(cos_sun, -1, 1))
    up = np.clip(elevation / (np.pi / 2), -1, 1)
    down = np.clip(-up, 0, 1)
    toward_sun = np.cos(azimuth - sun_az) * 0.5 + 0.5
    period = 16  # noise cells round the horizon; every noise here repeats after one turn

    # Sky and the haze at the horizon, warm on the sun's side.
    blue = np.array([0.50, 0.70, 0.92], np.float32)
    sky = mix(HAZE_HIGH * 1.15, blue, smoothstep(0.1, 0.8, up)[..., None])
    sky += HAZE_NEAR_SUN * (np.exp(-sun_angle * 2.2) * 0.8)[..., None]
    sky += SUN * (np.exp(-sun_angle * 28.0) * 3.0)[..., None]
    horizon = mix(
        mix(HAZE_LOW, HAZE_HIGH, 0.6) * 1.3, HAZE_NEAR_SUN, (toward_sun**3 * 0.8)[..., None]
    )
    colour = mix(horizon, sky, smoothstep(0.0, 0.25, up)[..., None])

    # Floor: moss and leaf litter, darker close below, with a patch of sun.
    nx = xs / w * period
    litter = fbm(nx * 4, ys / h * 64, 4, SEED + 32, period=period * 4)
    patches = fbm(nx, ys / h * 14, 4, SEED + 33, period=period)
    floor = mix(FLOOR, MOSS, (0.3 + 0.4 * smoothstep(0.35, 0.7, patches))[..., None])
    floor = floor * (0.7 + 0.5 * litter)[..., None] * (1.0 - 0.4 * down)[..., None]
    floor += SUN * (smoothstep(0.58, 0.7, patches) * toward_sun * 0.35)[..., None]
    ground = mix(horizon, floor, smoothstep(0.0, 0.12, down)[..., None])
    colour = np.where((elevation < 0)[..., None], ground, colour)

    # Trunks all round, far ones first: near ones wide and dark, far ones thin in the haze. An
    # upright trunk keeps its width in angle, which the map stretches by 1 / cos(elevation).
    stretch = 1.0 / np.maximum(np.cos(elevation), 0.05)
    for distance in sorted(rng.uniform(2.0, 18.0, 55), reverse=True):
        az = rng.uniform(0, 2 * np.pi)
        half = 0.12 / distance
        foot = -np.arctan(1.6 / distance)
        d_az = np.angle(np.exp(1j * (azimuth - az))).astype(np.float32)
        u = d_az / (half * stretch)
        edge = (1.0 - np.abs(u)) * half * w / (2 * np.pi)
        alpha = np.clip(edge, 0, 1) * np.clip((elevation - foot) * h / np.pi, 0, 1)
        if not alpha.any():
            continue
        bark = fbm(np.clip(u, -1, 1) * 4 + distance * 7, ys / h * 90, 3, SEED + int(distance * 100))
        lit_side = np.sign(np.sin(sun_az - az))
        light = 0.3 + 0.7 * np.clip(u * lit_side * 0.7 + 0.4, 0, 1) * (0.3 + 0.7 * toward_sun)
        trunk = BARK * 1.5 * ((0.55 + 0.9 * bark) * light)[..., None]
        rim = smoothstep(0.6, 0.95, u * lit_side) * toward_sun
        trunk += SUN * (rim * 0.6)[..., None]
        trunk = mix(trunk, horizon, 1 - np.exp(-distance * 0.11))
        colour = mix(colour, trunk, alpha[..., None])

    # Canopy over everything above: leaves with holes of sky, lit through where the sun is.
    leaves = fbm(nx * 1.5, ys / h * 20, 5, SEED + 31, period=int(period * 1.5))
    fine = fbm(nx * 12, ys / h * 160, 2, SEED + 34, period=period * 12)
    canopy = smoothstep(0.5, 0.56, leaves + fine * 0.12 + smoothstep(0.15, 0.8, up) * 0.4 - 0.2)
    canopy *= smoothstep(0.08, 0.35, up)
    glow = np.exp(-sun_angle * 1.6)
    leaf_light = np.clip(0.15 + 0.9 * glow + 0.4 * (fine - 0.5), 0, 1)
    leaf = mix(LEAF_DARK, LEAF_LIT, leaf_light[..., None])
    colour = mix(colour, leaf, canopy[..., None])

    colour = 1.0 - np.exp(-colour * 1.8)
    return Image.fromarray((np.clip(colour, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_forest.py OUT_DIR")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    forest = Forest(np.random.default_rng(SEED))
    forest.paint()
    image = forest.finish()
    assert image.size == (WIDTH, HEIGHT)
    image.save(out / "forest_4k.jpg", quality=88, subsampling=2, optimize=True)

    env = environment(np.random.default_rng(SEED + 1))
    env.save(out / "forest_env.jpg", quality=92, subsampling=0, optimize=True)


if __name__ == "__main__":
    main()
