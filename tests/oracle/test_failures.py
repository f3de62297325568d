"""The command line when the file system says no: a disk that fills up in the middle of a tile or
at its close, a missing output folder, and pictures that are folders or empty. Each ends with the
program's message and a failure status, and the tiles written before stay whole."""
import os
import random
import resource
import signal
import subprocess
import tempfile
import unittest

from PIL import Image

CLI = os.environ["QUADRILLETTE_CLI"]


def run(*args, file_size_limit=None):
    def limit():
        # A full disk without privileges: the files written may not grow past the limit.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120,
                          preexec_fn=limit if file_size_limit else None)


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        # Flat on the left, noise on the right: the first PNG tile is tiny, the second is not.
        rng = random.Random(7)
        im = Image.new("RGB", (128, 64), (40, 90, 160))
        im.paste(Image.frombytes("RGB", (64, 64), bytes(rng.randrange(256) for _ in range(64 * 64 * 3))), (64, 0))
        self.picture = os.path.join(self.dir, "mixed.bmp")
        im.save(self.picture)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_disk_filling_up_in_the_second_tile_is_an_error(self):
        r = run(self.picture, "--grid", "2x1", "--format", "png", file_size_limit=4096)
        self.assertEqual(r.returncode, 1, r.stdout)
        second = os.path.join(self.dir, "mixed_01.png")
        self.assertIn(f"Erreur d'écriture du fichier {second} : fichier trop volumineux", r.stderr)
        self.assertNotIn("écrite", r.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["mixed.bmp", "mixed_00.png"])
        with Image.open(os.path.join(self.dir, "mixed_00.png")) as first:
            self.assertEqual(first.size, (64, 64))
            self.assertEqual(first.convert("RGB").getpixel((10, 10)), (40, 90, 160))

    def test_a_tile_failing_only_at_its_close_leaves_no_file(self):
        # The first PNG tile is flat, far smaller than the write buffer: its bytes meet the limit
        # only when they are flushed as the file closes.
        r = run(self.picture, "--grid", "2x1", "--format", "png", file_size_limit=16)
        self.assertEqual(r.returncode, 1, r.stdout)
        first = os.path.join(self.dir, "mixed_00.png")
        self.assertIn(f"Erreur d'écriture du fichier {first} : fichier trop volumineux", r.stderr)
        self.assertEqual(os.listdir(self.dir), ["mixed.bmp"])

    @unittest.skipUnless(os.geteuid() == 0, "a file system of our own needs root")
    def test_a_full_file_system_is_said_in_words_and_leaves_no_tile(self):
        disk = os.path.join(self.dir, "disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk], capture_output=True).returncode:
            self.skipTest("tmpfs refused")
        try:
            filler = os.path.join(disk, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(bytes(4096))
                except OSError:
                    pass
            r = run(self.picture, "--grid", "2x1", "--format", "png", "--output-dir", disk)
            self.assertEqual(r.returncode, 1, r.stdout)
            first = os.path.join(disk, "mixed_00.png")
            self.assertIn(f"Erreur d'écriture du fichier {first} : plus de place sur le disque", r.stderr)
            self.assertEqual(os.listdir(disk), ["filler"])
        finally:
            subprocess.run(["umount", disk], check=True)

    def test_missing_output_folder_and_unreadable_pictures(self):
        folder_picture = os.path.join(self.dir, "folder.jpg")
        os.mkdir(folder_picture)
        empty_png = os.path.join(self.dir, "empty.png")
        open(empty_png, "wb").close()
        empty_bmp = os.path.join(self.dir, "empty.bmp")
        open(empty_bmp, "wb").close()
        # A missing output folder is made; one under a file cannot be.
        missing = os.path.join(self.picture, "deeper")
        cases = [
            ((self.picture, "--output-dir", missing), "Impossible de créer le dossier " + missing + "/ : "),
            ((folder_picture,), "Impossible d'ouvrir le fichier " + folder_picture),
            ((empty_png,), "not a valid \"Portable Network Graphics\" image"),
            ((empty_bmp,), "Cette image est vide"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = run(*args, "--grid", "2x2")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "nowhere")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["empty.bmp", "empty.png", "folder.jpg", "mixed.bmp"])


if __name__ == "__main__":
    unittest.main()
