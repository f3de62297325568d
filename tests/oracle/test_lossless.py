"""Lossless JPEG tiles against Pillow: each tile decodes to its rectangle of the decoded picture,
exactly when the colours are not subsampled and inside a one-pixel edge when they are, on a grid
whose tiles begin and end on the picture's blocks."""
import io
import json
import os
import resource
import struct
import subprocess
import sys
import unittest

from PIL import Image, ImageChops

from oracle_support import CLI, FolderTestCase, sanitized_build


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def photograph(width, height):
    """Sharp colour edges everywhere, where a misplaced block or a re-encoding shows."""
    im = Image.effect_mandelbrot((width, height), (-2, -1.2, 1, 1.2), 100).convert("RGB")
    r, g, b = im.split()
    return Image.merge("RGB", (r, g.rotate(30), b.transpose(Image.FLIP_LEFT_RIGHT)))


def segments(data):
    """(marker, start, end) of each segment and scan of a JPEG file, a scan running to the next
    marker that is neither a stuffed byte nor a restart."""
    i, out = 2, []
    while i + 4 <= len(data) and data[i + 1] != 0xD9:
        end = i + 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
        if data[i + 1] == 0xDA:
            while not (data[end] == 0xFF and data[end + 1] != 0 and not 0xD0 <= data[end + 1] <= 0xD7):
                end += 1
        out.append((data[i + 1], i, end))
        i = end
    return out


