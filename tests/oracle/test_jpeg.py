"""JPEG files opened as the program opens them, held against Pillow; JPEG tiles cut by the
command line, decoded by djpeg and Pillow."""
import io
import os
import subprocess
import unittest

from PIL import Image, ImageChops, ImageStat

from oracle_support import CLI, DECODE, FolderTestCase


def photo(width, height):
    """A picture with smooth areas, edges and some texture, like a photograph."""
    im = Image.new("RGB", (width, height))
    im.putdata([((x * 3 + y) % 256, (y * 5) % 256, 255 - (x * y) % 256 if (x // 16 + y // 16) % 2 else 40)
                for y in range(height) for x in range(width)])
    return im


def mean_and_max(a, b):
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    mean = sum(ImageStat.Stat(diff).mean) / 3
    biggest = max(hi for lo, hi in diff.getextrema())
    return mean, biggest


class JpegOracleTest(FolderTestCase):
    def decode(self, path):
        out = self.path("decoded.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(out) as im:
            return im.convert("RGB")

    def test_real_world_kinds_open_like_pillow_shows_them(self):
        source = photo(161, 97)
        cases = {
            "baseline.jpg": dict(image=source, quality=90),
            "progressive.JPEG": dict(image=source, quality=80, progressive=True),
            "subsampled444.jpg": dict(image=source, quality=95, subsampling=0),
            "restart.jpg": dict(image=source, quality=85, restart_marker_blocks=3),
            "cmyk.jpg": dict(image=source.convert("CMYK"), quality=95),
        }
        for name, options in cases.items():
            with self.subTest(name=name):
                path = self.path(name)
                options["image"].save(path, **{k: v for k, v in options.items() if k != "image"})
                ours = self.decode(path)
                with Image.open(path) as reference:
                    self.assertEqual(ours.size, reference.size)
                    mean, biggest = mean_and_max(ours, reference.convert("RGB"))
                self.assertLess(mean, 0.6, name)
                self.assertLessEqual(biggest, 3, name)

    def test_grayscale_shows_dithered_grey_close_to_the_file(self):
        path = self.path("gray.jpg")
        photo(120, 80).convert("L").save(path, quality=92)
        ours = self.decode(path)
        r, g, b = ours.split()
        self.assertEqual(r.tobytes(), g.tobytes())
        self.assertEqual(r.tobytes(), b.tobytes())
        with Image.open(path) as reference:
            mean, biggest = mean_and_max(ours, reference)
        self.assertLess(mean, 1.2)
        self.assertLessEqual(biggest, 8)

    def test_files_written_by_cjpeg(self):
        ppm = self.path("source.ppm")
        photo(90, 70).save(ppm)
        for name, flags in {"cj_base.jpg": [], "cj_prog.jpg": ["-progressive"], "cj_gray.jpg": ["-grayscale"],
                            "cj_arith.jpg": ["-arithmetic"], "cj_opt.jpg": ["-optimize", "-dct", "float"]}.items():
            with self.subTest(name=name):
                path = self.path(name)
                subprocess.run(["cjpeg", *flags, "-outfile", path, ppm], check=True)
                ours = self.decode(path)
                with Image.open(path) as reference:
                    mean, _ = mean_and_max(ours, reference)
                self.assertLess(mean, 1.2, name)

    def test_truncated_file_shows_its_beginning(self):
        source = photo(128, 128)
        whole = io.BytesIO()
        source.save(whole, "JPEG", quality=90)
        path = self.path("cut.jpg")
        with open(path, "wb") as f:
            f.write(whole.getvalue()[: len(whole.getvalue()) // 2])
        ours = self.decode(path)
        self.assertEqual(ours.size, (128, 128))
        top = (0, 0, 128, 32)
        mean, _ = mean_and_max(ours.crop(top), Image.open(whole).convert("RGB").crop(top))
        self.assertLess(mean, 0.6)

    def test_jpeg_tiles_decode_to_their_part_of_the_picture(self):
        source = photo(302, 201)
        picture = self.path("vue.bmp")
        source.save(picture)
        r = subprocess.run([CLI, picture, "--grid", "3x2", "--format", "jpg", "--quality", "92", "--quiet"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        for i in range(6):
            tile = self.path("vue_%02d.jpg" % i)
            c, row = i % 3, i // 3
            expected = source.crop((c * 100, row * 100, c * 100 + 100, row * 100 + 100))
            djpeg = subprocess.run(["djpeg", "-ppm", tile], capture_output=True, check=True).stdout
            # What the same crop loses when Pillow itself compresses it at the same quality.
            own = io.BytesIO()
            expected.save(own, "JPEG", quality=92)
            own_loss, _ = mean_and_max(Image.open(own), expected)
            with Image.open(io.BytesIO(djpeg)) as by_djpeg, Image.open(tile) as by_pillow:
                self.assertEqual(by_pillow.size, (100, 100))
                self.assertEqual(by_pillow.mode, "RGB")
                self.assertEqual(by_pillow.info.get("jfif_density"), (1, 1))
                self.assertEqual(by_pillow.info.get("jfif_unit"), 0)
                self.assertFalse(by_pillow.info.get("progressive"))
                for decoded in (by_djpeg, by_pillow):
                    mean, _ = mean_and_max(decoded, expected)
                    self.assertLess(mean, own_loss * 1.1 + 0.2)

    def test_tile_quality_bounds_and_pure_red(self):
        red = self.path("rouge.bmp")
        Image.new("RGB", (32, 16), (255, 0, 0)).save(red)
        files = {}
        for q in (0, 1, 100):
            out = self.path("q%d" % q)
            os.mkdir(out)
            r = subprocess.run([CLI, red, "--grid", "2x1", "--format", "jpg", "--quality", str(q), "--quiet",
                                "--output-dir", out], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "rouge_00.jpg"), "rb") as f:
                files[q] = f.read()
        self.assertEqual(files[0], files[1])
        with Image.open(io.BytesIO(files[100])) as im:
            self.assertTrue(all(v == 1 for table in im.quantization.values() for v in table))
            for pixel in im.convert("RGB").getdata():
                self.assertGreaterEqual(pixel[0], 250)
                self.assertLessEqual(max(pixel[1], pixel[2]), 5)

    def test_damaged_files_are_refused_with_libjpegs_number_and_reason(self):
        path = self.path("not.jpg")
        with open(path, "wb") as f:
            f.write(b"GIF89a this is not a jpeg")
        out = self.path("x.ppm")
        r = subprocess.run([DECODE, path, out], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"^Erreur JPEG #\d+ \(Not a JPEG file: starts with 0x47 0x49\)$")


if __name__ == "__main__":
    unittest.main()
