#!/usr/bin/python3
"""Draws scroller.jpg: the invitation's running text and its title, as one grey texture.

Usage: make_scroller.py OUT_DIR

Layout (Quorvalen16Invite.frag reads it with the same numbers):
- 4096 x 1280 pixels.
- Rows 0 to 7, each 128 pixels high, hold one long line of text cut into pieces of ROW_LENGTH
  pixels; piece k lies at x = PAD in row k, with PAD pixels of its neighbours' text on either side,
  so linear filtering across a cut reads the right letters.
- The band from y = 1024 to 1279 holds the title "QUORVALEN 16" in its left half and the credit in
  its right half.

Grey levels: letters are 0.55 to 1.0 (a bevel that rises towards the middle of each stroke, so a
shader can light it), the glow around them 0 to 0.4, empty space 0. Needs python3-numpy,
python3-pil and fonts-dejavu-core (Debian).
"""

import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
WIDTH, HEIGHT = 4096, 1280
ROWS, ROW_HEIGHT, PAD = 8, 128, 16
ROW_LENGTH = WIDTH - 2 * PAD
LINE_LENGTH = ROWS * ROW_LENGTH
BAND_TOP = ROWS * ROW_HEIGHT
SUPERSAMPLE = 2

TEXT = " \u2022 ".join(
    [
        "QUORVALEN 16 IS CALLING!",
        "Brassfjell Moot and Vellmark invite you to Quorvalen 16, the demo party under the trees",
        "Bring your demos, intros, tunes and pixels",
        "show them on the big screen and hear them on the big speakers",
        "Pack your computer, your sleeping bag and your wildest ideas",
        "Code till the birds wake up, swap stories, make new friends",
        "First-timers and old hands are equally welcome",
        "This invitation was coded, painted and composed by Brassfjell Moot // Vellmark",
        "Greetings to every scener out there",
        "See you at Quorvalen 16!",
    ]
)
TITLE = "QUORVALEN 16"
CREDIT_LINES = ["invited by", "Brassfjell Moot // Vellmark"]


def bevel(mask, inner_radius, outer_radius):
    """Grey levels from a supersampled glyph mask: bevelled letters over a soft glow."""
    image = Image.fromarray(mask)
    inner = np.asarray(image.filter(ImageFilter.GaussianBlur(inner_radius)), np.float32) / 255
    outer = np.asarray(image.filter(ImageFilter.GaussianBlur(outer_radius)), np.float32) / 255
    inside = mask.astype(np.float32) / 255
    letters = 0.55 + 0.45 * np.clip((inner - 0.5) * 2.0, 0, 1)
    glow = 0.4 * np.clip(outer * 1.6, 0, 1)
    grey = glow + (letters - glow) * inside
    big = Image.fromarray((grey * 255 + 0.5).astype(np.uint8))
    return big.resize((big.width // SUPERSAMPLE, big.height // SUPERSAMPLE), Image.LANCZOS)


def text_mask(text, font, width, height, x, y):
    mask = Image.new("L", (width, height), 0)
    ImageDraw.Draw(mask).text((x, y), text, font=font, fill=255, anchor="ls")
    return np.asarray(mask)


def fitting_font(text, width, height):
    """The largest size at which the text is at most width wide and its capitals height high."""
    lo, hi = 8, 1000
    while lo < hi:
        size = (lo + hi + 1) // 2
        font = ImageFont.truetype(FONT, size)
        left, top, right, bottom = font.getbbox(text, anchor="ls")
        cap_top = font.getbbox("H", anchor="ls")[1]
        if right - left <= width and -cap_top <= height:
            lo = size
        else:
            hi = size - 1
    return ImageFont.truetype(FONT, lo)


def scroll_line():
    """The running text as one strip, LINE_LENGTH + 2 * PAD wide, filled edge to edge."""
    s = SUPERSAMPLE
    font = fitting_font(TEXT, (LINE_LENGTH - 64) * s, int(ROW_HEIGHT * 0.58) * s)
    width = font.getbbox(TEXT, anchor="ls")[2]
    x = ((LINE_LENGTH + 2 * PAD) * s - width) // 2
    baseline = int(ROW_HEIGHT * 0.78) * s
    mask = text_mask(TEXT, font, (LINE_LENGTH + 2 * PAD) * s, ROW_HEIGHT * s, x, baseline)
    return bevel(mask, 2.5 * s, 7 * s)


def band():
    """The title on the left, the credit on the right."""
    s = SUPERSAMPLE
    half, height = WIDTH // 2, HEIGHT - BAND_TOP
    title_font = fitting_font(TITLE, (half - 160) * s, int(height * 0.66) * s)
    title_width = title_font.getbbox(TITLE, anchor="ls")[2]
    title_x = (half * s - title_width) // 2
    title = text_mask(TITLE, title_font, half * s, height * s, title_x, int(height * 0.82) * s)
    title = bevel(title, 6 * s, 16 * s)

    credit = np.zeros((height * s, half * s), np.uint8)
    small = fitting_font(CREDIT_LINES[1], (half - 200) * s, int(height * 0.3) * s)
    for i, line in enumerate(CREDIT_LINES):
        line_width = small.getbbox(line, anchor="ls")[2]
        baseline = int(height * (0.42 + 0.42 * i)) * s
        line_x = (half * s - line_width) // 2
        credit |= text_mask(line, small, half * s, height * s, line_x, baseline)
    credit = bevel(credit, 3 * s, 9 * s)

    out = Image.new("L", (WIDTH, height), 0)
    out.paste(title, (0, 0))
    out.paste(credit, (half, 0))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_scroller.py OUT_DIR")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    line = scroll_line()
    sheet = Image.new("L", (WIDTH, HEIGHT), 0)
    for row in range(ROWS):
        # Row k shows line pixels [k * ROW_LENGTH - PAD, (k + 1) * ROW_LENGTH + PAD); the strip
        # starts PAD early, so in strip pixels that is [k * ROW_LENGTH, ... + WIDTH).
        piece = line.crop((row * ROW_LENGTH, 0, row * ROW_LENGTH + WIDTH, ROW_HEIGHT))
        sheet.paste(piece, (0, row * ROW_HEIGHT))
    sheet.paste(band(), (0, BAND_TOP))
    sheet.convert("RGB").save(out / "scroller.jpg", quality=95, subsampling=0, optimize=True)


if __name__ == "__main__":
    main()
