"""Lossless JPEG tiles against Pillow: each tile decodes to its rectangle of the decoded picture,
exactly when the colours are not subsampled and inside a one-pixel edge when they are, on a grid
whose tiles begin and end on the picture's blocks."""
import json
import os
import subprocess
import unittest

from PIL import Image, ImageChops

from oracle_support import CLI, FolderTestCase


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def photograph(width, height):
    """Sharp colour edges everywhere, where a misplaced block or a re-encoding shows."""
    im = Image.effect_mandelbrot((width, height), (-2, -1.2, 1, 1.2), 100).convert("RGB")
    r, g, b = im.split()
    return Image.merge("RGB", (r, g.rotate(30), b.transpose(Image.FLIP_LEFT_RIGHT)))


class LosslessTest(FolderTestCase):
    def cut(self, picture, *args):
        out = os.path.join(self.dir, "out")
        manifest = os.path.join(self.dir, "m.json")
        r = run(picture, "--lossless", "-f", "jpg", "-o", out, "--manifest", manifest, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(manifest, encoding="utf-8") as f:
            return r, out, json.load(f)["pictures"][0]

    def test_tiles_decode_to_their_rectangle_of_the_decoded_picture(self):
        cases = [  # sampling, mode, block, edge where upsampling may differ
            (0, "RGB", (8, 8), 0), (1, "RGB", (16, 8), 1), (2, "RGB", (16, 16), 1), (2, "L", (8, 8), 0)]
        for sampling, mode, block, edge in cases:
            for grid in (("-g", "3x2"), ("-g", "3x2", "--overlap", "10"), ("-g", "3x2", "--overlap", "-5%"),
                         ("--tile-size", "100x70")):
                with self.subTest(sampling=sampling, mode=mode, grid=grid):
                    picture = os.path.join(self.dir, "photo.jpg")
                    photograph(645, 487).convert(mode).save(picture, quality=90, subsampling=sampling)
                    r, out, entry = self.cut(picture, *grid)
                    layout = entry["grid"]
                    self.assertEqual((layout["block_width"], layout["block_height"]), block)
                    self.assertIn("grille calée sur les blocs de %d × %d pixels" % block, r.stdout)
                    source = Image.open(picture)
                    source.load()
                    for t in entry["tiles"]:
                        for value in (t["x"], t["width"]):
                            self.assertEqual(value % block[0], 0, t)
                        for value in (t["y"], t["height"]):
                            self.assertEqual(value % block[1], 0, t)
                        with Image.open(os.path.join(out, t["file"])) as tile:
                            self.assertEqual(tile.size, (t["width"], t["height"]))
                            self.assertEqual(tile.mode, mode)
                            expected = source.crop((t["x"], t["y"], t["x"] + t["width"], t["y"] + t["height"]))
                            diff = ImageChops.difference(tile, expected)
                            inside = (edge, edge, t["width"] - edge, t["height"] - edge)
                            self.assertIsNone(diff.crop(inside).getbbox(), t)
                    last = entry["tiles"][-1]
                    self.assertEqual(entry["left_out"]["columns"], 645 - last["x"] - last["width"])
                    self.assertEqual(sorted(os.listdir(out)), sorted(t["file"] for t in entry["tiles"]))
                    for name in os.listdir(out):
                        os.remove(os.path.join(out, name))

    def save_oriented(self, name, orientation):
        picture = os.path.join(self.dir, name)
        exif = Image.Exif()
        exif[0x0112] = orientation
        photograph(320, 240).save(picture, quality=95, subsampling=0, exif=exif.tobytes())
        return picture

    def test_a_picture_to_be_turned_is_refused_unless_its_stored_pixels_are_asked_for(self):
        """Blocks are not turned: a cut meant upright would come out on its side, so it is refused
        before anything is written; the stored pixels are cut in the test below."""
        cases = [(1, (), 0), (3, (), 1), (6, (), 1), (8, ("--dry-run",), 1)]  # orientation, options, status
        for orientation, extra, status in cases:
            with self.subTest(orientation=orientation, extra=extra):
                picture = self.save_oriented("vue%d.jpg" % orientation, orientation)
                out = os.path.join(self.dir, "out%d%s" % (orientation, "".join(extra)))
                r = run(picture, "-g", "2x2", "--lossless", "-f", "jpg", "-o", out, *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                if status == 0:
                    self.assertEqual(len(os.listdir(out)), 4)
                    continue
                self.assertIn("L'image %s doit être tournée (orientation EXIF %d) : la découpe sans perte garde "
                              "les pixels tels qu'enregistrés ; ajoutez --no-auto-orient." % (picture, orientation),
                              r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_markers_stay_behind_and_the_stored_pixels_are_cut(self):
        """The tiles carry no EXIF: an orientation copied into a tile would turn that tile alone."""
        picture = self.save_oriented("portrait.jpg", 6)
        _, out, entry = self.cut(picture, "-g", "2x2", "--no-auto-orient")
        decoded = Image.open(picture).convert("RGB")
        for t in entry["tiles"]:
            with Image.open(os.path.join(out, t["file"])) as tile:
                self.assertNotIn("exif", tile.info)
                self.assertEqual(tile.convert("RGB").tobytes(),
                                 decoded.crop((t["x"], t["y"], t["x"] + t["width"], t["y"] + t["height"])).tobytes())

    def test_tiles_of_one_colour_are_skipped_as_in_the_normal_cut(self):
        picture = os.path.join(self.dir, "ciel.jpg")
        im = Image.new("RGB", (128, 64), (40, 90, 200))
        im.paste(photograph(40, 30), (70, 20))
        im.save(picture, quality=90, subsampling=0)
        r, out, entry = self.cut(picture, "-g", "4x2", "--skip-uniform")
        self.assertEqual([bool(t.get("skipped")) for t in entry["tiles"]],
                         [True, True, False, False, True, True, False, False])
        self.assertEqual(sorted(os.listdir(out)), ["ciel_02.jpg", "ciel_03.jpg", "ciel_06.jpg", "ciel_07.jpg"])
        self.assertIn("4 tuiles d'une seule couleur sautées", r.stdout)

    def test_pictures_that_cannot_be_cut_without_decoding_are_refused(self):
        png = os.path.join(self.dir, "plan.png")
        photograph(64, 64).save(png)
        truncated = os.path.join(self.dir, "coupe.jpg")
        with open(truncated, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0")
        for picture, text in ((png, "n'est pas une image JPEG"), (truncated, "coupe.jpg : ")):
            with self.subTest(picture=picture):
                r = run(picture, "-g", "2x2", "--lossless", "-f", "jpg")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["coupe.jpg", "plan.png"])


if __name__ == "__main__":
    unittest.main()
