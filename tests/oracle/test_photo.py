"""Photographs as cameras write them, held against Pillow: tiles cut upright for each EXIF
orientation, the colour profile and resolution kept on request, and WebP tiles."""
import io
import os
import subprocess
import unittest

from PIL import Image, ImageChops, ImageOps, ImageStat

from oracle_support import CLI, FolderTestCase

ORIENTATION = 0x0112
X_RESOLUTION, Y_RESOLUTION, RESOLUTION_UNIT = 0x011A, 0x011B, 0x0128


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def photo(width=90, height=60):
    """Smooth, lopsided content: every turn and mirror of it is a different picture."""
    im = Image.new("RGB", (width, height))
    im.putdata([(x * 255 // width, y * 255 // height, (x * 3 + y * 7) % 256 if x < width // 3 else 60)
                for y in range(height) for x in range(width)])
    return im


def exif(orientation, dpi=None):
    e = Image.Exif()
    e[ORIENTATION] = orientation
    if dpi:  # as cameras record it, with no JFIF density
        e[X_RESOLUTION], e[Y_RESOLUTION], e[RESOLUTION_UNIT] = dpi[0], dpi[1], 2
    return e.tobytes()


def largest_difference(a, b):
    return max(high for _, high in ImageChops.difference(a.convert("RGB"), b.convert("RGB")).getextrema())


def mean_difference(a, b):
    return max(ImageStat.Stat(ImageChops.difference(a.convert("RGB"), b.convert("RGB"))).mean)


def profile(size=70000):
    """An RGB display profile cut over two JPEG segments; Pillow keeps the bytes as they are."""
    body = bytes((i * 13 + i // 251) % 256 for i in range(size - 128))
    head = size.to_bytes(4, "big") + bytes(4) + b"\x02\x10\x00\x00mntrRGB XYZ " + bytes(12) + b"acsp"
    return head + bytes(128 - len(head)) + body


class PhotoTest(FolderTestCase):
    def cut(self, source, fmt, *options, grid="3x2"):
        name = os.path.splitext(os.path.basename(source))[0]
        out = os.path.join(self.dir, "-".join([name, fmt, *(o.strip("-") for o in options)]))
        os.makedirs(out, exist_ok=True)
        r = run(source, "--grid", grid, "--format", fmt, "--output-dir", out, "--quiet", *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [os.path.join(out, name) for name in sorted(os.listdir(out))]

    def assert_tiles_are(self, tiles, picture, columns, rows, tolerance=0, webp_quality=None):
        w, h = picture.width // columns, picture.height // rows
        self.assertEqual(len(tiles), columns * rows)
        for i, path in enumerate(tiles):
            c, r = i % columns, i // columns
            with Image.open(path) as tile:
                self.assertEqual(tile.size, (w, h), path)
                expected = picture.crop((c * w, r * h, c * w + w, r * h + h))
                if webp_quality is None:
                    self.assertLessEqual(largest_difference(tile, expected), tolerance, path)
                    continue
                # Lossy tiles stray from the picture no further than Pillow's own WebP at that quality.
                encoded = io.BytesIO()
                expected.save(encoded, "WEBP", quality=webp_quality)
                with Image.open(encoded) as reference:
                    bound = mean_difference(reference, expected)
                self.assertLessEqual(mean_difference(tile, expected), bound * 1.1 + 0.5, path)

    def test_each_orientation_is_cut_upright_unless_kept_as_stored(self):
        stored = photo()
        for orientation in range(1, 9):
            with self.subTest(orientation=orientation):
                source = self.path("photo%d.jpg" % orientation)
                stored.save(source, quality=95, exif=exif(orientation))
                with Image.open(source) as decoded:
                    decoded.load()
                    upright = ImageOps.exif_transpose(decoded)
                    as_stored = decoded.copy()
                self.assert_tiles_are(self.cut(source, "png"), upright, 3, 2, tolerance=1)
                self.assert_tiles_are(self.cut(source, "png", "--no-auto-orient"), as_stored, 3, 2, tolerance=1)
                r = run(source, "--grid", "3x2", "--dry-run")
                w, h = upright.width // 3, upright.height // 2
                self.assertIn("%d,%d %d×%d" % (2 * w, h, w, h), r.stdout)

    def test_a_png_with_exif_is_turned_too(self):
        source = self.path("photo.png")
        photo().save(source, exif=exif(8))
        with Image.open(source) as decoded:
            upright = ImageOps.exif_transpose(decoded).convert("RGB")
        self.assert_tiles_are(self.cut(source, "png"), upright, 3, 2)

    def test_profile_and_resolution_are_kept_on_request_only(self):
        icc = profile()
        cases = [
            # (source format, dpi written, dpi expected in the tiles, orientation, dpi in EXIF only)
            ("JPEG", (300, 300), (300, 300), 1, False),
            ("JPEG", (300, 150), (150, 300), 6, False),
            ("JPEG", (240, 200), (200, 240), 8, True),
            ("PNG", (72, 72), (72, 72), 1, False),
        ]
        for kind, dpi, expected, orientation, in_exif in cases:
            with self.subTest(kind=kind, dpi=dpi, in_exif=in_exif):
                source = self.path("carried.%s" % kind.lower())
                if in_exif:
                    photo().save(source, kind, icc_profile=icc, exif=exif(orientation, dpi))
                else:
                    photo().save(source, kind, icc_profile=icc, dpi=dpi, exif=exif(orientation))
                for fmt in ("jpg", "png"):
                    for tile in self.cut(source, fmt, "--keep-metadata"):
                        with Image.open(tile) as im:
                            self.assertEqual(im.info.get("icc_profile"), icc, tile)
                            self.assertEqual(tuple(round(v) for v in im.info["dpi"]), expected, tile)
                    for tile in self.cut(source, fmt):
                        with Image.open(tile) as im:
                            self.assertIsNone(im.info.get("icc_profile"), tile)
                            self.assertNotIn("dpi", im.info, tile)

    def test_a_picture_carrying_nothing_gives_the_same_tiles_with_or_without_the_option(self):
        source = self.path("plain.jpg")
        photo().save(source, quality=90)
        for fmt in ("jpg", "png", "bmp", "gif", "webp"):
            with self.subTest(fmt=fmt):
                plain = [open(p, "rb").read() for p in self.cut(source, fmt)]
                kept = [open(p, "rb").read() for p in self.cut(source, fmt, "--keep-metadata")]
                self.assertEqual(plain, kept)

    def test_webp_tiles_decode_to_the_picture(self):
        picture = photo(301, 200)
        source = self.path("picture.bmp")
        picture.save(source)
        lossless = self.cut(source, "webp", "--quality", "100")
        self.assert_tiles_are(lossless, picture, 3, 2)
        lossy = self.cut(source, "webp", "--quality", "80")
        self.assert_tiles_are(lossy, picture, 3, 2, webp_quality=80)
        for path in lossless + lossy:
            with Image.open(path) as tile:
                self.assertEqual(tile.format, "WEBP")
        # The quality reaches the encoder: a lower one gives smaller files.
        rough = self.cut(source, "webp", "--quality", "20")
        self.assertLess(sum(map(os.path.getsize, rough)), sum(map(os.path.getsize, lossy)))


if __name__ == "__main__":
    unittest.main()
