#!/usr/bin/python3
"""Writes the small images that tests/image_test.cpp decodes into tests/data/.

Run with Debian's /usr/bin/python3 (it has PIL). The output is deterministic, so running it again
rewrites the same bytes; the files are committed and seed the fuzzing of the decoders too.

Most pictures are 3 x 2 pixels with distinct values in every channel: an odd width gives rows
whose byte length is not a multiple of four (row padding), two rows show a flipped picture, and
distinct channels show a swapped channel order.
"""

import io
import pathlib
import random
import struct
import sys

from PIL import Image

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"

# Top row first, left to right, as (red, green, blue, alpha).
RGBA_3X2 = [
    (10, 20, 30, 40), (50, 60, 70, 80), (90, 100, 110, 120),
    (130, 140, 150, 160), (170, 180, 190, 200), (210, 220, 230, 250),
]
GREY_3X2 = [0, 60, 120, 180, 240, 255]
# Three colours of a palette; index 3 is the one made transparent where a format allows it.
PALETTE = [(200, 10, 20), (30, 210, 40), (50, 60, 220), (1, 2, 3)]
INDICES_3X2 = [0, 1, 2, 3, 2, 1]


def image(mode, size, data):
    picture = Image.new(mode, size)
    picture.putdata(data)
    return picture


def palette_image():
    picture = Image.new("P", (3, 2))
    flat = [channel for colour in PALETTE for channel in colour]
    picture.putpalette(flat + [0] * (768 - len(flat)))
    picture.putdata(INDICES_3X2)
    return picture


def save(name, picture, **options):
    picture.save(OUT / name, **options)


def write(name, data):
    (OUT / name).write_bytes(data)


def icon_32bit(pixels, width, height):
    """An ICO holding one 32-bit bitmap and its AND mask, written by hand so that the layout is
    exactly the classic one: header height doubled, rows bottom first. Every mask bit is set:
    SDL2_image gives alpha 255 to each pixel whose mask bit is clear, whatever its own alpha."""
    colour = b"".join(
        bytes((b, g, r, a))
        for y in reversed(range(height))
        for (r, g, b, a) in pixels[y * width:(y + 1) * width])
    mask_row = ((width + 31) // 32) * 4
    mask = b"\xff" * (mask_row * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    body = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(body), 6 + 16)
    return directory + entry + body


def noise_rgb(width, height, seed):
    """Smooth colour ramps with a little noise: something a JPEG encoder has real work with."""
    rng = random.Random(seed)
    data = []
    for y in range(height):
        for x in range(width):
            data.append((
                min(255, x * 255 // max(1, width - 1) // 2 + rng.randrange(64)),
                min(255, y * 255 // max(1, height - 1) // 2 + rng.randrange(64)),
                min(255, (x + y) * 4 % 200 + rng.randrange(48)),
            ))
    return data


def main():
    OUT.mkdir(parents=True, exist_ok=True)

    # PNG: every colour type the loaders have to fill in.
    save("rgba_2x2.png", image("RGBA", (2, 2),
                               [(1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12), (13, 14, 15, 16)]))
    save("rgba_3x2.png", image("RGBA", (3, 2), RGBA_3X2))
    save("rgb_3x2.png", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]))
    save("grey_3x2.png", image("L", (3, 2), GREY_3X2))
    save("grey_alpha_3x2.png", image("LA", (3, 2), [(g, 255 - g) for g in GREY_3X2]))
    # Several alpha levels in the palette, and a single fully transparent index (a colour key).
    save("palette_alpha_3x2.png", palette_image(), transparency=bytes((255, 128, 0, 64)))
    save("palette_key_3x2.png", palette_image(), transparency=bytes((255, 255, 255, 0)))
    # One fully transparent colour in a true-colour picture.
    save("rgb_key_3x2.png", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]),
         transparency=RGBA_3X2[4][:3])

    # GIF: palette with a transparent index.
    save("palette_3x2.gif", palette_image(), transparency=3)

    save("rgba_3x2.webp", image("RGBA", (3, 2), RGBA_3X2), lossless=True, exact=True)
    save("rgb_3x2.webp", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]), lossless=True)

    save("rgb_3x2.tif", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]))
    save("grey_3x2.tif", image("L", (3, 2), GREY_3X2))

    # TGA is stored bottom row first unless its header says otherwise.
    save("rgba_3x2.tga", image("RGBA", (3, 2), RGBA_3X2))
    save("rgb_3x2_rle.tga", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]),
         compression="tga_rle")
    save("rgba_3x2_top_first.tga", image("RGBA", (3, 2), RGBA_3X2), orientation=1)
    # Width 0: a valid header with no pixels at all.
    write("zero_width.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 0, 2, 32, 8))

    save("rgb_3x2.bmp", image("RGB", (3, 2), [p[:3] for p in RGBA_3X2]))
    save("palette_3x2.bmp", palette_image())

    write("rgba_3x2.ico", icon_32bit(RGBA_3X2, 3, 2))

    # JPEG: lossy, so the tests compare with tolerances and the two decode paths with each other.
    grey = image("L", (19, 13), [(x * 13 + y * 7) % 256 for y in range(13) for x in range(19)])
    save("grey.jpg", grey, quality=90)
    save("rgb.jpg", image("RGB", (37, 21), noise_rgb(37, 21, 1)), quality=90)
    save("rgb_progressive.jpg", image("RGB", (37, 21), noise_rgb(37, 21, 2)), quality=85,
         progressive=True)
    # Two flat halves at full chroma resolution: their centres decode close to the stored colour.
    halves = [(200, 40, 60) if x < 16 else (30, 160, 220) for y in range(16) for x in range(32)]
    save("two_colours.jpg", image("RGB", (32, 16), halves), quality=95, subsampling=0)
    save("cmyk.jpg", image("CMYK", (8, 8), [(0, 128, 255, 0)] * 64), quality=90)
    # Cut in the middle of the entropy-coded data, after every header.
    whole = io.BytesIO()
    image("RGB", (64, 48), noise_rgb(64, 48, 3)).save(whole, "JPEG", quality=90)
    data = whole.getvalue()
    scan = data.index(b"\xff\xda")
    write("truncated.jpg", data[:scan + (len(data) - scan) // 2])
    write("png_in.jpg", (OUT / "rgba_2x2.png").read_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
