#!/usr/bin/python3
# GIF against Pillow and ImageMagick: tiles the command line writes decode with Pillow to the
# picture's pixels, and GIF files the tools write decode with ours like with Pillow (over white).
import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from oracle_support import sanitized_build

DECODE = os.environ.get("QUADRILLETTE_DECODE", "")
CLI = os.environ.get("QUADRILLETTE_CLI", "")


def run_of(index, count, min_code=8):
    """Image data for count pixels of one index: each code one pixel longer than the one before
    until the table is full, then the longest string again; a few hundred bytes for a megapixel."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    width, free, length, left = min_code + 1, end + 1, 1, count - 1
    codes = [(clear, width), (index, width)]

    def code(n):
        return index if n == 1 else end + 1 + (n - 2)

    while left > 0:
        if free < 4096:
            if length + 1 <= left:
                codes.append((free, width))
                length += 1
                left -= length
            else:
                codes.append((code(left), width))
                left = 0
            free += 1
            if free >= 1 << width and width < 12:
                width += 1
        else:
            take = min(left, length)
            codes.append((code(take), width))
            left -= take
    codes.append((end, width))
    packed, bits, nbits = bytearray(), 0, 0
    for value, size in codes:
        bits |= value << nbits
        nbits += size
        while nbits >= 8:
            packed.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        packed.append(bits)
    data = bytearray([min_code])
    for i in range(0, len(packed), 255):
        data += bytes([len(packed[i:i + 255])]) + packed[i:i + 255]
    return bytes(data + b"\0")


def gif_of_runs(width, height, frames):
    """A 256-colour GIF whose frames, each the whole screen, are runs of one index each."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0))
    out += bytes(v for i in range(256) for v in (i, 255 - i, i * 7 % 256))
    if len(frames) > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    runs = {}
    for index in frames:
        if index not in runs:
            runs[index] = run_of(index, width * height)
        out += b"\x21\xf9\x04\x00\x05\x00\x00\x00" + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += runs[index]
    return bytes(out + b"\x3b")


