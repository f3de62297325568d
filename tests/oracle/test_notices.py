"""Pictures read in spite of damage, or cut only in part, are still cut (status 0) and the command
line warns once for each on standard error, naming it; a picture read whole gives no warning."""
import io
import os
import subprocess
import unittest

from PIL import Image

from oracle_support import CLI, FolderTestCase

PREFIX = "quadrillette-cli : "
CUT_SHORT = "avertissement : l'image est tronquée ; sa partie manquante est grise"
ANIMATED = "avertissement : l'image est animée ; seule sa première image est découpée"


def run(*args, cwd):
    return subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


def photograph(width, height):
    im = Image.new("RGB", (width, height))
    im.putdata([((x * 5 + y) % 256, (y * 3) % 256, (x * y) % 256) for y in range(height) for x in range(width)])
    return im


def jpeg_bytes(im):
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90)
    return out.getvalue()


class NoticeTest(FolderTestCase):
    def setUp(self):
        super().setUp()
        whole = jpeg_bytes(photograph(160, 120))
        with open(self.path("photo.jpg"), "wb") as f:
            f.write(whole)
        with open(self.path("short.jpg"), "wb") as f:
            f.write(whole[:len(whole) // 2])
        frames = [Image.new("P", (40, 30), colour) for colour in (1, 2, 3)]
        for frame in frames:
            frame.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] + [0] * (256 * 3 - 12))
        frames[0].save(self.path("anim.gif"), save_all=True, append_images=frames[1:], duration=100)
        frames[0].save(self.path("still.gif"))

    def tiles(self, folder):
        return sorted(os.listdir(self.path(folder))) if os.path.isdir(self.path(folder)) else []

    def test_a_damaged_or_animated_picture_is_cut_with_one_warning_naming_it(self):
        cases = [
            (["short.jpg"], [], [PREFIX + "short.jpg : " + CUT_SHORT], 4),
            (["short.jpg"], ["--lossless", "-f", "jpg"], [PREFIX + "short.jpg : " + CUT_SHORT], 4),
            (["short.jpg"], ["-q"], [PREFIX + "short.jpg : " + CUT_SHORT], 4),
            (["short.jpg"], ["--dry-run"], [PREFIX + "short.jpg : " + CUT_SHORT], 0),
            (["anim.gif"], [], [PREFIX + "anim.gif : " + ANIMATED], 4),
            (["photo.jpg", "still.gif"], [], [], 8),
            (["anim.gif", "photo.jpg", "short.jpg"], [],
             [PREFIX + "anim.gif : " + ANIMATED, PREFIX + "short.jpg : " + CUT_SHORT], 12),
        ]
        for number, (pictures, options, warnings, tiles) in enumerate(cases):
            with self.subTest(pictures=pictures, options=options):
                out = "out%d" % number
                r = run(*pictures, "-g", "2x2", "-o", out, *options, cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.splitlines(), warnings)
                self.assertEqual(len(self.tiles(out)), tiles)
                # The summary goes to standard output as ever, the warning never does.
                self.assertNotIn("avertissement", r.stdout)

    def test_a_refused_picture_is_named_even_alone(self):
        with open(self.path("broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(30))
        with open(self.path("broken.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + bytes(30))
        for name in ("broken.png", "broken.jpg"):
            with self.subTest(name=name):
                r = run(name, "-g", "2x2", cwd=self.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.startswith(PREFIX + name + " : "), r.stderr)


if __name__ == "__main__":
    unittest.main()
