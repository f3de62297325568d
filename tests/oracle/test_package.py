"""What a distribution takes from us: the version and licence each program says, the releases that NEWS
and the AppStream metadata list, and the Debian package of the build tree as lintian judges it."""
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

    def test_the_package_carries_the_version_the_licence_the_changelog_and_both_pages(self):
        version = project_version()
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Version").stdout.strip(), version)
        names = set(re.findall(r"\./(\S+)$", run("dpkg-deb", "-c", self.deb).stdout, re.M))
        pages = ["quadrillette-cli.1.gz"] + (["quadrillette.1.gz"] if os.path.exists(WINDOW) else [])
        for name in ["usr/share/doc/quadrillette/copyright", "usr/share/doc/quadrillette/changelog.gz"] + \
                ["usr/share/man/man1/" + page for page in pages]:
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

    def test_the_installed_metadata_and_desktop_entry_are_valid(self):
        r = run("appstreamcli", "validate-tree", "--pedantic", "--no-net", self.tree)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run("desktop-file-validate", os.path.join(self.tree, "usr/share/applications/quadrillette.desktop"))
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)


if __name__ == "__main__":
    unittest.main()