class GifOracle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def cut(self, source, grid):
        run = subprocess.run([CLI, source, "--grid", grid, "--format", "gif", "--quiet"], capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)

    def ours(self, path):
        ppm = path + ".ppm"
        run = subprocess.run([DECODE, path, ppm], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(ppm) as im:
            return im.convert("RGB")

    @staticmethod
    def over_white(path):
        with Image.open(path) as im:
            rgba = im.convert("RGBA")
        white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
        return Image.alpha_composite(white, rgba).convert("RGB")

    def test_tiles_of_few_colours_keep_every_pixel(self):
        src = Image.new("RGB", (90, 60))
        src.putdata([((x // 9) * 25, (y // 6) * 25, (x * y) % 3 * 100) for y in range(60) for x in range(90)])
        source = self.path("peu.bmp")
        src.save(source)
        self.cut(source, "3x2")
        for row in range(2):
            for col in range(3):
                tile = self.path(f"peu_{row * 3 + col:02d}.gif")
                with Image.open(tile) as im:
                    self.assertEqual(im.info["version"], b"GIF87a")
                    self.assertEqual(len(im.getpalette()) // 3, 256)
                    got = im.convert("RGB")
                want = src.crop((col * 30, row * 30, col * 30 + 30, row * 30 + 30))
                self.assertEqual(got.tobytes(), want.tobytes(), tile)

    def test_photograph_tiles_stay_close(self):
        source = self.path("photo.bmp")
        subprocess.run(["convert", "-seed", "5", "-size", "200x120", "plasma:fractal", source], check=True)
        self.cut(source, "2x2")
        with Image.open(source) as im:
            src = im.convert("RGB")
        for n in range(4):
            tile = self.path(f"photo_{n:02d}.gif")
            with Image.open(tile) as im:
                got = im.convert("RGB").tobytes()
            x, y = n % 2 * 100, n // 2 * 60
            want = src.crop((x, y, x + 100, y + 60)).tobytes()
            mean = sum(abs(a - b) for a, b in zip(got, want)) / len(want)
            self.assertLess(mean, 6, tile)

    def test_files_from_the_tools_decode_like_pillow(self):
        base = self.path("base.png")
        subprocess.run(["convert", "-seed", "9", "-size", "61x43", "plasma:fractal", base], check=True)
        cases = {
            "magick.gif": ["convert", base, "-colors", "200"],
            "magick_interlaced.gif": ["convert", base, "-colors", "16", "-interlace", "GIF"],
            "magick_two.gif": ["convert", base, "-monochrome"],
            "magick_transparent.gif": ["convert", base, "-colors", "32", "-fuzz", "20%", "-transparent",
                                       "#808080"],
        }
        for name, command in cases.items():
            with self.subTest(name):
                out = self.path(name)
                subprocess.run(command + [out], check=True)
                self.assertEqual(self.ours(out).tobytes(), self.over_white(out).tobytes())
        # An animation opens on its first frame; the painter it starts is gone when the tool exits.
        second = self.path("second.png")
        subprocess.run(["convert", base, "-negate", second], check=True)
        anim = self.path("anim.gif")
        subprocess.run(["convert", "-delay", "20", "-loop", "0", base, second, "-colors", "64", anim], check=True)
        with Image.open(anim) as im:
            self.assertGreater(im.n_frames, 1)
        self.assertEqual(self.ours(anim).tobytes(), self.over_white(anim).tobytes())
        with Image.open(base) as im:
            pillow = self.path("pillow.gif")
            im.convert("P", palette=Image.ADAPTIVE, colors=64).save(pillow, interlace=False)
            self.assertEqual(self.ours(pillow).tobytes(), self.over_white(pillow).tobytes())

    def test_long_animation_is_cut_from_its_first_frame(self):
        # 900 frames of 640 x 480: more pixels together than one picture may have, each well within.
        source = self.path("long.gif")
        with open(source, "wb") as f:
            f.write(gif_of_runs(640, 480, [1 + n % 7 for n in range(900)]))
        self.assertLess(os.path.getsize(source), 1 << 20)
        self.cut(source, "2x2")
        with Image.open(source) as im:
            self.assertEqual(im.n_frames, 900)
            first = im.convert("RGB")
        for n in range(4):
            with Image.open(self.path(f"long_{n:02d}.gif")) as tile:
                x, y = n % 2 * 320, n // 2 * 240
                self.assertEqual(tile.convert("RGB").tobytes(), first.crop((x, y, x + 320, y + 240)).tobytes())

    def test_picture_of_the_pixel_limit_in_little_memory(self):
        if sanitized_build():
            self.skipTest("a sanitized build reserves memory of its own: neither the caps nor the bound apply")
        source = self.path("huge.gif")
        with open(source, "wb") as f:
            f.write(gif_of_runs(16384, 16384, [9]))
        out = self.path("tiles")
        os.mkdir(out)
        cut = [CLI, source, "--grid", "2x2", "--output-dir", out, "--quiet", "--jobs", "1"]
        # Read a band of rows at a time, the picture is cut in an address space of a fraction of
        # its 768 MiB working image, and holds only its bands and the tiles' encoders.
        def cap(limit=300 << 20):
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        run = subprocess.run(cut, capture_output=True, text=True, timeout=300, preexec_fn=cap)
        self.assertEqual(run.returncode, 0, run.stderr)
        measure = ("import resource, subprocess, sys\n"
                   "status = subprocess.run(sys.argv[1:]).returncode\n"
                   "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        run = subprocess.run([sys.executable, "-c", measure] + cut, capture_output=True, text=True, timeout=600)
        status, peak_kib = map(int, run.stdout.split())
        self.assertEqual(status, 0, run.stderr)
        self.assertLessEqual(peak_kib >> 10, 64)
        with Image.open(os.path.join(out, "huge_03.bmp")) as tile:
            self.assertEqual(tile.size, (8192, 8192))
            self.assertEqual(tile.getpixel((8191, 8191)), (9, 246, 63))


if __name__ == "__main__":
    unittest.main()
