"""Icons written by ImageMagick, opened as the program opens them (drawn onto white) and held
against Pillow's reading of the same files."""
import os
import subprocess
import unittest

from PIL import Image, ImageChops

from oracle_support import CLI, DECODE, FolderTestCase

MAGICK = "/usr/bin/convert"


def on_white(im):
    im = im.convert("RGBA")
    white = Image.new("RGBA", im.size, (255, 255, 255, 255))
    return Image.alpha_composite(white, im).convert("RGB")


class IconOracleTest(FolderTestCase):
    def decode(self, path):
        out = self.path("decoded.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=60)
        return r, (Image.open(out).convert("RGB") if r.returncode == 0 else None)

    def magick_icon(self, picture, name, *options):
        source = self.path(name + ".png")
        picture.save(source)
        icon = self.path(name + ".ico")
        subprocess.run([MAGICK, source, *options, icon], check=True)
        return icon

    def assert_close(self, ours, reference, tolerance):
        self.assertEqual(ours.size, reference.size)
        extrema = ImageChops.difference(ours, reference).getextrema()
        self.assertLessEqual(max(hi for lo, hi in extrema), tolerance, extrema)

    def test_alpha_icon_shows_its_largest_picture_blended_on_white(self):
        im = Image.new("RGBA", (48, 48))
        im.putdata([((x * 5) % 256, (y * 5) % 256, 128, (x * y * 3) % 256 if x > 8 else (0 if y < 24 else 255))
                    for y in range(48) for x in range(48)])
        icon = self.magick_icon(im, "alpha", "-define", "icon:auto-resize=16,48,32")
        r, ours = self.decode(icon)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_close(ours, on_white(im), 1)

    def test_paletted_icon_with_its_mask(self):
        im = Image.new("RGBA", (20, 13))
        im.putdata([((x * 12) % 256, (y * 19) % 256, 200, 0 if (x + y) % 5 == 0 else 255)
                    for y in range(13) for x in range(20)])
        icon = self.magick_icon(im, "palette", "-colors", "8")
        with open(icon, "rb") as f:
            f.seek(6 + 16 + 14)
            self.assertLessEqual(int.from_bytes(f.read(2), "little"), 8, "a paletted picture")
        r, ours = self.decode(icon)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(icon) as reference:
            self.assert_close(ours, on_white(reference), 0)
        self.assertEqual(ours.getpixel((0, 0)), (255, 255, 255))
        self.assertEqual(ours.getpixel((5, 0)), (255, 255, 255))

    def test_icon_holding_a_png_picture(self):
        im = Image.new("RGBA", (256, 256))
        im.putdata([(x, y, 90, 255 if x > 128 else (x + y) % 256) for y in range(256) for x in range(256)])
        icon = self.magick_icon(im, "large", "-define", "icon:auto-resize=256,32")
        r, ours = self.decode(icon)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_close(ours, on_white(im), 1)

    def test_icon_cut_into_tiles(self):
        im = Image.new("RGBA", (32, 32), (200, 0, 0, 255))
        for x in range(16):
            for y in range(32):
                im.putpixel((x, y), (0, 0, 0, 0))
        icon = self.magick_icon(im, "moitie")
        r = subprocess.run([CLI, icon, "--grid", "2x1", "--quiet"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(self.path("moitie_00.bmp")) as left, Image.open(self.path("moitie_01.bmp")) as right:
            self.assertEqual(set(left.convert("RGB").getdata()), {(255, 255, 255)})
            self.assertEqual(set(right.convert("RGB").getdata()), {(200, 0, 0)})


if __name__ == "__main__":
    unittest.main()
