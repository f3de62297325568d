#!/usr/bin/python3
# BMP files of every variant, written by ImageMagick and Pillow, must decode to the pixels that
# Pillow reads from them (ImageMagick's own decode where Pillow refuses the variant).
import os
import struct
import subprocess
import tempfile
import unittest

from PIL import Image

DECODE = os.environ.get("QUADRILLETTE_DECODE", "")
W, H = 37, 23  # odd sizes, so that every depth pads its rows


def source_image():
    im = Image.new("RGB", (W, H))
    im.putdata([(x * 7 % 256, y * 11 % 256, (x * y * 5) % 256) for y in range(H) for x in range(W)])
    for y in range(4, 12):
        for x in range(5, 16):
            im.putpixel((x, y), (0, 255, 0))
    return im


def le32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def top_down(data):
    """The same picture with a negative height and its rows in top-first order."""
    off, hs = le32(data, 10), le32(data, 14)
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    assert hs != 12 and height > 0 and le32(data, 30) in (0, 3)
    stride = (width * bits + 31) // 32 * 4
    rows = [data[off + i * stride: off + (i + 1) * stride] for i in range(height)]
    head = bytearray(data[:off])
    struct.pack_into("<i", head, 22, -height)
    return bytes(head) + b"".join(reversed(rows))


def v4_header(data):
    """A 124-byte-header file cut down to the 108-byte header that precedes it."""
    assert le32(data, 14) == 124
    out = bytearray(data[:14 + 108] + data[14 + 124:])
    struct.pack_into("<I", out, 2, len(out))
    struct.pack_into("<I", out, 10, le32(data, 10) - 16)
    struct.pack_into("<I", out, 14, 108)
    return bytes(out)


def with_gap(data, count):
    """The same file with count bytes between the table and the pixels, bfOffBits pointing past them."""
    off = le32(data, 10)
    out = bytearray(data[:off] + b"\x5a" * count + data[off:])
    struct.pack_into("<II", out, 2, len(out), 0)
    struct.pack_into("<I", out, 10, off + count)
    return bytes(out)


def os2_header(data):
    """A 40-byte-header file given the 64-byte OS/2 header: the same fields, then 24 bytes of zeros."""
    assert le32(data, 14) == 40
    out = bytearray(data[:54] + bytes(24) + data[54:])
    struct.pack_into("<I", out, 2, len(out))
    struct.pack_into("<I", out, 10, le32(data, 10) + 24)
    struct.pack_into("<I", out, 14, 64)
    return bytes(out)


def rgb555(im):
    """A plain 16-bit file (no bit fields): 5 bits each of red, green, blue, bit 15 set to show it is ignored."""
    stride = (W * 16 + 31) // 32 * 4
    rows = []
    for y in reversed(range(H)):
        row = bytearray()
        for x in range(W):
            r, g, b = im.getpixel((x, y))
            row += struct.pack("<H", 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        rows.append(bytes(row.ljust(stride, b"\0")))
    pixels = b"".join(rows)
    head = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 16, 0, len(pixels), 0, 0, 0, 0)
    return head + info + pixels


