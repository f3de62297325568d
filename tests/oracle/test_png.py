"""PNG as a user meets it: pictures written by Pillow open with Pillow's pixels, and PNG tiles from the
command line are read back by Pillow with the source's exact pixels and the expected layout."""
import os
import resource
import struct
import subprocess
import unittest
import zlib

from PIL import Image

from oracle_support import CLI, DECODE, FolderTestCase, sanitized_build


def chunks(data):
    pos, out = 8, []
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        out.append((data[pos + 4:pos + 8].decode("latin-1"), data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return out


def png_file(width, height, colour_type, depth, interlaced=False, extra=()):
    """A PNG whose every pixel holds the samples 7, 8, 9... (8- or 16-bit), in Adam7 passes or not."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    passes = ([(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
              if interlaced else [(0, 0, 1, 1)])
    pixel = bytes(range(7, 7 + channels * depth // 8))
    raw = bytearray()
    for start_row, start_col, row_step, col_step in passes:
        columns = max(0, (width - start_col + col_step - 1) // col_step)
        rows = max(0, (height - start_row + row_step - 1) // row_step)
        if columns:
            raw += (b"\0" + pixel * columns) * rows

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlaced))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(chunk(k, v) for k, v in extra)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b""))


def over_white(im):
    """Pillow's pixels blended onto white with the program's formula."""
    rgba = im.convert("RGBA")
    return bytes(
        (s * a + (255 - a) * 255 + 255) >> 8
        for r, g, b, a in rgba.getdata()
        for s in (r, g, b)
    )


class PngOracleTest(FolderTestCase):
    def decode(self, path):
        out = os.path.join(self.dir, "out.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return Image.open(out)

    def test_pictures_written_by_pillow_open_with_its_pixels(self):
        w, h = 37, 23
        rgba = Image.new("RGBA", (w, h))
        rgba.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256, (x * 13 + y * 5) % 256)
                      for y in range(h) for x in range(w)])
        palette = rgba.convert("RGB").quantize(16)
        keyed = palette.copy()
        keyed.info["transparency"] = 3
        alpha_palette = palette.copy()
        alpha_palette.info["transparency"] = bytes(range(0, 256, 16))
        cases = {
            "rgba": (rgba, {}),
            "rgb": (rgba.convert("RGB"), {}),
            "grey": (rgba.convert("L"), {}),
            "grey-alpha": (rgba.convert("LA"), {}),
            "bilevel": (rgba.convert("1"), {}),
            "palette-4bit": (palette, {"bits": 4}),
            "palette-key": (keyed, {"transparency": 3}),
            "palette-alpha": (alpha_palette, {"transparency": bytes(range(0, 256, 16))}),
            "rgb-key": (rgba.convert("RGB"), {"transparency": rgba.convert("RGB").getpixel((0, 0))}),
        }
        for name, (im, options) in cases.items():
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".png")
                im.save(path, **options)
                ours = self.decode(path)
                self.assertEqual(ours.size, (w, h))
                self.assertEqual(ours.tobytes(), over_white(Image.open(path)))

    def test_png_tiles_from_the_command_line(self):
        src = Image.new("RGB", (205, 131))
        src.putdata([((x * 3) % 256, (y * 5 + x) % 256, (x ^ y) % 256) for y in range(131) for x in range(205)])
        picture = os.path.join(self.dir, "vue.bmp")
        src.save(picture)
        r = subprocess.run([CLI, picture, "--grid", "2x3", "--format", "png", "--quiet"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        for i in range(6):
            c, row = i % 2, i // 2
            path = os.path.join(self.dir, "vue_%02d.png" % i)
            with open(path, "rb") as f:
                data = f.read()
            kinds = [t for t, _ in chunks(data)]
            self.assertEqual(kinds, ["IHDR", "IDAT", "IEND"])
            self.assertEqual(chunks(data)[0][1], struct.pack(">IIBBBBB", 102, 43, 8, 2, 0, 0, 0))
            raw = zlib.decompress(chunks(data)[1][1])
            self.assertEqual([raw[k] for k in range(0, len(raw), 102 * 3 + 1)], [1] * 43)
            expected = src.crop((c * 102, row * 43, c * 102 + 102, row * 43 + 43))
            self.assertEqual(Image.open(path).tobytes(), expected.tobytes())

    def test_broken_png_is_refused_with_the_codecs_message(self):
        path = os.path.join(self.dir, "broken.png")
        good = os.path.join(self.dir, "good.png")
        Image.new("RGB", (8, 8), (1, 2, 3)).save(good)
        with open(good, "rb") as f:
            data = bytearray(f.read())
        data[-13] ^= 0xFF  # the last byte of the IDAT CRC, just before IEND
        with open(path, "wb") as f:
            f.write(bytes(data))
        r = subprocess.run([CLI, path, "--grid", "2x2", "--format", "png"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("invalid pieces of data (crc error)", r.stderr)

    def test_running_out_of_memory_is_reported_not_a_crash(self):
        if sanitized_build():
            self.skipTest("a sanitized build reserves memory of its own")
        def load(path, cap):
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))  # noqa: E731
            return subprocess.run([CLI, path, "--grid", "2x2", "--dry-run"], capture_output=True, text=True,
                                  timeout=60, preexec_fn=limit)

        mib = 1 << 20
        tiny = self.path("tiny.png")
        with open(tiny, "wb") as f:
            f.write(png_file(2, 2, 2, 8))
        base = next(cap for cap in range(mib, 1024 * mib, mib // 4) if load(tiny, cap).returncode == 0)
        cases = {
            # Rows of 4 MiB and more are mapped on their own, smaller ones come from the heap.
            "rgba-interlaced": png_file(1400, 1000, 6, 8, interlaced=True),
            "rgb16-key": png_file(1400, 1000, 2, 16, extra=[(b"tRNS", bytes(range(7, 13)))]),
            "grey-alpha": png_file(1400, 1000, 4, 8),
        }
        for name, data in cases.items():
            with self.subTest(name):
                path = self.path(name + ".png")
                with open(path, "wb") as f:
                    f.write(data)
                # From the tiny file's needs, a quarter of a mebibyte more each time until the
                # picture loads twice in a row: on the way the cap lands inside each allocation.
                results = []
                for cap in range(base, base + 64 * mib, mib // 4):
                    r = load(path, cap)
                    self.assertIn(r.returncode, (0, 1), "cap %d MiB: %s" % (cap // mib, r.stderr))
                    # A cap that leaves no room for the catalog at start gives the English message.
                    if r.returncode == 1:
                        self.assertRegex(r.stderr, r"^quadrillette-cli ?: [^\n]+\n$")
                    results.append(r.returncode)
                    if results[-2:] == [0, 0]:
                        break
                self.assertIn(1, results)
                self.assertEqual(results[-2:], [0, 0])


if __name__ == "__main__":
    unittest.main()
