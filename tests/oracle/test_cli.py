"""The command-line cutter as a user meets it: tiles, names, messages and exit codes, the
progress line on a terminal, and the completion and metadata that come with it."""
import fcntl
import json
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

from PIL import Image

CLI = os.environ["QUADRILLETTE_CLI"]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def run(*args, cwd=None):
    return subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


def files(folder):
    return sorted(os.listdir(folder))


def content(path):
    with open(path, "rb") as f:
        return f.read()


def picture_with_places(width, height):
    """Each pixel tells where it lies, so any misplaced tile shows."""
    im = Image.new("RGB", (width, height))
    im.putdata([(x % 256, y % 256, (x // 256) * 16 + y // 256) for y in range(height) for x in range(width)])
    return im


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
        cases = [("bmp", ".bmp", "BMP"), ("jpg", ".jpg", "JPEG"), ("gif", ".gif", "GIF"), ("png", ".png", "PNG"),
                 ("webp", ".webp", "WEBP")]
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

    def test_usage_errors_exit_2_with_one_message_and_write_nothing(self):
        p = self.picture
        cases = [
            ((p, "--grid", "1x1"), "--grid 1x1 : Une quadrillette à un seul trou ? Il faut au moins deux tuiles."),
            ((p, p, p, "-g1x1"), "-g 1x1 : Une quadrillette à un seul trou ?"),
            ((p, "--grid", "0x2"), "--grid attend deux nombres de 1 à 100"),
            ((p, "--grid", "101x2"), "--grid attend deux nombres de 1 à 100"),
            ((p, "--grid=2"), "--grid attend deux nombres"),
            ((p,), "--grid ou --tile-size manquant"),
            ((p, "-g", "2x2", "--tile-size", "10x10"), "--grid et --tile-size s'excluent"),
            ((p, "--tile-size", "0x10"), "--tile-size attend deux nombres de 1 à 268435456"),
            ((p, "-g", "2x2", "--quality", "101"), "--quality attend un nombre de 0 à 100"),
            ((p, "-g", "2x2", "--compression", "10"), "--compression attend un nombre de 0 à 9"),
            ((p, "-g", "2x2", "--digits", "0"), "--digits attend un nombre de 1 à 9"),
            ((p, "-g", "2x2", "--digits=deux"), "--digits attend un nombre"),
            ((p, "-g", "2x2", "--format", "tiff"), "format inconnu : tiff (bmp, jpg, gif, png ou webp)"),
            ((p, "-g", "2x2", "-f", "JPG"), "format inconnu : JPG (bmp, jpg, gif, png ou webp)"),
            ((p, "-g", "2x2", "--numbering", "yx"), "numérotation inconnue : yx (linear ou xy)"),
            ((p, "-g", "2x2", "-n", "zigzag"), "numérotation inconnue : zigzag"),
            ((p, "-g", "2x2", "--jobs", "0"), "--jobs attend un nombre de 1 à 256"),
            ((p, "-g", "2x2", "-j", "257"), "-j attend un nombre de 1 à 256"),
            ((p, "-g", "2x2", "--jobs=-1"), "--jobs attend un nombre de 1 à 256"),
            ((p, "-g", "2x2", "--prefix"), "valeur manquante après --prefix"),
            ((p, "-g"), "valeur manquante après -g"),
            ((p, "-g", "2x2", "--prefix", ""), "--prefix : Pas d'image à mouliner..."),
            ((p, p, "-g", "2x2", "-p", "x/y"), "--prefix : Le préfixe ne peut pas contenir « / »"),
            ((p, "-g", "2x2", "--prefix", "../x"), "--prefix : Le préfixe ne peut pas contenir « / »"),
            ((p, "-g", "2x2", "--output-dir="), "--output-dir attend un dossier"),
            ((p, "-g", "2x2", "--quiet=yes"), "--quiet ne prend pas de valeur"),
            ((p, "-g", "2x2", "--keep-metadata=oui"), "--keep-metadata ne prend pas de valeur"),
            ((p, "-g", "2x2", "--bogus"), "option inconnue : --bogus"),
            ((p, "-g", "2x2", "-x"), "option inconnue : -x"),
            (("-g", "2x2"), "image manquante"),
            ((p, "-g", "2x2", "--overlap", "100%"), "--overlap attend un chevauchement"),
            ((p, "-g", "2x2", "--overlap", "-99x"), "--overlap attend un chevauchement"),
            ((p, "-g", "2x2", "--overlap=dix"), "--overlap attend un chevauchement"),
            ((p, "--tile-size", "50x40", "--overlap", "10x40"), "--overlap : 40 pixels partagés par des tuiles de 40"),
            ((p, "-g", "2x2", "--json"), "--json ne vaut qu'avec --dry-run"),
            ((p, "-g", "2x2", "--lossless"), "--lossless ne découpe qu'en tuiles JPEG : ajoutez -f jpg"),
            ((p, "-g", "2x2", "--lossless", "-f", "jpg", "--quality", "90"), "--lossless garde la qualité de l'image"),
            ((p, "-g", "2x2", "--keep-metadata", "--lossless", "-f", "jpg"),
             "--lossless ne copie aucun marqueur de l'image dans les tuiles : --keep-metadata n'a pas de sens"),
            ((p, "-g", "2x2", "--dry-run", "--manifest", "m.json"), "--dry-run n'écrit rien, pas même --manifest"),
            ((p, "-g", "2x2", "--manifest="), "--manifest attend un nom de fichier"),
            ((p, "-g", "2x2", "--manifest", p), "--manifest %s : c'est l'image %s." % (p, p)),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                messages = [line for line in r.stderr.splitlines() if line.startswith("quadrillette-cli :")]
                self.assertEqual(len(messages), 1, r.stderr)
                self.assertIn(text, messages[0])
                # One line says what is wrong, the next where to read more; no usage hides it.
                self.assertEqual(r.stderr.splitlines()[1:], ["Essayez « quadrillette-cli --help » pour en savoir plus."])
                self.assertEqual(r.stdout, "")
                self.assertEqual(files(self.dir), ["photo.bmp"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "..", "x_00.bmp")))

    def test_failures_with_a_picture_exit_1_with_the_programs_messages(self):
        wide = os.path.join(self.dir, "wide.bmp")
        Image.new("RGB", (1001, 2)).save(wide)
        archive = os.path.join(self.dir, "x.tar.gz")
        with open(archive, "wb") as f:
            f.write(b"\x1f\x8b")
        cases = [
            ((os.path.join(self.dir, "none.bmp"), "--grid", "2x2"), "Impossible d'ouvrir le fichier"),
            ((archive, "--grid", "2x2"), "Extension de fichier graphique inconnue (.gz)"),
            ((wide, "--grid", "2x3"), "Grille trop fine (2 × 3) pour une image de 1001 × 2 pixels"),
            ((self.picture, "--tile-size", "303x10"), "Tuiles de 303 × 10 plus grandes que l'image de 302 × 201"),
            ((wide, "--tile-size", "1x1"), "Tuiles de 1 × 1 trop petites pour l'image de 1001 × 2 pixels : "
                                           "plus de 1000 colonnes ou rangées."),
            ((self.picture, "-g", "3x2", "--overlap", "400x0"), "Chevauchement de 400 × 0 pixels pour des tuiles "
                                                                 "de 367 × 100"),
            ((self.picture, "-g", "3x2", "--manifest", os.path.join(self.dir, "photo_04.bmp")),
             "Impossible de créer le fichier %s : c'est une tuile à écrire" % os.path.join(self.dir, "photo_04.bmp")),
            ((self.picture, "-g", "3x2", "--overlap", "-151"), "Des écarts de 151 × 151 pixels entre 3 × 2 tuiles "
                                                                "ne laissent aucun pixel"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(text, r.stderr)
        self.assertEqual(files(self.dir), ["photo.bmp", "wide.bmp", "x.tar.gz"])

    def test_overlaps_and_gaps_cut_equal_tiles_at_their_places(self):
        """A 3 × 2 cut of 640 × 481 with neighbours sharing 10 pixels, 10 pixels apart, or sharing 5 %
        of the tile: each tile against Pillow's crop of its rectangle."""
        picture = os.path.join(self.dir, "grand.png")
        source = picture_with_places(640, 481)
        source.save(picture)
        cases = [("10", (220, 245), (210, 235), "1 rangée de pixels laissée de côté"),
                 ("-10", (206, 235), (216, 245), "2 colonnes et 1 rangée de pixels laissées de côté"),
                 ("5%", (220, 246), (209, 234), "2 colonnes et 1 rangée de pixels laissées de côté"),
                 ("10x-10", (220, 235), (210, 245), "1 rangée de pixels laissée de côté")]
        for overlap, size, step, left_out in cases:
            with self.subTest(overlap=overlap):
                out = os.path.join(self.dir, "o" + overlap)
                r = run(picture, "-g", "3x2", "--overlap", overlap, "-f", "png", "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("6 tuiles de %d × %d" % size, r.stdout)
                self.assertIn(left_out, r.stdout)
                listed = run(picture, "-g", "3x2", "--overlap=" + overlap, "-f", "png", "-o", out, "--dry-run").stdout
                for i in range(6):
                    box = ((i % 3) * step[0], (i // 3) * step[1], (i % 3) * step[0] + size[0],
                           (i // 3) * step[1] + size[1])
                    self.assertIn("grand_%02d.png\t%d,%d %d×%d" % (i, box[0], box[1], *size), listed)
                    with Image.open(os.path.join(out, "grand_%02d.png" % i)) as tile:
                        self.assertEqual(tile.convert("RGB").tobytes(), source.crop(box).tobytes(), i)

    def test_tiles_of_one_colour_are_skipped_and_the_others_keep_their_numbers(self):
        picture = os.path.join(self.dir, "ciel.png")
        im = Image.new("RGB", (90, 40), (30, 60, 200))
        im.putpixel((35, 5), (30, 60, 201))   # tile 1
        im.putpixel((89, 39), (0, 0, 0))      # tile 5, its last pixel
        im.save(picture)
        out = os.path.join(self.dir, "t")
        listed = run(picture, "-g", "3x2", "--skip-uniform", "-o", out, "--dry-run")
        self.assertEqual([line.endswith("\tsautée") for line in listed.stdout.splitlines()[:6]],
                         [True, False, True, True, True, False])
        self.assertTrue(listed.stdout.splitlines()[6].startswith("2 tuiles de 30 × 20 à écrire"), listed.stdout)
        r = run(picture, "-g", "3x2", "--skip-uniform", "-f", "png", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files(out), ["ciel_01.png", "ciel_05.png"])
        self.assertIn("2 tuiles de 30 × 20 écrites dans %s/ (" % out, r.stdout)
        self.assertIn("; 4 tuiles d'une seule couleur sautées", r.stdout)
        with Image.open(os.path.join(out, "ciel_05.png")) as tile:
            self.assertEqual(tile.convert("RGB").tobytes(), im.crop((60, 20, 90, 40)).tobytes())

    def test_the_manifest_gives_each_tiles_file_and_rectangle_for_every_picture_of_the_run(self):
        second = os.path.join(self.dir, "plan.png")
        plan = Image.new("RGB", (120, 90), (255, 255, 255))
        plan.paste(picture_with_places(50, 40), (10, 5))
        plan.save(second)
        sources = {self.picture: self.source, second: plan}
        manifest = os.path.join(self.dir, "m.json")
        args = (self.picture, second, "-g", "4x3", "--overlap", "6x-4", "--skip-uniform", "-f", "png",
                "-o", os.path.join(self.dir, "t"))
        r = run(*args, "--manifest", manifest)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(manifest, encoding="utf-8") as f:
            document = json.load(f)
        listed = json.loads(run(*args, "--dry-run", "--json").stdout)
        self.assertEqual(listed, document)
        self.assertEqual([p["picture"] for p in document["pictures"]], [self.picture, second])
        written = set()
        for entry in document["pictures"]:
            source = sources[entry["picture"]]
            self.assertEqual((entry["width"], entry["height"]), source.size)
            grid = entry["grid"]
            self.assertEqual((grid["columns"], grid["rows"], grid["overlap_x"], grid["overlap_y"]), (4, 3, 6, -4))
            tiles = entry["tiles"]
            self.assertEqual([(t["column"], t["row"]) for t in tiles], [(i % 4, i // 4) for i in range(12)])
            last = tiles[-1]
            self.assertEqual((entry["left_out"]["columns"], entry["left_out"]["rows"]),
                             (source.width - last["x"] - last["width"], source.height - last["y"] - last["height"]))
            for t in tiles:
                path = os.path.join(entry["folder"], t["file"])
                box = (t["x"], t["y"], t["x"] + t["width"], t["y"] + t["height"])
                if t.get("skipped"):
                    self.assertFalse(os.path.exists(path), t)
                    self.assertEqual(len(set(source.crop(box).getdata())), 1, t)
                    continue
                written.add(t["file"])
                with Image.open(path) as tile:
                    self.assertEqual(tile.convert("RGB").tobytes(), source.crop(box).tobytes(), t)
        self.assertTrue(any(t.get("skipped") for t in document["pictures"][1]["tiles"]))
        self.assertEqual(sorted(written), files(os.path.join(self.dir, "t")))

        # After a failure no manifest is written, and the one before stays as it was.
        before = content(manifest)
        r = run(self.picture, os.path.join(self.dir, "absente.png"), "-g", "2x2", "--manifest", manifest)
        self.assertEqual(r.returncode, 1)
        self.assertIn("manifeste %s non écrit" % manifest, r.stderr)
        self.assertEqual(content(manifest), before)

    def test_options_take_equals_short_forms_bundles_and_a_double_dash(self):
        out = os.path.join(self.dir, "DIR")
        r = run("--grid=2x2", "-f", "png", "-p", "s", "-n", "xy", "-o", out, "-j", "1", self.picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files(out), ["s_00_00.png", "s_00_01.png", "s_01_00.png", "s_01_01.png"])
        with Image.open(os.path.join(out, "s_01_01.png")) as tile:
            self.assertEqual(tile.convert("RGB").tobytes(), self.source.crop((151, 100, 302, 200)).tobytes())

        dashed = os.path.join(self.dir, "-vue.bmp")
        self.source.save(dashed)
        r = run("-qg3x1", "--format=jpg", "--quality=90", "--numbering=linear", "--prefix=d", "--", "-vue.bmp",
                cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "d_02.jpg")))
        self.assertEqual(run("-g", "3x1", "-vue.bmp", cwd=self.dir).returncode, 2)

    def test_a_missing_output_folder_is_made_with_its_parents_but_not_by_a_dry_run(self):
        out = os.path.join(self.dir, "tuiles", "a", "b")
        r = run(self.picture, "--grid", "2x1", "--dry-run", "--output-dir", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "tuiles")))
        r = run("photo.bmp", "--grid", "2x1", "--output-dir", "tuiles/a/b", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files(out), ["photo_00.bmp", "photo_01.bmp"])
        r = run(os.path.join(self.dir, "absente.bmp"), "--grid", "2x1", "--output-dir", os.path.join(self.dir, "rien"))
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "rien")))
        blocked = os.path.join(self.dir, "fichier")
        open(blocked, "w").close()
        r = run(self.picture, "--grid", "2x1", "--output-dir", os.path.join(blocked, "sous"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("Impossible de créer le dossier " + os.path.join(blocked, "sous") + "/", r.stderr)

    def test_a_batch_whose_pictures_would_share_tile_names_is_refused_before_writing(self):
        for folder in ("a", "b"):
            os.mkdir(os.path.join(self.dir, folder))
            self.source.save(os.path.join(self.dir, folder, "vue.bmp"))
        second = os.path.join(self.dir, "autre.bmp")
        self.source.save(second)
        a, b = os.path.join(self.dir, "a", "vue.bmp"), os.path.join(self.dir, "b", "vue.bmp")
        out = os.path.join(self.dir, "out")
        cases = [
            ((self.picture, second, a, "-g", "2x1", "--prefix", "same"), (self.picture, second)),
            ((a, b, "-g", "2x1", "-o", out), (a, b)),
            ((a, "b/../a/vue.bmp", "-g", "2x1"), (a, "b/../a/vue.bmp")),
            ((self.picture, self.picture, "--tile-size", "10x10", "--dry-run"), (self.picture, self.picture)),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                r = run(*args, cwd=self.dir)
                self.assertEqual(r.returncode, 2, r.stderr)
                message = r.stderr.splitlines()[0]
                self.assertIn(named[0] + " et " + named[1] + " écriraient les mêmes tuiles", message)
                self.assertEqual(r.stdout, "")
                self.assertEqual(files(self.dir), ["a", "autre.bmp", "b", "photo.bmp"])
                self.assertEqual(files(os.path.join(self.dir, "a")), ["vue.bmp"])
        r = run(a, b, "-g", "2x1", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_tile_named_like_another_picture_of_the_batch_is_refused(self):
        victim = os.path.join(self.dir, "photo_01.bmp")
        self.source.save(victim)
        before = open(victim, "rb").read()
        r = run(self.picture, victim, "--grid", "2x1", "-q")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Impossible de créer le fichier " + victim + " : c'est une autre image à découper", r.stderr)
        self.assertEqual(open(victim, "rb").read(), before)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "photo_01_01.bmp")))

    def test_tile_size_cuts_whole_tiles_of_that_size_and_says_what_is_left_out(self):
        big = os.path.join(self.dir, "carte.png")
        source = picture_with_places(640, 481)
        source.save(big)
        out = os.path.join(self.dir, "t")
        r = run(big, "--tile-size", "100x100", "-o", out, "-j", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "24 tuiles de 100 × 100 écrites dans " + out + "/ (2 à la fois) ; "
                                   "40 colonnes et 81 rangées de pixels laissées de côté\n")
        self.assertEqual(files(out), ["carte_%02d.bmp" % i for i in range(24)])
        for i in (0, 5, 6, 23):
            with Image.open(os.path.join(out, "carte_%02d.bmp" % i)) as tile:
                c, row = i % 6, i // 6
                self.assertEqual(tile.size, (100, 100))
                box = (c * 100, row * 100, c * 100 + 100, row * 100 + 100)
                self.assertEqual(tile.convert("RGB").tobytes(), source.crop(box).tobytes(), i)

        r = run(big, "--tile-size=320x481", "--dry-run", "-j", "1")
        self.assertEqual(r.stdout.splitlines(), [
            os.path.join(self.dir, "carte_00.bmp") + "\t0,0 320×481",
            os.path.join(self.dir, "carte_01.bmp") + "\t320,0 320×481",
            "2 tuiles de 320 × 481 à écrire dans " + self.dir + "/ (1 à la fois)"])
        r = run(big, "--tile-size", "640x100", "--dry-run", "-q")
        self.assertEqual(r.stdout.splitlines()[-1], os.path.join(self.dir, "carte_03.bmp") + "\t0,300 640×100")

    def test_a_grid_that_does_not_divide_the_picture_cuts_just_its_tiles(self):
        # 302 x 201 in 40 x 20 gives tiles of 7 x 10; as many of those as fit would be 43 x 20.
        for jobs in ("1", "3"):
            out = os.path.join(self.dir, "j" + jobs)
            r = run(self.picture, "--grid", "40x20", "-o", out, "-j", jobs)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith("800 tuiles de 7 × 10 écrites"), r.stdout)
            self.assertEqual(files(out), sorted("photo_%02d.bmp" % i for i in range(800)))
            with Image.open(os.path.join(out, "photo_799.bmp")) as tile:
                self.assertEqual(tile.convert("RGB").tobytes(), self.source.crop((273, 190, 280, 200)).tobytes())

    def test_the_closing_line_and_the_dry_run_tell_the_jobs_asked_for(self):
        for jobs in ("1", "3"):
            for extra in ((), ("--dry-run",)):
                with self.subTest(jobs=jobs, extra=extra):
                    out = tempfile.mkdtemp(dir=self.dir)
                    r = run(self.picture, "--grid", "3x2", "--jobs", jobs, "-o", out, *extra)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(" (%s à la fois) ; " % jobs, r.stdout.splitlines()[-1])

    def test_png_compression_changes_the_bytes_not_the_pixels(self):
        def tiles(*args):
            out = tempfile.mkdtemp(dir=self.dir)
            r = run(self.picture, "--grid", "2x1", "-f", "png", "-o", out, "-q", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [os.path.join(out, name) for name in files(out)]

        default, strongest, fastest, stored = tiles(), tiles("--compression", "9"), tiles("--compression=1"), tiles(
            "--compression", "0")
        self.assertEqual([content(p) for p in default], [content(p) for p in strongest])
        for other in (fastest, stored):
            for mine, theirs in zip(default, other):
                self.assertNotEqual(content(mine), content(theirs))
                with Image.open(mine) as a, Image.open(theirs) as b:
                    self.assertEqual(a.convert("RGB").tobytes(), b.convert("RGB").tobytes())
        self.assertGreater(os.path.getsize(stored[0]), os.path.getsize(fastest[0]))

    def test_digits_set_the_least_width_of_the_numbers(self):
        b = os.path.join(self.dir, "b.bmp")
        self.source.save(b)

        def names(*args):
            r = run(b, "--dry-run", "-q", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [os.path.basename(line.split("\t")[0]) for line in r.stdout.splitlines()]

        three = names("-g", "11x10", "--digits", "3")
        self.assertEqual(three, ["b_%03d.bmp" % i for i in range(110)])
        self.assertEqual(names("-g", "11x10", "--digits=auto"), three)
        self.assertEqual(names("-g", "11x10")[:11], ["b_%02d.bmp" % i for i in range(10)] + ["b_10.bmp"])
        self.assertEqual(names("-g", "3x2", "--digits", "auto", "-n", "xy")[-1], "b_2_1.bmp")
        self.assertEqual(names("-g", "3x2", "--digits", "4", "-n", "xy")[-1], "b_0002_0001.bmp")

    def test_dot_prefixes_name_files_inside_the_folder(self):
        for prefix in (".", ".."):
            with self.subTest(prefix=prefix):
                out = tempfile.mkdtemp(dir=self.dir)
                r = run(self.picture, "-g", "2x1", "-p", prefix, "-o", out, "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(files(out), [prefix + "_00.bmp", prefix + "_01.bmp"])

    def test_dry_run_lists_tiles_and_writes_nothing(self):
        r = run(self.picture, "--grid", "3x2", "--dry-run", "-j", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 7)
        self.assertEqual(lines[4], os.path.join(self.dir, "photo_04.bmp") + "\t100,100 100×100")
        self.assertEqual(lines[6], "6 tuiles de 100 × 100 à écrire dans " + self.dir + "/ (1 à la fois) ; "
                                   "2 colonnes et 1 rangée de pixels laissées de côté")
        self.assertEqual(os.listdir(self.dir), ["photo.bmp"])

    def test_several_pictures_are_cut_alike_and_the_status_tells_any_failure(self):
        second = os.path.join(self.dir, "autre.bmp")
        self.source.save(second)
        r = run(self.picture, second, "--grid", "2x1", "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "autre_01.bmp")))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "photo_01.bmp")))
        missing = os.path.join(self.dir, "absente.bmp")
        out = os.path.join(self.dir, "lot")
        r = run(missing, second, "--grid", "2x1", "--format", "bmp", "--output-dir", out, "--quiet")
        self.assertEqual(r.returncode, 1)
        self.assertIn(missing + " : Impossible d'ouvrir le fichier", r.stderr)
        self.assertEqual(files(out), ["autre_00.bmp", "autre_01.bmp"])

    def run_on_terminal(self, args, columns, narrower=None):
        """Runs with standard error on a terminal of that many columns, made narrower (and told so)
        once the progress line has been drawn a few times; answers the terminal's bytes."""
        master, slave = pty.openpty()
        size = lambda c: fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, c, 0, 0))
        size(columns)
        env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
        proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, env=env)
        os.close(slave)
        shown = b""
        told_at = None
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            if narrower and told_at is None and shown.count(b"\r") >= 3:
                size(narrower)
                proc.send_signal(signal.SIGWINCH)
                told_at = len(shown)
        os.close(master)
        stdout = proc.stdout.read()
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=120), 0)
        return shown.decode(), stdout.decode(), told_at

    def test_the_progress_line_fits_the_terminal_and_follows_its_resizing(self):
        big = os.path.join(self.dir, "grand_nom_de_photo_de_vacances.png")
        picture_with_places(600, 600).save(big)
        args = [big, "--grid", "100x30", "-f", "png", "-j", "1", "-o", os.path.join(self.dir, "t")]
        shown, stdout, told_at = self.run_on_terminal(args, 40, narrower=24)
        self.assertTrue(stdout.startswith("3000 tuiles de 6 × 20 écrites"), stdout)
        self.assertNotIn("\n", shown)
        lines = [line.replace("\x1b[K", "") for line in shown.split("\r")]
        drawn = [line for line in lines if line]
        self.assertGreater(len(drawn), 100)
        self.assertTrue(all(len(line) <= 39 for line in drawn), max(drawn, key=len))
        self.assertIn("[", drawn[0])
        self.assertEqual(drawn[1], "[...............] 2/3000 ...nces_01.png")
        self.assertIsNotNone(told_at)
        # Told of the narrower terminal, the line is drawn again at once, before the next tile.
        first_narrow = next(i for i, line in enumerate(drawn) if len(line) <= 23)
        count = lambda line: line.split("] ")[1].split(" ")[0]
        self.assertEqual(count(drawn[first_narrow]), count(drawn[first_narrow - 1]), drawn[:first_narrow + 1])
        self.assertTrue(all(len(line) <= 23 for line in drawn[first_narrow:]), drawn[first_narrow:])
        self.assertRegex(drawn[-1], r"^\[#+\.*\] 2999/3000 \.\.\.\S+$")

    def complete(self, *words):
        """What bash completes for the last of words, with the completion as installed."""
        script = ("source /usr/share/bash-completion/bash_completion\n"
                  "source \"$DATA/quadrillette-cli.bash\"\n"
                  "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                  "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
                  "_quadrillette_cli; printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        r = subprocess.run(["bash", "-c", script, "bash", os.path.abspath(CLI), *words], capture_output=True, text=True,
                           cwd=self.dir, env={**os.environ, "DATA": DATA}, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return sorted(filter(None, r.stdout.splitlines()))

    def test_bash_completes_options_their_values_and_pictures(self):
        os.mkdir(os.path.join(self.dir, "dossier"))
        # The pictures offered are those the program reads, their extension in any case.
        for name in ("vue.JPG", "notes.txt", "carte.png", "scan.TiF", "ancienne.jfif", "run.json"):
            open(os.path.join(self.dir, name), "w").close()
        cases = [
            (("--fo",), ["--format"]),
            (("--t",), ["--tile-size"]),
            (("--no",), ["--no-auto-orient", "--no-map", "--no-marks"]),
            (("--poster", "L"), ["Legal", "Letter"]),
            (("--k",), ["--keep-metadata"]),
            (("-f", ""), ["bmp", "gif", "jpg", "png", "webp"]),
            (("--format", "p"), ["png"]),
            (("--numbering", ""), ["linear", "xy"]),
            (("--digits=",), ["1", "2", "3", "4", "5", "6", "7", "8", "9", "auto"]),
            (("--quality", ""), []),
            (("-o", ""), ["dossier"]),
            (("--manifest", ""), ["dossier", "run.json"]),
            (("-g", "3x2", ""), ["carte.png", "dossier", "photo.bmp", "scan.TiF", "vue.JPG"]),
            (("--", "-"), []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_the_metadata_and_the_desktop_entry_are_valid(self):
        metainfo = [name for name in os.listdir(DATA) if name.endswith(".metainfo.xml")]
        self.assertEqual(len(metainfo), 1)
        r = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", os.path.join(DATA, metainfo[0])],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("P:", r.stdout)
        r = subprocess.run(["desktop-file-validate", os.path.join(DATA, "quadrillette.desktop")],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_help_and_version(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("découpe une image", r.stdout)
        self.assertEqual(run("--version").returncode, 0)

    def test_the_completion_the_help_and_the_manual_name_the_same_options(self):
        offered = self.complete("-")
        with open(os.path.join(DATA, "quadrillette-cli.1"), encoding="utf-8") as f:
            manual = f.read().replace("\\-", "-")
        help_text = run("--help").stdout
        for option in offered:
            with self.subTest(option=option):
                self.assertRegex(help_text, r"(^|[\s,\[])%s\b" % re.escape(option))
                if option.startswith("--"):
                    self.assertIn(option, manual)
        self.assertLessEqual(set(re.findall(r"--[a-z][a-z-]*", help_text)), set(offered))

    def test_every_option_of_the_table_is_in_the_help_the_usage_and_the_completion(self):
        """An option declared in the parser's table needs no other edit to be shown and completed."""
        with open(os.path.join(DATA, "..", "cli", "Arguments.cpp"), encoding="utf-8") as f:
            source = f.read()
        table = re.search(r"std::vector<TOption> Table = \{(.*?)\n    \};", source, re.S).group(1)
        options = []
        for entry in table.split("{.Id = ")[1:]:
            short = re.search(r"\.Short = '(.)'", entry)
            options.append(("--" + re.search(r'\.Long = "([^"]+)"', entry).group(1), short and "-" + short.group(1),
                            "TShown::Hidden" in entry))
        self.assertGreater(len(options), 20)
        help_text = run("--help").stdout
        usage, body = help_text.split("\n\n", 1)
        offered = self.complete("-")
        named = lambda name, text: re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(name), text)
        for long, short, hidden in options:
            with self.subTest(option=long):
                if hidden:
                    self.assertFalse(named(long, help_text))
                    self.assertNotIn(long, offered)
                    continue
                self.assertTrue(named(long, body))
                self.assertTrue(named(long, usage) or short and named(short, usage), usage)
                self.assertIn(long, offered)
                if short:
                    self.assertIn(short + ", " + long, body)
                    self.assertIn(short, offered)
        self.assertEqual(sorted(offered), sorted(name for *names, hidden in options if not hidden
                                                 for name in names if name))


if __name__ == "__main__":
    unittest.main()