class BmpOracle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.src = os.path.join(cls.dir.name, "src.png")
        source_image().save(cls.src)
        alpha = source_image().convert("RGBA")
        alpha.putalpha(Image.linear_gradient("L").resize((W, H)))
        cls.alpha_src = os.path.join(cls.dir.name, "alpha.png")
        alpha.save(cls.alpha_src)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def magick(self, name, fmt, *args, src=None):
        out = self.path(name)
        subprocess.run(["convert", src or self.src, *args, f"{fmt}:{out}"], check=True)
        return out

    def pillow(self, name, mode):
        out = self.path(name)
        im = source_image()
        if mode == "P":
            im = im.quantize(200)
        elif mode == "RGBA":
            im = Image.open(self.alpha_src)
        else:
            im = im.convert(mode)
        im.save(out, "BMP")
        return out

    def derived(self, name, data):
        out = self.path(name)
        with open(out, "wb") as f:
            f.write(data)
        return out

    def ours(self, path):
        ppm = path + ".ppm"
        run = subprocess.run([DECODE, path, ppm], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(ppm) as im:
            return im.convert("RGB").tobytes()

    @staticmethod
    def pillow_decode(path):
        with Image.open(path) as im:
            return im.convert("RGB").tobytes()

    @staticmethod
    def magick_decode(path):
        return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout

    def header(self, path):
        with open(path, "rb") as f:
            data = f.read(64)
        hs = le32(data, 14)
        if hs == 12:
            return hs, struct.unpack_from("<H", data, 24)[0], 0
        return hs, struct.unpack_from("<H", data, 28)[0], le32(data, 30)

    def check(self, name, path, layout, reference="pillow", tolerance=0):
        with self.subTest(name):
            self.assertEqual(self.header(path), layout, "the tool wrote another variant than expected")
            want = self.pillow_decode(path) if reference == "pillow" else self.magick_decode(path)
            got = self.ours(path)
            self.assertEqual(len(got), W * H * 3)
            worst = max(abs(a - b) for a, b in zip(got, want))
            self.assertLessEqual(worst, tolerance, f"{name}: largest channel difference {worst}")

    def test_variants(self):
        with open(self.pillow("p24.bmp", "RGB"), "rb") as f:
            p24 = f.read()
        with open(self.pillow("p8.bmp", "P"), "rb") as f:
            p8 = f.read()
        with open(self.magick("v5-24.bmp", "BMP"), "rb") as f:
            v5 = f.read()
        with open(self.magick("v5-565.bmp", "BMP", "-define", "bmp:subtype=RGB565"), "rb") as f:
            v5_565 = f.read()
        with open(self.magick("rle8.bmp", "BMP3", "-type", "Palette", "-compress", "RLE"), "rb") as f:
            rle8 = f.read()
        # (name, file, (header size, bits, compression), reference decoder, tolerance).
        # 5- and 6-bit channels: Pillow scales with truncation, we repeat the bits; they differ by 1 at most.
        # Pillow refuses 4-4-4-4; ImageMagick shifts 4-bit channels without repeating them (0xF gives
        # 0xF0 where we give 0xFF), hence 15.
        cases = [
            ("Pillow 24 bits", self.path("p24.bmp"), (40, 24, 0), "pillow", 0),
            ("Pillow 8 bits, 200 colours", self.path("p8.bmp"), (40, 8, 0), "pillow", 0),
            ("Pillow 8 bits grey", self.pillow("pl.bmp", "L"), (40, 8, 0), "pillow", 0),
            ("Pillow 1 bit", self.pillow("p1.bmp", "1"), (40, 1, 0), "pillow", 0),
            ("Pillow 32 bits with alpha", self.pillow("p32.bmp", "RGBA"), (40, 32, 0), "pillow", 0),
            ("ImageMagick BMP3 24 bits", self.magick("m24.bmp", "BMP3"), (40, 24, 0), "pillow", 0),
            ("ImageMagick core header 24 bits", self.magick("m24core.bmp", "BMP2"), (12, 24, 0), "pillow", 0),
            ("ImageMagick V5 24 bits", self.path("v5-24.bmp"), (124, 24, 0), "pillow", 0),
            ("ImageMagick 8 bits", self.magick("m8.bmp", "BMP3", "-type", "Palette", "-compress", "None"), (40, 8, 0), "pillow", 0),
            ("ImageMagick core header 8 bits", self.magick("m8core.bmp", "BMP2", "-type", "Palette"), (12, 8, 0), "pillow", 0),
            ("ImageMagick core header 4 bits", self.magick("m4core.bmp", "BMP2", "-colors", "9", "-type", "Palette"), (12, 4, 0), "pillow", 0),
            ("ImageMagick 4 bits", self.magick("m4.bmp", "BMP3", "-colors", "12", "-type", "Palette", "-compress", "None"), (40, 4, 0), "pillow", 0),
            ("ImageMagick 1 bit", self.magick("m1.bmp", "BMP3", "-colors", "2", "-type", "Palette", "-compress", "None"), (40, 1, 0), "pillow", 0),
            ("ImageMagick monochrome", self.magick("mmono.bmp", "BMP3", "-monochrome"), (40, 1, 0), "pillow", 0),
            ("ImageMagick RLE8", self.magick("mrle8.bmp", "BMP3", "-type", "Palette", "-compress", "RLE"), (40, 8, 1), "magick", 0),
            ("ImageMagick RLE8, few colours", self.magick("mrle8few.bmp", "BMP3", "-colors", "5", "-type", "Palette", "-compress", "RLE"), (40, 8, 1), "magick", 0),
            ("ImageMagick 16 bits 5-6-5", self.path("v5-565.bmp"), (124, 16, 3), "pillow", 1),
            ("ImageMagick 16 bits 5-5-5", self.magick("m555.bmp", "BMP", "-define", "bmp:subtype=RGB555"), (124, 16, 3), "pillow", 1),
            ("ImageMagick 16 bits 1-5-5-5", self.magick("m1555.bmp", "BMP", "-alpha", "set", "-define", "bmp:subtype=ARGB1555"), (124, 16, 3), "pillow", 1),
            ("ImageMagick 16 bits 4-4-4-4", self.magick("m4444.bmp", "BMP", "-alpha", "set", "-define", "bmp:subtype=ARGB4444"), (124, 16, 3), "magick", 15),
            ("ImageMagick 32 bits bit fields", self.magick("m32.bmp", "BMP", src=self.alpha_src), (124, 32, 3), "pillow", 0),
            ("ImageMagick BMP3 32 bits", self.magick("m32v3.bmp", "BMP3", "-define", "bmp3:alpha=true", src=self.alpha_src), (40, 32, 0), "pillow", 0),
            ("16 bits plain 5-5-5", self.derived("d555.bmp", rgb555(source_image())), (40, 16, 0), "pillow", 1),
            ("108-byte header 24 bits", self.derived("v4-24.bmp", v4_header(v5)), (108, 24, 0), "pillow", 0),
            ("108-byte header 5-6-5", self.derived("v4-565.bmp", v4_header(v5_565)), (108, 16, 3), "pillow", 1),
            ("top-down 24 bits", self.derived("td24.bmp", top_down(p24)), (40, 24, 0), "pillow", 0),
            ("top-down 8 bits", self.derived("td8.bmp", top_down(p8)), (40, 8, 0), "pillow", 0),
            ("24 bits after a gap", self.derived("gap24.bmp", with_gap(p24, 10)), (40, 24, 0), "pillow", 0),
            ("8 bits after a gap", self.derived("gap8.bmp", with_gap(p8, 6)), (40, 8, 0), "pillow", 0),
            ("RLE8 after a gap", self.derived("gaprle8.bmp", with_gap(rle8, 3)), (40, 8, 1), "magick", 0),
            ("OS/2 64-byte header 24 bits", self.derived("os2-24.bmp", os2_header(p24)), (64, 24, 0), "pillow", 0),
            ("OS/2 64-byte header 8 bits", self.derived("os2-8.bmp", os2_header(p8)), (64, 8, 0), "pillow", 0),
        ]
        for name, path, layout, reference, tolerance in cases:
            self.check(name, path, layout, reference, tolerance)

    def test_rle8_matches_source(self):
        # Independent of both decoders: a lossless palette picture comes back as its source.
        im = source_image().quantize(64).convert("RGB")
        src = self.path("q64.png")
        im.save(src)
        path = self.magick("rle-src.bmp", "BMP3", "-type", "Palette", "-compress", "RLE", src=src)
        self.assertEqual(self.header(path), (40, 8, 1))
        self.assertEqual(self.ours(path), im.tobytes())

    def test_short_file(self):
        # A bottom-up file cut inside its rows: the rows it lacks (the top ones) come out black.
        with open(self.pillow("short.bmp", "RGB"), "rb") as f:
            data = f.read()
        stride = (W * 3 + 3) // 4 * 4
        kept = 5 * stride + 7
        path = self.derived("cut.bmp", data[:54 + kept])
        want = bytearray(W * H * 3)
        full = self.pillow_decode(self.path("short.bmp"))
        for y in range(H - 5, H):
            want[y * W * 3:(y + 1) * W * 3] = full[y * W * 3:(y + 1) * W * 3]
        y = H - 6
        want[y * W * 3: y * W * 3 + 6] = full[y * W * 3: y * W * 3 + 6]
        want[y * W * 3 + 8] = full[y * W * 3 + 8]  # the blue byte of the third pixel
        self.assertEqual(self.ours(path), bytes(want))


if __name__ == "__main__":
    if not DECODE:
        raise SystemExit("QUADRILLETTE_DECODE is not set")
    unittest.main()
