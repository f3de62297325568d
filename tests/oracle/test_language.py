"""The program's language: English unless the system asks for French, chosen as GNU programs
choose it; the French texts are the catalog's, every English one free of French; and the
catalog holds a French entry for every text the sources mark, none fuzzy, none left over."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from oracle_support import CLI, FolderTestCase

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

# What gives French away in a text: its accents and quotes, and its commonest small words.
FRENCH = re.compile(r"[àâçéèêëîïôûùüœ«»]|\b(de|des|du|le|la|les|une|est|pas|ou|et|fichier|tuiles?|dossier|"
                    r"erreur|impossible|incorrecte|invalide|manquante?|trop|inconnue?|rangées?|colonnes?)\b",
                    re.IGNORECASE)


def run(args, cwd, **env):
    """The command line with only the given locale variables set."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **env}
    return subprocess.run([CLI, *args], cwd=cwd, env=environment, capture_output=True, text=True, timeout=120)


def gradient(path, width, height):
    """A small 24-bit BMP whose pixels all differ, so that no tile is of one colour."""
    row = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line += bytes((x * 7 % 256, y * 5 % 256, (x + y) % 256))
        pixels += line + bytes(row - len(line))
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
    info = ((40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") +
            (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class ChosenLanguage(FolderTestCase):
    ENGLISH = "6 tiles of 51 × 25 written to out/ (1 at a time); 1 column and 2 rows of pixels left out"
    FRENCH = ("6 tuiles de 51 × 25 écrites dans out/ (1 à la fois) ; 1 colonne et 2 rangées de pixels laissées "
              "de côté")

    def test_the_closing_line_follows_the_system(self):
        gradient(self.path("p.bmp"), 103, 77)
        cases = [
            ({"LANG": "C.UTF-8"}, self.ENGLISH),
            ({"LANG": "C"}, self.ENGLISH),
            ({}, self.ENGLISH),
            ({"LANG": "fr_FR.UTF-8"}, self.FRENCH),
            ({"LANG": "C.UTF-8", "LANGUAGE": "fr"}, self.FRENCH),
            ({"LC_ALL": "fr_FR.UTF-8", "LANG": "C.UTF-8"}, self.FRENCH),
            ({"LC_MESSAGES": "fr_FR.UTF-8", "LANG": "C.UTF-8"}, self.FRENCH),
            ({"LANG": "fr_FR.UTF-8", "LANGUAGE": "en"}, self.ENGLISH),
            # A regional variant falls back to its language, installed or not.
            ({"LANG": "fr_CA.UTF-8"}, self.FRENCH),
            ({"LANG": "fr_BE"}, self.FRENCH),
            # A language without a catalog gets English, and so does C whatever LANGUAGE says.
            ({"LANG": "de_DE.UTF-8"}, self.ENGLISH),
            ({"LANG": "de_DE.UTF-8", "LANGUAGE": "de:fr"}, self.FRENCH),
            ({"LANG": "C", "LANGUAGE": "fr"}, self.ENGLISH),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                r = run(["p.bmp", "--grid", "2x3", "-j", "1", "-o", "out"], self.dir, **env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected + "\n", ""))

    def test_what_the_language_leaves_alone(self):
        # Option names, tile names, the manifest and the exit status are the same in both languages.
        gradient(self.path("p.bmp"), 40, 30)
        outputs = {}
        for language in ("C.UTF-8", "fr_FR.UTF-8"):
            r = run(["p.bmp", "--grid", "2x2", "--dry-run", "--json", "-o", "out"], self.dir, LANG=language)
            outputs[language] = (r.returncode, r.stdout)
        self.assertEqual(outputs["C.UTF-8"], outputs["fr_FR.UTF-8"])
        self.assertIn('"file": "p_03.bmp"', outputs["C.UTF-8"][1])


class EnglishMessages(FolderTestCase):
    """The main messages, in English; the French ones are asserted by every other test."""

    def test_main_messages(self):
        gradient(self.path("p.bmp"), 103, 77)
        os.mkdir(self.path("folder.png"))
        with open(self.path("broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(30))
        see_help = "Try “quadrillette-cli --help” for more information.\n"
        cases = [
            ([], 2, "quadrillette-cli: missing picture\n" + see_help),
            (["p.bmp"], 2, "quadrillette-cli: missing --grid or --tile-size\n" + see_help),
            (["p.bmp", "--grid", "1x1"], 2,
             "quadrillette-cli: --grid 1x1: A grid with a single hole? At least two tiles are needed.\n" + see_help),
            (["p.bmp", "--grid", "2x2", "-f", "tga"], 2,
             "quadrillette-cli: unknown format: tga (bmp, jpg, gif, png or webp)\n" + see_help),
            (["p.bmp", "--grid", "2x2", "--memory", "1"], 2,
             "quadrillette-cli: --memory expects a size from 64 MB to 1 TB, in MB or followed by G (for example 512 "
             "or 2G), not “1”\n" + see_help),
            (["p.bmp", "--grid", "100x100"], 1,
             "quadrillette-cli: Grid too fine (100 × 100) for a picture of 103 × 77 pixels: the tiles would be "
             "empty.\n"),
            (["p.bmp", "--tile-size", "200x10"], 1,
             "quadrillette-cli: Tiles of 200 × 10 larger than the picture of 103 × 77 pixels: no whole tile.\n"),
            (["missing.png", "--grid", "2x2"], 1,
             "quadrillette-cli: Cannot open the file missing.png: no file or folder of that name\n"),
            (["folder.png", "--grid", "2x2"], 1, "quadrillette-cli: Cannot open the file folder.png: is a folder\n"),
            (["p.bmp", "--grid", "2x2", "--lossless", "-f", "jpg"], 1,
             "quadrillette-cli: p.bmp is not a JPEG picture: --lossless only cuts JPEG pictures without decoding "
             "them.\n"),
        ]
        for args, status, error in cases:
            with self.subTest(args=args):
                r = run(args, self.dir, LANG="C.UTF-8")
                self.assertEqual((r.returncode, r.stderr), (status, error))
        r = run(["broken.png", "--grid", "2x2"], self.dir, LANG="C.UTF-8")
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(FRENCH.search(r.stderr), r.stderr)

    def test_help_and_usage(self):
        for language, french in (("C.UTF-8", False), ("fr_FR.UTF-8", True)):
            r = run(["--help"], self.dir, LANG=language)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(FRENCH.search(r.stdout) is not None, french, r.stdout)
            self.assertIn("--grid", r.stdout)


class HostileFilesInEnglish(unittest.TestCase):
    """The fuzz seeds of every format, whole, cut short and overwritten, cut in English: whatever
    the file's fault, no French word."""

    @staticmethod
    def damaged(data):
        """The file as it is, cut short at three places, and with runs of its bytes overwritten."""
        yield data
        for end in (12, 40, len(data) // 2, len(data) - 3):
            yield data[:end]
        for start in (6, 14, 30, len(data) // 3):
            yield data[:start] + b"\xff" * 9 + data[start + 9:]
            yield data[:start] + bytes(9) + data[start + 9:]

    def test_no_french_in_any_error(self):
        with tempfile.TemporaryDirectory() as folder:
            pictures = []
            for kind, extension in (("bmp", "bmp"), ("gif", "gif"), ("ico", "ico"), ("jpg", "jpg"), ("png", "png"),
                                    ("png_nocrc", "png"), ("tif", "tif")):
                source = os.path.join(CORPUS, kind)
                for name in sorted(os.listdir(source)):
                    with open(os.path.join(source, name), "rb") as f:
                        data = f.read()
                    for variant in self.damaged(data):
                        # Numbered, so that no name reads as a word.
                        picture = os.path.join(folder, f"{len(pictures)}.{extension}")
                        with open(picture, "wb") as f:
                            f.write(variant)
                        pictures.append(picture)
            errors = set()
            for start in range(0, len(pictures), 100):
                r = run([*pictures[start:start + 100], "--grid", "2x2", "--memory", "64", "-o",
                         os.path.join(folder, "out")], folder, LANG="C.UTF-8")
                self.assertIn(r.returncode, (0, 1), r.stderr)
                for line in (r.stdout + r.stderr).splitlines():
                    self.assertIsNone(FRENCH.search(line.replace(folder, "")), line)
                # The reasons, without the file names, to count how many kinds of fault were met.
                errors.update(line.rsplit(": ", 1)[-1] for line in r.stderr.splitlines())
            self.assertGreater(len(errors), 40, sorted(errors))


class Catalog(unittest.TestCase):
    """Every text the sources mark has its French entry, neither missing nor fuzzy, and the
    catalog keeps no entry the sources no longer use."""

    KEYWORDS = ["--keyword=N_", "--keyword=NP_:1,2", "--keyword=Translate", "--keyword=TranslatePlural:1,2"]
    FOLDERS = ["platform", "bmp", "jpeg", "icons", "png", "gif", "webp", "tiff", "formats", "tiles", "pdf", "cli", "app"]

    def test_french_catalog_is_complete(self):
        sources = sorted(os.path.relpath(os.path.join(d, f), ROOT)
                         for folder in self.FOLDERS for d, _, files in os.walk(os.path.join(ROOT, folder))
                         for f in files if f.endswith((".cpp", ".h")))
        sources += ["data/quadrillette.desktop", "data/fr.quadrillette.quadrillette.metainfo.xml"]
        with tempfile.TemporaryDirectory() as folder:
            template, merged = os.path.join(folder, "quadrillette.pot"), os.path.join(folder, "fr.po")
            subprocess.run(["xgettext", "--from-code=UTF-8", "--add-comments", *self.KEYWORDS, "-o", template, *sources],
                           cwd=ROOT, check=True, capture_output=True)
            subprocess.run(["msgmerge", "--quiet", "--no-fuzzy-matching", "-o", merged, "po/fr.po", template],
                           cwd=ROOT, check=True)
            for check, what in ((["--untranslated"], "without French"), (["--only-fuzzy"], "fuzzy"),
                                (["--only-obsolete"], "no longer in the sources")):
                r = subprocess.run(["msgattrib", *check, "--no-wrap", merged], capture_output=True, text=True, check=True)
                self.assertEqual(r.stdout, "", f"entries {what}:\n{r.stdout}")
            subprocess.run(["msgfmt", "--check", "-o", os.devnull, merged], check=True)

    def test_no_french_left_in_the_sources(self):
        # The sources speak English: a French literal is a text that skips the catalog. Language
        # names are written in their own language.
        literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
        allowed = {"Français"}
        found = []
        for folder in self.FOLDERS:
            for d, _, files in os.walk(os.path.join(ROOT, folder)):
                for f in files:
                    if not f.endswith((".cpp", ".h")):
                        continue
                    with open(os.path.join(d, f), encoding="utf-8") as source:
                        for number, line in enumerate(source, 1):
                            code = line.split("//")[0] if not line.lstrip().startswith("//") else ""
                            for text in literal.findall(code):
                                if text not in allowed and re.search(r"[àâçéèêëîïôûùüœ«»]", text):
                                    found.append(f"{os.path.relpath(d, ROOT)}/{f}:{number}: {text}")
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
