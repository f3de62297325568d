"""Posters read back by poppler, an independent PDF reader: the pages' sizes by pdfinfo, the
embedded parts by pdfimages, the sheets rasterised by pdftoppm held against the source's regions
and glued back together into the picture."""
import json
import math
import os
import random
import re
import subprocess
import unittest

from PIL import Image, ImageChops, ImageStat

from oracle_support import CLI, FolderTestCase

# A 1200 × 800 picture on A4 sheets, 3 across and 2 down, with the default 5 mm margin and a
# 10 mm glue strip: landscape sheets hold the larger poster, 3 × 277 + 10 = 841 mm wide at most
# and 2 × 190 + 10 = 390 mm high, so the picture is 585 × 390 mm, 0.4875 mm a pixel.
WIDTH, HEIGHT = 1200, 800
SHEET = (297, 210)
MARGIN, GLUE = 5, 10
PRINTABLE = (SHEET[0] - 2 * MARGIN, SHEET[1] - 2 * MARGIN)
STEP = (PRINTABLE[0] - GLUE, PRINTABLE[1] - GLUE)
POSTER = (585, 390)
MM_PER_PIXEL = POSTER[0] / WIDTH
COLUMNS, ROWS = 3, 2
DPI = 100  # the sheets rasterised: 0.254 mm a pixel
PER_MM = DPI / 25.4


def squares(seed=1):
    """Squares of random colours: sharp edges that show any shift, flat insides that compress."""
    rng = random.Random(seed)
    im = Image.new("RGB", (WIDTH, HEIGHT))
    for y in range(0, HEIGHT, 40):
        for x in range(0, WIDTH, 40):
            im.paste(tuple(rng.randrange(256) for _ in range(3)), (x, y, x + 40, y + 40))
    return im


def mean_difference(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a.convert("RGB"), b.convert("RGB"))).mean) / 3


def kept(column, row):
    """The part of sheet (column, row) kept, in mm on the sheet: its whole printable part, cut
    where the poster ends."""
    right = MARGIN + min(PRINTABLE[0], POSTER[0] - column * STEP[0])
    bottom = MARGIN + min(PRINTABLE[1], POSTER[1] - row * STEP[1])
    return MARGIN, MARGIN, right, bottom


def pixels(column, row):
    """The picture's whole pixels covering sheet (column, row)."""
    left, top = column * STEP[0], row * STEP[1]
    right, bottom = min(left + PRINTABLE[0], POSTER[0]), min(top + PRINTABLE[1], POSTER[1])
    return (math.floor(left / MM_PER_PIXEL + 1e-6), math.floor(top / MM_PER_PIXEL + 1e-6),
            min(WIDTH, math.ceil(right / MM_PER_PIXEL - 1e-6)), min(HEIGHT, math.ceil(bottom / MM_PER_PIXEL - 1e-6)))


