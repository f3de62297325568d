"""TIFF as a user meets it: files written by Pillow and rewritten by libtiff's tiffcp (tiles, BigTIFF,
separate planes, YCbCr in JPEG) open with the pixels Pillow reads from them, the command line cuts
a BigTIFF into tiles, and what is refused is said in one line."""
import os
import subprocess
import unittest

from PIL import Image

from oracle_support import CLI, DECODE, FolderTestCase


def over_white(im):
    """Pillow's pixels blended onto white with the program's formula."""
    rgba = im.convert("RGBA")
    return bytes((s * a + (255 - a) * 255 + 255) >> 8 for r, g, b, a in rgba.getdata() for s in (r, g, b))


def source(w, h):
    im = Image.new("RGBA", (w, h))
    im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256, (x * 13 + y * 5) % 256)
                for y in range(h) for x in range(w)])
    return im


class TiffOracleTest(FolderTestCase):
    def decode(self, path):
        out = self.path("out.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return Image.open(out)

    def tiffcp(self, name, src, *options):
        path = self.path(name + ".tif")
        subprocess.run(["tiffcp", *options, src, path], check=True, capture_output=True, timeout=60)
        return path

    def test_files_of_pillow_and_tiffcp_open_with_pillows_pixels(self):
        small = source(37, 23)
        modes = {
            "rgba": small,
            "rgb": small.convert("RGB"),
            "grey": small.convert("L"),
            "grey-alpha": small.convert("LA"),
            "bilevel": small.convert("1"),
            "palette": small.convert("RGB").quantize(16),
        }
        files = {}
        for compression in ("raw", "tiff_lzw", "tiff_deflate", "packbits"):
            for mode, im in modes.items():
                name = "%s-%s" % (mode, compression)
                files[name] = self.path(name + ".tif")
                im.save(files[name], **({} if compression == "raw" else {"compression": compression}))
        for name, im, compression in (("rgb-jpeg", modes["rgb"], "jpeg"), ("grey-jpeg", modes["grey"], "jpeg"),
                                      ("bilevel-group4", modes["bilevel"], "group4")):
            files[name] = self.path(name + ".tif")
            im.save(files[name], compression=compression)
        # A larger picture, so that strips, planes and tiles come in several bands and the last
        # column and row of tiles are partly outside it.
        large = source(301, 203)
        rgba, rgb = self.path("large-rgba.tif"), self.path("large-rgb.tif")
        large.save(rgba)
        large.convert("RGB").save(rgb)
        for name, src, options in (
                ("tiles-lzw", rgba, ["-c", "lzw", "-t", "-w", "64", "-l", "48"]),
                ("strips-of-7-deflate", rgba, ["-c", "zip", "-r", "7"]),
                ("one-strip-lzw", rgba, ["-c", "lzw", "-r", "1000"]),
                ("planes-lzw", rgba, ["-c", "lzw", "-p", "separate", "-r", "7"]),
                ("planes-tiles", rgba, ["-c", "zip", "-p", "separate", "-t", "-w", "32", "-l", "80"]),
                ("bigtiff-strips", rgba, ["-8", "-c", "packbits", "-r", "16"]),
                ("bigtiff-tiles", rgba, ["-8", "-c", "lzw", "-t", "-w", "128", "-l", "16"]),
                ("ycbcr-jpeg-strips", rgb, ["-c", "jpeg", "-r", "16"]),
                ("ycbcr-jpeg-tiles", rgb, ["-c", "jpeg", "-t", "-w", "64", "-l", "48"])):
            files[name] = self.tiffcp(name, src, *options)
        for name, path in files.items():
            with self.subTest(name):
                ours = self.decode(path)
                by_pillow = Image.open(path)
                self.assertEqual(ours.size, by_pillow.size)
                self.assertEqual(ours.tobytes(), over_white(by_pillow))

    def test_command_line_cuts_a_bigtiff_into_tiles(self):
        src = source(205, 131).convert("RGB")
        plain = self.path("plain.tif")
        src.save(plain)
        tiled = self.tiffcp("carte", plain, "-8", "-c", "lzw", "-t", "-w", "64", "-l", "32")
        os.remove(plain)
        r = subprocess.run([CLI, tiled, "--grid", "2x3", "--format", "png"], capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("6 tuiles de 102 × 43", r.stdout)
        for i in range(6):
            c, row = i % 2, i // 2
            tile = Image.open(self.path("carte_%02d.png" % i))
            self.assertEqual(tile.tobytes(), src.crop((c * 102, row * 43, c * 102 + 102, row * 43 + 43)).tobytes())

    def test_what_is_refused_is_said_in_one_line_and_libtiff_stays_quiet(self):
        whole = self.path("whole.tif")
        source(64, 64).convert("RGB").save(whole)  # directory first, then the pixels
        with open(whole, "rb") as f:
            data = f.read()
        os.remove(whole)
        cases = {
            "cut.tif": (data[:len(data) // 2], "Image TIFF incorrecte (Read error"),
            "grey16.tif": (Image.new("I;16", (4, 4)), "Image TIFF non prise en charge : échantillons de 16 bits"),
            "cmyk.tif": (Image.new("CMYK", (4, 4)), "Image TIFF non prise en charge : couleurs séparées (CMJN)"),
            "float.tif": (Image.new("F", (4, 4)),
                          "Image TIFF non prise en charge : échantillons en virgule flottante"),
        }
        for name, (content, message) in cases.items():
            with self.subTest(name):
                path = self.path(name)
                if isinstance(content, bytes):
                    with open(path, "wb") as f:
                        f.write(content)
                else:
                    content.save(path)
                r = subprocess.run([CLI, path, "--grid", "2x2"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr, r"^quadrillette-cli : [^\n]+\n$")
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(self.dir), [name])
                os.remove(path)
        # A tag libtiff does not know makes it warn; the cut says nothing of it.
        path = self.path("tagged.tif")
        Image.new("RGB", (40, 30), (10, 20, 30)).save(path, tiffinfo={65000: "privé"})
        r = subprocess.run([CLI, path, "--grid", "2x2", "--quiet"], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
