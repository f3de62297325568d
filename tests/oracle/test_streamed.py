"""Pictures larger than the memory a cut may hold: those read row by row are cut with the pixels the
whole picture gives, the others are refused saying why, and a picture failing halfway leaves no
part of a tile."""
import json
import os
import struct
import subprocess
import unittest
import zlib

from PIL import Image

from oracle_support import CLI, DECODE, FolderTestCase

# 4100 x 4100 pixels need 64.1 MiB read whole: more than --memory 64 allows.
SIDE = 4100


def photograph(side):
    """Noise over gradients, made by Pillow's own loops."""
    across = Image.linear_gradient("L").resize((side, side)).rotate(90)
    down = Image.linear_gradient("L").resize((side, side))
    noise = Image.effect_noise((side, side), 40)
    return Image.merge("RGB", (across, down, noise))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


class StreamedCutTest(FolderTestCase):
    def run_cli(self, *args):
        return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=300)

    def decode(self, path):
        out = self.path("whole.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return Image.open(out)

    def test_each_format_read_row_by_row_gives_the_whole_pictures_tiles(self):
        picture = photograph(601)
        saves = {
            "png": {},
            "bmp": {},
            "tif": {"compression": "tiff_lzw"},
            "gif": {"interlace": False},
            "jpg": {"quality": 90},
        }
        for ext, options in saves.items():
            with self.subTest(ext):
                path = self.path("photo." + ext)
                (picture.quantize(256) if ext == "gif" else picture).save(path, **options)
                whole = self.decode(path)
                out = self.path("tiles-" + ext)
                self.assertTiles(path, whole, out, "-g", "3x2", "--overlap", "5%")

    def test_a_picture_past_the_whole_limit_is_cut_row_by_row(self):
        path = self.path("photo.png")
        photograph(SIDE).save(path, compress_level=1)
        whole = self.decode(path)
        self.assertTiles(path, whole, self.path("out"), "-g", "2x2", "--memory", "64")

    def assertTiles(self, path, whole, out, *options):
        r = self.run_cli(path, *options, "-f", "png", "--compression", "1", "--manifest", self.path("m.json"),
                         "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("m.json")) as f:
            tiles = json.load(f)["pictures"][0]["tiles"]
        self.assertGreater(len(tiles), 1)
        for tile in tiles:
            x, y, w, h = (tile[k] for k in ("x", "y", "width", "height"))
            with Image.open(os.path.join(out, tile["file"])) as im:
                self.assertEqual(im.convert("RGB").tobytes(), whole.crop((x, y, x + w, y + h)).tobytes(), tile["file"])

    def test_a_picture_read_whole_past_the_budget_is_refused_saying_why(self):
        # A progressive JPEG declaring 17000 x 17000 pixels: the header is all the refusal reads.
        small = self.path("small.jpg")
        photograph(16).save(small, progressive=True, quality=80)
        with open(small, "rb") as f:
            data = bytearray(f.read())
        sof = data.index(b"\xff\xc2")
        data[sof + 5:sof + 9] = struct.pack(">HH", 17000, 17000)
        huge = self.path("huge.jpg")
        with open(huge, "wb") as f:
            f.write(data)
        r = self.run_cli(huge, "-g", "4x4", "-o", self.path("out"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "quadrillette-cli : " + huge + " : Image trop grande pour être gardée en mémoire : "
                                   "l'image est progressive (17000 x 17000 pixels ; il faudrait 1,1 Go, au plus 1,0 Go)\n")
        self.assertFalse(os.path.exists(self.path("out")))

    def test_tiles_that_cannot_fit_the_budget_are_refused_before_any_file(self):
        path = self.path("photo.png")
        photograph(SIDE).save(path, compress_level=1)
        out = self.path("out")
        # A row of two GIF tiles, written whole, of 2050 x 4100 pixels each: the row and the
        # encoding of one take more than 64 MiB.
        r = self.run_cli(path, "-g", "2x1", "-f", "gif", "--memory", "64", "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"^quadrillette-cli : Mémoire insuffisante pour découper .*photo\.png : il faudrait "
                                   r"\d+ Mo \(au plus 64 Mo ; voir --memory\)\n$")
        self.assertFalse(os.path.exists(out))

    def test_a_huge_png_cut_short_fails_cleanly(self):
        # 65535 x 65535 pixels (4.3 gigapixels) whose image data stop after a few rows.
        rows = zlib.compress(b"".join(b"\0" + bytes(65535 * 3) for _ in range(4)))
        data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 65535, 65535, 8, 2, 0, 0, 0)) +
                png_chunk(b"IDAT", rows))
        path = self.path("huge.png")
        with open(path, "wb") as f:
            f.write(data[:-10])
        out = self.path("out")
        r = self.run_cli(path, "-g", "4x4", "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("quadrillette-cli : "), r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertFalse(os.path.exists(out) and os.listdir(out))

    def test_memory_sizes_are_read_in_mebibytes_or_gibibytes(self):
        path = self.path("photo.png")
        photograph(64).save(path)
        for size in ("64", "512M", "2G", "2g"):
            r = self.run_cli(path, "-g", "2x2", "--memory", size, "--dry-run")
            self.assertEqual(r.returncode, 0, size + ": " + r.stderr)
        for size in ("", "63", "0", "2T", "1.5G", "-64", "2048G"):
            r = self.run_cli(path, "-g", "2x2", "--memory", size, "--dry-run")
            self.assertEqual(r.returncode, 2, size)
            self.assertIn("--memory attend une taille de 64 Mo à 1 To", r.stderr)


if __name__ == "__main__":
    unittest.main()