def peak_kib(command):
    """The command's exit status and the most memory it held, in KiB."""
    measure = ("import resource, subprocess, sys\n"
               "status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode\n"
               "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    r = subprocess.run([sys.executable, "-c", measure] + command, capture_output=True, text=True, timeout=300)
    status, peak = map(int, r.stdout.split())
    return status, peak


class LosslessTest(FolderTestCase):
    def cut(self, picture, *args):
        out = os.path.join(self.dir, "out")
        manifest = os.path.join(self.dir, "m.json")
        r = run(picture, "--lossless", "-f", "jpg", "-o", out, "--manifest", manifest, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(manifest, encoding="utf-8") as f:
            return r, out, json.load(f)["pictures"][0]

    def test_tiles_decode_to_their_rectangle_of_the_decoded_picture(self):
        cases = [  # sampling, mode, progressive, block, edge where upsampling may differ
            (0, "RGB", False, (8, 8), 0), (1, "RGB", False, (16, 8), 1), (2, "RGB", False, (16, 16), 1),
            (2, "L", False, (8, 8), 0), (2, "RGB", True, (16, 16), 1), (0, "CMYK", False, (8, 8), 0)]
        for sampling, mode, progressive, block, edge in cases:
            for grid in (("-g", "3x2"), ("-g", "3x2", "--overlap", "10"), ("-g", "3x2", "--overlap", "-5%"),
                         ("--tile-size", "100x70")):
                with self.subTest(sampling=sampling, mode=mode, progressive=progressive, grid=grid):
                    picture = os.path.join(self.dir, "photo.jpg")
                    photograph(645, 487).convert(mode).save(picture, quality=90, subsampling=sampling,
                                                            progressive=progressive)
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
        """A CMYK picture is told apart as the normal cut decodes it, into its colours."""
        for mode, colour in (("RGB", (40, 90, 200)), ("CMYK", (200, 120, 10, 30))):
            with self.subTest(mode=mode):
                picture = os.path.join(self.dir, "ciel.jpg")
                im = Image.new(mode, (128, 64), colour)
                im.paste(photograph(40, 30).convert(mode), (70, 20))
                im.save(picture, quality=90, subsampling=0)
                r, out, entry = self.cut(picture, "-g", "4x2", "--skip-uniform")
                self.assertEqual([bool(t.get("skipped")) for t in entry["tiles"]],
                                 [True, True, False, False, True, True, False, False])
                self.assertEqual(sorted(os.listdir(out)), ["ciel_02.jpg", "ciel_03.jpg", "ciel_06.jpg", "ciel_07.jpg"])
                self.assertIn("4 tuiles d'une seule couleur sautées", r.stdout)
                for name in os.listdir(out):
                    os.remove(os.path.join(out, name))

    def test_pictures_that_cannot_be_cut_without_decoding_are_refused(self):
        """With the normal cut's reason, not the colour sampling's, for a header cut short."""
        png = os.path.join(self.dir, "plan.png")
        photograph(64, 64).save(png)
        truncated = os.path.join(self.dir, "coupe.jpg")
        with open(truncated, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0")
        for picture, text in ((png, "n'est pas une image JPEG"),
                              (truncated, "coupe.jpg : Erreur JPEG #51 (JPEG datastream contains no image)\n")):
            with self.subTest(picture=picture):
                r = run(picture, "-g", "2x2", "--lossless", "-f", "jpg")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["coupe.jpg", "plan.png"])

    def test_tiles_smaller_than_the_block_are_refused_as_asked(self):
        picture = os.path.join(self.dir, "blocs.jpg")
        photograph(645, 487).save(picture, quality=90, subsampling=2)
        out = os.path.join(self.dir, "out")
        r = run(picture, "--tile-size", "7x7", "--lossless", "-f", "jpg", "-o", out)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Tuiles de 7 × 7 pixels plus petites que les blocs de 16 × 16 pixels de l'image", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_damaged_picture_is_read_as_far_as_the_normal_cut_reads_it(self):
        """What libjpeg only warns about (data cut short, a stray byte between segments) is read past."""
        picture = os.path.join(self.dir, "abime.jpg")
        photograph(256, 128).save(picture, quality=90, subsampling=0)
        with Image.open(picture) as whole:
            top = whole.crop((0, 0, 128, 64)).tobytes()
        with open(picture, "rb") as f:
            data = f.read()
        tables = data.index(b"\xff\xdb")
        for damage, damaged in (("cut short", data[:len(data) * 3 // 4]),
                                ("stray byte", data[:tables] + b"\x00" + data[tables:])):
            with self.subTest(damage=damage):
                with open(picture, "wb") as f:
                    f.write(damaged)
                _, out, entry = self.cut(picture, "-g", "2x2")
                self.assertEqual(len(entry["tiles"]), 4)
                with Image.open(os.path.join(out, "abime_00.jpg")) as tile:
                    self.assertEqual(tile.tobytes(), top)
                for name in os.listdir(out):
                    os.remove(os.path.join(out, name))

    def test_the_normal_cuts_limits_hold(self):
        """Scans that never end are stopped, libjpeg's memory limit holds (capped so that a
        fault shows as a failure, not as gigabytes), and overlapping tiles hold no more memory
        than tiles apart: nothing is written when a limit is met."""
        # The last scan of a small progressive picture a thousand times more: libjpeg only warns.
        scans = os.path.join(self.dir, "passes.jpg")
        buf = io.BytesIO()
        photograph(64, 64).save(buf, "JPEG", quality=90, progressive=True)
        data = buf.getvalue()
        _, start, end = [s for s in segments(data) if s[0] == 0xDA][-1]
        with open(scans, "wb") as f:
            f.write(data[:end] + data[start:end] * 1100 + data[end:])
        # A CMYK header declaring 16384 × 16384 pixels, cut after its scan header: a few hundred
        # bytes whose blocks alone would take 2 GiB.
        bomb = os.path.join(self.dir, "bombe.jpg")
        buf = io.BytesIO()
        Image.new("CMYK", (16, 16)).save(buf, "JPEG")
        data = bytearray(buf.getvalue())
        for marker, start, end in segments(data):
            if marker == 0xC0:
                data[start + 5:start + 9] = struct.pack(">HH", 16384, 16384)
            if marker == 0xDA:
                data = data[:start + 2 + struct.unpack(">H", data[start + 2:start + 4])[0]]
                break
        with open(bomb, "wb") as f:
            f.write(data)
        cap = 768 << 20
        for picture, text in ((scans, "passes.jpg : Erreur JPEG : image progressive de plus de 1000 passes, "
                                      "trop pour sa taille\n"),
                              (bomb, "Mémoire insuffisante pour l'image %s de 16384 × 16384 pixels\n" % bomb)):
            with self.subTest(picture=picture):
                out = os.path.join(self.dir, "out")
                limit = None if sanitized_build() else lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
                r = subprocess.run([CLI, picture, "-g", "2x2", "--lossless", "-f", "jpg", "-o", out],
                                   capture_output=True, text=True, timeout=120, preexec_fn=limit)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.endswith(text), r.stderr)
                self.assertFalse(os.path.exists(out))
        if sanitized_build():
            return
        picture = os.path.join(self.dir, "grande.jpg")
        photograph(2000, 2000).save(picture, quality=60)
        peaks = {}
        for grid in (("-g", "2x2"), ("-g", "20x20", "--overlap", "90%")):
            out = os.path.join(self.dir, "out" + "".join(grid))
            status, peaks[grid] = peak_kib([CLI, picture, "--lossless", "-f", "jpg", "-o", out, *grid])
            self.assertEqual(status, 0)
        # 400 tiles of 690 × 690 pixels share their blocks: each is written from them in turn.
        self.assertLessEqual(max(peaks.values()), min(peaks.values()) + 16 * 1024, peaks)


if __name__ == "__main__":
    unittest.main()
