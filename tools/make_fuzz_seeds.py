#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into OUT/texture, OUT/dialogue and OUT/shader_log.

Usage: make_fuzz_seeds.py OUT

Texture seeds are the test pictures of tests/data, each behind the byte that names its format
(the order of platform::ImageFormat). The others are a few answer lines and shader inputs in the
form that fuzz/targets.hpp describes. Each run clears those folders and writes them anew.
"""

import pathlib
import shutil
import sys

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"

# Extension to the value of platform::ImageFormat.
FORMATS = {
    "jpg": 0, "jpeg": 0, "png": 1, "gif": 2, "webp": 3, "tif": 4, "tiff": 4, "tga": 5, "bmp": 6,
    "ico": 7,
}

DIALOGUE = {
    "zero": b"0\n",
    "one_crlf": b"1\r\n",
    "two_blanks": b" 2 \n",
    "three_no_line_feed": b"3",
    "ideographic_spaces": "\u30001\u3000\n".encode(),
    "no_break_spaces": "\u00a02\u00a0\n".encode(),
    "all_spaces": "\t\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f 0\n".encode(),
    "mongolian_vowel_separator": "\u180e1\n".encode(),
    "full_width_one": "\uff11\n".encode(),
    "two_zeros": b"00\n",
    "one_blank_two": b"1 2\n",
    "empty": b"",
}

# First byte: bit 0 clear, an info log follows; set, a source text. Bit 1: through a program.
SHADER_LOG = {
    "log": b"\x00" + b"0:1(1): error: syntax error, unexpected NEW_IDENTIFIER\n\x00",
    "log_through_program": b"\x02" + b"0:3(10): error: `colour' undeclared\n\x00",
    "empty_log": b"\x00",
    "log_not_utf8": b"\x00" + b"0:1(1): error: \xff\xfe\n\x00",
    "log_cut_in_a_character": b"\x02" + "0:1(1): error: \u00e9".encode()[:-1],
    "source_with_zero": b"\x01" + b"void main() {}\x00// after\n",
    "source_without_zero": b"\x0b" + b"#version 410 core\nvoid main() {}\n",
    "source_through_program": b"\x03" + b"#version 410 core\n\x00",
}


def write_all(folder, files):
    for name, data in files.items():
        (folder / name).write_bytes(data)


def main():
    out = pathlib.Path(sys.argv[1])
    folders = {name: out / name for name in ("texture", "dialogue", "shader_log")}
    for folder in folders.values():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)

    for picture in sorted(DATA.iterdir()):
        extension = picture.suffix[1:].lower()
        if extension in FORMATS:
            data = bytes([FORMATS[extension]]) + picture.read_bytes()
            (folders["texture"] / picture.name).write_bytes(data)
    write_all(folders["dialogue"], DIALOGUE)
    write_all(folders["shader_log"], SHADER_LOG)


if __name__ == "__main__":
    main()
