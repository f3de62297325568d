"""What a distribution takes from us: the version and licence each program says, the releases that NEWS
and the AppStream metadata list, and the Debian package of the build tree as lintian judges it, with
its manual pages, desktop entry and metadata in English and French."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from oracle_support import CLI, sanitized_build

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The tree the programs were built in, whose CPack configuration makes the package.
BUILD = os.environ.get("QUADRILLETTE_BUILD") or os.path.dirname(os.path.abspath(CLI))
WINDOW = os.path.join(BUILD, "quadrillette")
LICENCE_LINE = "Licence MIT : <https://opensource.org/licenses/MIT>"
METAINFO = os.path.join(ROOT, "data", "fr.quadrillette.quadrillette.metainfo.xml")
INSTALLED_METAINFO = "usr/share/metainfo/fr.quadrillette.quadrillette.metainfo.xml"
DESKTOP_ENTRY = "usr/share/applications/quadrillette.desktop"
# The French the desktop entry and the metadata have always shown, now from the catalog.
FRENCH_DESKTOP_ENTRY = {
    "Name": "Quadrillette",
    "GenericName": "Découpeur d'images",
    "Comment": "Découper une image en une grille de tuiles égales",
    "Keywords": "tuiles;grille;découper;image;mosaïque;",
}
FRENCH_DESCRIPTION = [
    "Quadrillette découpe une image (BMP, JPEG, GIF, PNG, TIFF ou icône) en une grille de tuiles égales, "
    "de 1 à 100 colonnes et rangées, et enregistre chaque tuile dans un fichier image.",
    "Les noms, la numérotation et le format des tuiles (BMP, JPEG, GIF ou PNG) se choisissent avant "
    "l'export ; les tuiles sont écrites à côté de l'image. La commande quadrillette-cli fait le même "
    "travail sans fenêtre, pour une ou plusieurs images, par nombre de tuiles ou par taille de tuile.",
]
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
# Lintian tags allowed to stay, each with why; every other error or warning fails.
ALLOWED_TAGS = {}


def project_version():
    """The one version, as CMakeLists.txt declares it."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(Quadrillette VERSION (\S+)", f.read(), re.M).group(1)


def news_releases():
    """(version, date) of each release in NEWS, the latest first."""
    with open(os.path.join(ROOT, "NEWS"), encoding="utf-8") as f:
        return re.findall(r"^Quadrillette (\S+) \((\d{4}-\d\d-\d\d)\)$", f.read(), re.M)


def desktop_keys(path):
    """The keys of a desktop entry and their values, comments left out."""
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))


def texts(elements):
    """Each element's text with its white space folded, as software centres read it."""
    return [" ".join("".join(e.itertext()).split()) for e in elements]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


class VersionTest(unittest.TestCase):
    def test_both_programs_say_the_version_then_the_licence(self):
        version = project_version()
        for program, name in ((CLI, "quadrillette-cli"), (WINDOW, "quadrillette")):
            with self.subTest(name=name):
                if not os.path.exists(program):
                    self.skipTest("built without the window")
                # No display: the window program answers before Qt starts.
                display = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
                r = run(program, "--version", env={k: v for k, v in os.environ.items() if k not in display})
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(r.stdout, "%s %s\n%s\n" % (name, version, LICENCE_LINE))

    def test_news_and_the_metadata_list_the_same_releases_up_to_this_version(self):
        releases = news_releases()
        self.assertTrue(releases)
        self.assertEqual(releases[0][0], project_version(), "NEWS has no entry for this version")
        listed = [(r.get("version"), r.get("date")) for r in ElementTree.parse(METAINFO).iter("release")]
        self.assertEqual(listed, releases)


