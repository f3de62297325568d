"""The command-line cutter as a user meets it: tiles, names, messages and exit codes."""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

CLI = os.environ["QUADRILLETTE_CLI"]


def run(*args, cwd=None):
    return subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


class CliTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.picture = os.path.join(self.dir, "photo.bmp")
        im = Image.new("RGB", (302, 201))
        im.putdata([(x % 256, y, (x * 7 + y) % 256) for y in range(201) for x in range(302)])
        im.save(self.picture)
        self.source = im

    def tearDown(self):
        self.tmp.cleanup()

    def test_cuts_bmp_tiles_beside_the_picture(self):
        r = run(self.picture, "--grid", "3x2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("6 tuiles de 100 × 100", r.stdout)
        for i in range(6):
            path = os.path.join(self.dir, "photo_%02d.bmp" % i)
            self.assertEqual(os.path.getsize(path), 30054)
            c, row = i % 3, i // 3
            expected = self.source.crop((c * 100, row * 100, c * 100 + 100, row * 100 + 100))
            self.assertEqual(Image.open(path).convert("RGB").tobytes(), expected.tobytes())

    def test_prefix_numbering_and_output_folder(self):
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        r = run(self.picture, "--grid", "2x2", "--prefix", "Image", "--numbering", "xy", "--output-dir", out, "--quiet")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertEqual(sorted(os.listdir(out)),
                         ["Image_00_00.bmp", "Image_00_01.bmp", "Image_01_00.bmp", "Image_01_01.bmp"])

    def test_each_format_name_writes_its_files_and_quality_reaches_jpeg(self):
        cases = [("bmp", ".bmp", "BMP"), ("jpg", ".jpg", "JPEG"), ("gif", ".gif", "GIF"), ("png", ".png", "PNG")]
        for name, extension, read_as in cases:
            with self.subTest(name=name):
                out = tempfile.mkdtemp(dir=self.dir)
                r = run(self.picture, "--grid", "2x1", "--output-dir", out, "--quiet", "--format", name)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(os.listdir(out)), ["photo_00" + extension, "photo_01" + extension])
                with Image.open(os.path.join(out, "photo_01" + extension)) as tile:
                    self.assertEqual(tile.format, read_as)

        def tiles(*args):
            out = tempfile.mkdtemp(dir=self.dir)
            r = run(self.picture, "--grid", "2x1", "--output-dir", out, "--quiet", "--format", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [open(os.path.join(out, name), "rb").read() for name in sorted(os.listdir(out))]

        self.assertEqual(tiles("jpeg"), tiles("jpg"))
        self.assertEqual(tiles("jpg"), tiles("jpg", "--quality", "85"))
        self.assertEqual(tiles("jpg", "--quality", "0"), tiles("jpg", "--quality", "1"))
        self.assertNotEqual(tiles("jpg", "--quality", "1"), tiles("jpg", "--quality", "100"))

    def test_errors_use_the_programs_messages(self):
        cases = [
            ((self.picture, "--grid", "1x1"), 1, "Une quadrillette à un seul trou ?"),
            ((self.picture, "--grid", "2x1", "--prefix", ""), 1, "Pas d'image à mouliner..."),
            ((os.path.join(self.dir, "none.bmp"), "--grid", "2x2"), 1, "Impossible d'ouvrir le fichier"),
            ((os.path.join(self.dir, "x.tar.gz"), "--grid", "2x2"), 1, "Extension de fichier graphique inconnue (.gz)"),
            ((self.picture, "--grid", "2x2", "--prefix", "../x"), 1, "Impossible de créer le fichier"),
            ((self.picture, "--grid", "0x2"), 2, "usage"),
            ((self.picture, "--grid", "101x2"), 2, "usage"),
            ((self.picture,), 2, "--grid"),
            ((self.picture, "--grid", "2x2", "--quality", "101"), 2, "usage"),
            ((self.picture, "--grid", "2x2", "--format", "tiff"), 2, "format inconnu : tiff (bmp, jpg, gif, png ou webp)"),
            ((self.picture, "--grid", "2x2", "--format", "JPG"), 2, "format inconnu : JPG (bmp, jpg, gif, png ou webp)"),
            ((self.picture, "--grid", "2x2", "--bogus"), 2, "option inconnue"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "..", "x_00.bmp")))

    def test_dry_run_lists_tiles_and_writes_nothing(self):
        r = run(self.picture, "--grid", "3x2", "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 6)
        self.assertEqual(lines[4], os.path.join(self.dir, "photo_04.bmp") + "\t100,100 100×100")
        self.assertEqual(os.listdir(self.dir), ["photo.bmp"])

    def test_several_pictures_are_cut_alike_and_the_status_tells_any_failure(self):
        second = os.path.join(self.dir, "autre.bmp")
        self.source.save(second)
        r = run(self.picture, second, "--grid", "2x1", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "autre_01.bmp")))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "photo_01.bmp")))
        missing = os.path.join(self.dir, "absente.bmp")
        r = run(missing, second, "--grid", "2x1", "--format", "bmp", "--prefix", "lot", "--quiet")
        self.assertEqual(r.returncode, 1)
        self.assertIn(missing + " : Impossible d'ouvrir le fichier", r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "lot_01.bmp")))

    def test_help_and_version(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("découpe une image", r.stdout)
        self.assertEqual(run("--version").returncode, 0)


if __name__ == "__main__":
    unittest.main()
