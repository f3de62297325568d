#!/usr/bin/python3
# GIF against Pillow and ImageMagick: tiles the command line writes decode with Pillow to the
# picture's pixels, and GIF files the tools write decode with ours like with Pillow (over white).
import os
import subprocess
import tempfile
import unittest

from PIL import Image

DECODE = os.environ.get("QUADRILLETTE_DECODE", "")
CLI = os.environ.get("QUADRILLETTE_CLI", "")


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


if __name__ == "__main__":
    unittest.main()