class PosterOracleTest(FolderTestCase):
    def cut(self, picture, *options, status=0):
        r = subprocess.run([CLI, picture, "--poster", "A4", "--pages", "3x2", "--glue", "10mm", *options],
                           capture_output=True, text=True, timeout=120, cwd=self.dir)
        self.assertEqual(r.returncode, status, r.stderr)
        return r

    def page_sizes(self, pdf):
        r = subprocess.run(["pdfinfo", "-f", "1", "-l", "1000", pdf], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        sizes = []
        for line in r.stdout.splitlines():
            if line.startswith("Page") and " size:" in line:
                w, _, h = line.split(":", 1)[1].split()[:3]
                sizes.append((round(float(w) * 25.4 / 72, 1), round(float(h) * 25.4 / 72, 1)))
        return sizes

    def rasterise(self, pdf, page):
        out = self.path("page")
        subprocess.run(["pdftoppm", "-r", str(DPI), "-f", str(page), "-l", str(page), "-singlefile", "-png", pdf, out],
                       check=True, timeout=60)
        with Image.open(out + ".png") as im:
            return im.convert("RGB")

    def embedded(self, pdf, page, raw):
        """The one picture embedded in a page, as pdfimages extracts it: the JPEG bytes as they
        are (raw), or the pixels."""
        prefix = self.path("img%d" % page)
        subprocess.run(["pdfimages", "-j" if raw else "-png", "-f", str(page), "-l", str(page), pdf, prefix],
                       check=True, timeout=60)
        names = sorted(n for n in os.listdir(self.dir) if n.startswith("img%d-" % page))
        self.assertEqual(len(names), 1, names)
        with Image.open(self.path(names[0])) as im:
            return im.convert("RGB")

    def check_sheets_show_their_regions(self, pdf, source):
        """Each sheet, rasterised, shows the source's region where the poster puts it: the best
        match within ±0.75 mm lies within 0.5 mm, and the pixels agree to resampling and JPEG noise."""
        sheets = {}
        for row in range(ROWS):
            for column in range(COLUMNS):
                page = 2 + row * COLUMNS + column
                sheet = self.rasterise(pdf, page)
                # pdftoppm rounds the page's size up to whole pixels.
                self.assertEqual(sheet.size, (math.ceil(SHEET[0] * PER_MM), math.ceil(SHEET[1] * PER_MM)))
                sheets[column, row] = sheet
                left, top, right, bottom = kept(column, row)
                # Inside the part kept by a millimetre, away from its edges.
                box = (math.ceil((left + 1) * PER_MM), math.ceil((top + 1) * PER_MM),
                       math.floor((right - 1) * PER_MM), math.floor((bottom - 1) * PER_MM))
                size = (box[2] - box[0], box[3] - box[1])

                def expected(dx, dy):
                    # The sheet's pixel (x, y) shows the poster at column × step + x − margin.
                    to_source = lambda v, origin: (origin + v / PER_MM - MARGIN) / MM_PER_PIXEL
                    return source.resize(size, Image.BILINEAR, box=(
                        to_source(box[0] + dx, column * STEP[0]), to_source(box[1] + dy, row * STEP[1]),
                        to_source(box[2] + dx, column * STEP[0]), to_source(box[3] + dy, row * STEP[1])))

                shown = sheet.crop(box)
                scores = {(dx, dy): mean_difference(shown, expected(dx, dy)) for dx in range(-3, 4) for dy in range(-3, 4)}
                (dx, dy), best = min(scores.items(), key=lambda item: item[1])
                with self.subTest(page=page):
                    self.assertLessEqual(max(abs(dx), abs(dy)) / PER_MM, 0.5, scores)
                    self.assertLess(best, 8)
                    self.assertLess(scores[0, 0], 10)
        return sheets

    def check_reassembled(self, sheets, source):
        """The sheets trimmed at their left and top marks and laid over their neighbours' glue
        strips, in order, give the poster."""
        canvas = Image.new("RGB", (round(POSTER[0] * PER_MM), round(POSTER[1] * PER_MM)), "black")
        for row in range(ROWS):
            for column in range(COLUMNS):
                left, top, right, bottom = kept(column, row)
                part = sheets[column, row].crop((round(left * PER_MM), round(top * PER_MM),
                                                 round(right * PER_MM), round(bottom * PER_MM)))
                canvas.paste(part, (round(column * STEP[0] * PER_MM), round(row * STEP[1] * PER_MM)))
        whole = source.resize(canvas.size, Image.BILINEAR)
        self.assertLess(mean_difference(canvas, whole), 8)
        # Region by region, so that one misplaced sheet cannot hide in the mean.
        for row in range(ROWS):
            for column in range(COLUMNS):
                box = (round(column * STEP[0] * PER_MM), round(row * STEP[1] * PER_MM),
                       min(canvas.width, round((column + 1) * STEP[0] * PER_MM)),
                       min(canvas.height, round((row + 1) * STEP[1] * PER_MM)))
                with self.subTest(column=column, row=row):
                    self.assertLess(mean_difference(canvas.crop(box), whole.crop(box)), 10)

    def test_a_jpeg_poster_holds_its_parts_as_cut_and_reassembles(self):
        squares().save(self.path("photo.jpg"), quality=95)
        with Image.open(self.path("photo.jpg")) as im:
            source = im.convert("RGB")
        self.cut("photo.jpg", "--manifest", "poster.json")
        pdf = self.path("photo_poster.pdf")
        self.assertEqual(self.page_sizes(pdf), [SHEET] * 7)
        listing = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
        encodings = [line.split()[8] for line in listing.splitlines()[2:]]
        self.assertEqual(encodings, ["jpeg"] * 7)
        # Each part is the picture's blocks around the sheet's pixels (16 × 16 for 4:2:0), decoded
        # as the picture decodes but for the colour smoothing across the cut.
        for row in range(ROWS):
            for column in range(COLUMNS):
                page = 2 + row * COLUMNS + column
                l, t, r, b = pixels(column, row)
                block = (l // 16 * 16, t // 16 * 16, min(WIDTH, -(-r // 16) * 16), min(HEIGHT, -(-b // 16) * 16))
                part = self.embedded(pdf, page, raw=True)
                with self.subTest(page=page):
                    self.assertEqual(part.size, (block[2] - block[0], block[3] - block[1]))
                    self.assertLess(mean_difference(part, source.crop(block)), 1.5)
        with open(self.path("poster.json"), encoding="utf-8") as f:
            poster = json.load(f)["posters"][0]
        self.assertEqual((poster["orientation"], poster["columns"], poster["rows"]), ("landscape", 3, 2))
        self.assertEqual([s["label"] for s in poster["sheets"]], ["A1", "B1", "C1", "A2", "B2", "C2"])
        for s in poster["sheets"]:
            l, t, r, b = pixels(s["column"], s["row"])
            self.assertEqual((s["x"], s["y"], s["width"], s["height"]), (l, t, r - l, b - t))
            self.assertAlmostEqual(s["left_mm"], MARGIN + l * MM_PER_PIXEL - s["column"] * STEP[0], delta=0.051)
            self.assertAlmostEqual(s["top_mm"], MARGIN + t * MM_PER_PIXEL - s["row"] * STEP[1], delta=0.051)
        self.check_reassembled(self.check_sheets_show_their_regions(pdf, source), source)

    def test_a_png_poster_holds_its_exact_pixels(self):
        source = squares(seed=2)
        # A gradient across the squares, so that a part taken one pixel off shows.
        source = Image.blend(source, Image.linear_gradient("L").resize(source.size).convert("RGB"), 0.3)
        source.save(self.path("plan.png"))
        self.cut("plan.png", "--no-map")
        pdf = self.path("plan_poster.pdf")
        self.assertEqual(self.page_sizes(pdf), [SHEET] * 6)
        for row in range(ROWS):
            for column in range(COLUMNS):
                page = 1 + row * COLUMNS + column
                with self.subTest(page=page):
                    part = self.embedded(pdf, page, raw=False)
                    self.assertIsNone(ImageChops.difference(part, source.crop(pixels(column, row))).getbbox())

    def test_a_picture_too_large_for_memory_is_drawn_from_its_rows(self):
        """Past what --memory holds whole, a picture is read from the top down and its rows wait
        on disk: the same PDF as the picture held whole, a JPEG's parts decoded (not its blocks),
        and a refusal when even one sheet's part does not fit."""
        big = Image.blend(squares(seed=4).resize((4500, 4000), Image.NEAREST),
                          Image.linear_gradient("L").resize((4500, 4000)).convert("RGB"), 0.3)
        big.save(self.path("big.png"), compress_level=1)

        def without_date(name):
            with open(self.path(name), "rb") as f:
                return re.sub(rb"/CreationDate \(D:\d+Z?\)", b"", f.read())

        self.cut("big.png", "-o", "whole")
        self.cut("big.png", "-o", "rows", "--memory", "64M")
        self.assertEqual(without_date("whole/big_poster.pdf"), without_date("rows/big_poster.pdf"))

        big.save(self.path("big.jpg"), quality=90)
        self.cut("big.jpg", "-o", "decoded", "--memory", "64M", "--no-map")
        listing = subprocess.run(["pdfimages", "-list", self.path("decoded/big_poster.pdf")],
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual([line.split()[8] for line in listing.splitlines()[2:]], ["image"] * 6)

        before = sorted(os.listdir(self.dir))
        r = subprocess.run([CLI, "big.png", "--poster", "A4", "--pages", "1x1", "--memory", "64M"],
                           capture_output=True, text=True, timeout=60, cwd=self.dir)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"^quadrillette-cli : Mémoire insuffisante pour découper big.png : il faudrait "
                                   r"1[0-9]{2}[,0-9]* Mo \(au plus 64 Mo ; voir --memory\)")
        r = subprocess.run([CLI, "big.png", "--poster", "A4", "--pages", "3x2", "--memory", "64M"],
                           capture_output=True, text=True, timeout=60, cwd=self.dir,
                           env=dict(os.environ, TMPDIR=self.path("nowhere")))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stderr.startswith("quadrillette-cli : Impossible de garder les lignes de l'image dans un "
                                            "fichier temporaire de " + self.path("nowhere") + " : "), r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_cmyk_and_turned_photos_are_drawn_decoded(self):
        """A CMYK JPEG (stored inverted, as Adobe and Pillow write it) and a photo to be turned
        upright are drawn from their decoded pixels: the sheets show the picture's colours, upright."""
        source = squares(seed=3)
        source.convert("CMYK").save(self.path("cmyk.jpg"), quality=95)
        turned = Image.Exif()
        turned[0x0112] = 6  # shown turned a quarter clockwise
        source.transpose(Image.ROTATE_90).save(self.path("turned.jpg"), quality=95, exif=turned.tobytes())
        for name in ("cmyk", "turned"):
            with self.subTest(picture=name):
                r = self.cut(name + ".jpg", "--no-map", "--dry-run", "--json")
                poster = json.loads(r.stdout)["posters"][0]
                self.assertEqual((poster["width"], poster["height"]), (WIDTH, HEIGHT))
                self.cut(name + ".jpg", "--no-map")
                pdf = self.path(name + "_poster.pdf")
                listing = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
                self.assertEqual({line.split()[8] for line in listing.splitlines()[2:]}, {"image"})
                sheet = self.rasterise(pdf, 1)
                left, top, right, bottom = kept(0, 0)
                box = (math.ceil((left + 1) * PER_MM), math.ceil((top + 1) * PER_MM),
                       math.floor((right - 1) * PER_MM), math.floor((bottom - 1) * PER_MM))
                expected = source.resize((box[2] - box[0], box[3] - box[1]), Image.BILINEAR, box=(
                    (box[0] / PER_MM - MARGIN) / MM_PER_PIXEL, (box[1] / PER_MM - MARGIN) / MM_PER_PIXEL,
                    (box[2] / PER_MM - MARGIN) / MM_PER_PIXEL, (box[3] / PER_MM - MARGIN) / MM_PER_PIXEL))
                self.assertLess(mean_difference(sheet.crop(box), expected), 10)

    def test_marks_and_map_are_left_out_when_asked(self):
        squares().save(self.path("photo.png"))
        self.cut("photo.png", "--no-map", "-o", "marked")
        self.cut("photo.png", "--no-map", "--no-marks", "-o", "clean")
        for folder, pages, ink in (("marked", 6, True), ("clean", 6, False)):
            pdf = os.path.join(self.dir, folder, "photo_poster.pdf")
            self.assertEqual(len(self.page_sizes(pdf)), pages)
            # The margins around the part kept: marks, hatches and labels, or nothing at all.
            sheet = self.rasterise(pdf, 1)
            left, top, right, bottom = kept(0, 0)
            inner = (math.floor(left * PER_MM) - 1, math.floor(top * PER_MM) - 1,
                     math.ceil(right * PER_MM) + 1, math.ceil(bottom * PER_MM) + 1)
            margin = sheet.copy()
            margin.paste("white", inner)
            darkest = min(lo for lo, hi in margin.getextrema())
            with self.subTest(folder=folder):
                self.assertEqual(darkest < 128, ink)

    def test_a_dry_run_says_the_sheets_and_writes_nothing(self):
        squares().save(self.path("photo.jpg"))
        r = self.cut("photo.jpg", "--dry-run")
        self.assertEqual(sorted(os.listdir(self.dir)), ["photo.jpg"])
        lines = r.stdout.splitlines()
        self.assertEqual([line.split("\t")[0] for line in lines[:-1]], ["A1", "B1", "C1", "A2", "B2", "C2"])
        self.assertEqual(lines[-1], "6 feuilles A4 paysage (3 en largeur, 2 en hauteur) à écrire dans ./photo_poster.pdf "
                                    "après le plan d'assemblage ; affiche de 58.5 × 39 cm (23 × 15.4 po) à 52 ppp")
        r = self.cut("photo.jpg", "--dry-run", "--json")
        poster = json.loads(r.stdout)["posters"][0]
        self.assertEqual((poster["poster_width_mm"], poster["poster_height_mm"], poster["sheet_width_mm"]), (585, 390, 297))
        self.assertEqual(poster["sheets"][1]["neighbours"], {"left": "A1", "right": "C1", "below": "B2"})
        self.assertEqual(sorted(os.listdir(self.dir)), ["photo.jpg"])

    def test_refusals_name_the_figures_and_write_nothing(self):
        squares().save(self.path("photo.jpg"))
        cases = [
            (["--poster", "A4", "--dpi", "5"], 1, "L'image serait imprimée à 5 ppp : une affiche s'imprime de 10 à 2400 ppp."),
            (["--poster", "A4", "--dpi", "3000"], 1, "L'image serait imprimée à 3000 ppp : une affiche s'imprime de 10 à 2400 ppp."),
            (["--poster", "A4", "--margin", "100mm"], 1,
             "Une marge de 100 mm et une bande de collage de 10 mm ne laissent aucune image sur une feuille de 210 × 297 mm."),
            # 3048 × 2032 mm on sheets of 80 mm printable, 70 mm a step: 44 × 29 sheets.
            (["--poster", "100x100mm", "--margin", "10mm", "--dpi", "10"], 1,
             "Cette affiche prendrait 1276 feuilles (44 en largeur, 29 en hauteur) : au plus 1000 sont imprimées."),
            (["--poster", "A4", "--grid", "2x2"], 2, "--poster et --grid s'excluent : choisissez l'un des deux"),
            (["--poster", "A4", "--overlap", "5"], 2,
             "--poster imprime des feuilles, pas des tuiles : --overlap n'a pas de sens avec lui"),
            (["--poster", "A4", "--glue", "1cm", "--pages", "2x2", "--poster-width", "1m"], 2,
             "--poster-width attend une longueur en mm, cm ou in (par exemple 10mm, 1.5cm ou 2in), et non « 1m »"),
            (["--poster", "A4", "--pages", "2x2", "--dpi", "100"], 2,
             "--pages et --dpi fixent tous deux la taille de l'affiche : choisissez l'un des deux"),
        ]
        for options, status, message in cases:
            with self.subTest(options=options):
                r = subprocess.run([CLI, "photo.jpg", *options], capture_output=True, text=True, timeout=60, cwd=self.dir)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr.splitlines()[0], "quadrillette-cli : " + message)
                self.assertEqual(sorted(os.listdir(self.dir)), ["photo.jpg"])


if __name__ == "__main__":
    unittest.main()