@unittest.skipIf(sanitized_build(), "a sanitized build is not packaged")
@unittest.skipUnless(all(map(shutil.which, ("cpack", "lintian", "appstreamcli", "desktop-file-validate"))),
                     "cpack, lintian, appstreamcli or desktop-file-validate missing")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls.tmp.name, "out")
        r = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        [cls.deb] = [os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")]
        cls.tree = os.path.join(cls.tmp.name, "tree")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.tree], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_lintian_finds_no_error_and_no_warning(self):
        r = run("lintian", "--no-cfg", "--fail-on", "error,warning", "--display-level", ">=warning", self.deb)
        found = [line for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
        left = [line for line in found if line.split()[2] not in ALLOWED_TAGS]
        self.assertEqual(left, [], r.stdout)
        self.assertIn(r.returncode, (0, 2) if found else (0,), r.stdout + r.stderr)

    def test_the_package_carries_the_version_the_licence_and_the_changelog(self):
        version = project_version()
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Version").stdout.strip(), version)
        names = set(re.findall(r"\./(\S+)$", run("dpkg-deb", "-c", self.deb).stdout, re.M))
        for name in ["usr/share/doc/quadrillette/copyright", "usr/share/doc/quadrillette/changelog.gz"]:
            self.assertIn(name, names)
        with open(os.path.join(self.tree, "usr/share/doc/quadrillette/copyright"), encoding="utf-8") as f:
            copyright = f.read()
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        # LICENSE's holders and text, word for word, under the licence's Debian name.
        holders, text = re.search(r"^Copyright \(c\) ([^\n]*)\n\n(.*)", licence, re.M | re.S).groups()
        self.assertIn("\nFiles: *\nCopyright: %s\nLicense: Expat\n" % holders, copyright)
        lines = copyright.split("\nLicense: Expat\n")[-1].rstrip("\n").split("\n")
        self.assertEqual("\n".join("" if line == " ." else line[1:] for line in lines), text.rstrip("\n"))
        with gzip.open(os.path.join(self.tree, "usr/share/doc/quadrillette/changelog.gz"), "rt") as f:
            entries = re.findall(r"^quadrillette \((\S+)\)", f.read(), re.M)
        self.assertEqual(entries, [release[0] for release in news_releases()])

    def test_the_installed_program_finds_its_catalog(self):
        # Installed anywhere, the program reads its French beside it, in ../share/locale.
        program = os.path.join(self.tree, "usr/bin/quadrillette-cli")
        self.assertTrue(os.path.exists(os.path.join(self.tree, "usr/share/locale/fr/LC_MESSAGES/quadrillette.mo")))
        for language, licence in (("fr_FR.UTF-8", LICENCE_LINE), ("C.UTF-8", "MIT licence: <https://opensource.org/licenses/MIT>")):
            r = run(program, "--version", env={"PATH": os.environ["PATH"], "LANG": language})
            self.assertEqual(r.stdout.splitlines()[1:], [licence])

    def test_the_installed_metadata_and_desktop_entry_are_valid(self):
        r = run("appstreamcli", "validate-tree", "--pedantic", "--no-net", self.tree)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run("desktop-file-validate", os.path.join(self.tree, DESKTOP_ENTRY))
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_each_manual_page_comes_in_english_and_in_french(self):
        pages = ["quadrillette-cli.1.gz"] + (["quadrillette.1.gz"] if os.path.exists(WINDOW) else [])
        # The first section's heading tells the language; an English page among the French ones, or
        # the other way round, is as wrong as a missing one.
        for folder, heading in (("man1", ".SH NAME\n"), ("fr/man1", ".SH NOM\n")):
            for page in pages:
                with self.subTest(page=folder + "/" + page):
                    with gzip.open(os.path.join(self.tree, "usr/share/man", folder, page), "rt", encoding="utf-8") as f:
                        self.assertIn(heading, f.read())

    def test_the_desktop_entry_and_the_metadata_carry_the_french_texts_beside_the_english(self):
        installed = desktop_keys(os.path.join(self.tree, DESKTOP_ENTRY))
        english = desktop_keys(os.path.join(ROOT, "data", "quadrillette.desktop"))
        self.assertEqual({k: v for k, v in installed.items() if "[" not in k}, english)
        self.assertEqual({k[:-4]: v for k, v in installed.items() if k.endswith("[fr]")}, FRENCH_DESKTOP_ENTRY)

        component = ElementTree.parse(os.path.join(self.tree, INSTALLED_METAINFO)).getroot()
        source = ElementTree.parse(METAINFO).getroot()
        for path in ("name", "summary", "description/p"):
            with self.subTest(element=path):
                found = component.findall(path)
                self.assertEqual(texts(e for e in found if XML_LANG not in e.attrib), texts(source.findall(path)))
                self.assertEqual({e.get(XML_LANG) for e in found}, {None, "fr"})
        french = lambda path: texts(e for e in component.findall(path) if e.get(XML_LANG) == "fr")
        self.assertEqual(french("name"), [FRENCH_DESKTOP_ENTRY["Name"]])
        self.assertEqual(french("summary"), [FRENCH_DESKTOP_ENTRY["Comment"]])
        self.assertEqual(french("description/p"), FRENCH_DESCRIPTION)


if __name__ == "__main__":
    unittest.main()
