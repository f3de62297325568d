"""Where the command line writes, and what it leaves: devices, FIFOs, folders and links at the
manifest's and the tiles' names, standard output that fails, interrupted runs, two runs in one
folder, and the reasons said when the file system refuses."""
import fcntl
import json
import os
import resource
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_support import CLI, FolderTestCase, sanitized_build  # noqa: E402

NOBODY = 65534


def run(*args, cwd=None, stdout=subprocess.PIPE, as_nobody=False):
    return subprocess.run([CLI, *args], stdout=stdout, stderr=subprocess.PIPE, text=True, cwd=cwd, timeout=120,
                          preexec_fn=(lambda: os.setuid(NOBODY)) if as_nobody else None)


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".quadrillette-")]


class SafetyTest(FolderTestCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.picture = self.path("vue.png")
        Image.new("RGB", (60, 40), (10, 20, 30)).save(self.picture)

    def tiles(self, folder=None):
        return sorted(n for n in os.listdir(folder or self.dir) if n.startswith("vue_"))

    def test_devices_fifos_and_standard_output_are_written_into_never_replaced(self):
        fifo = self.path("lecteur")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
        reader.start()
        r = run(self.picture, "-g", "2x2", "-q", "--manifest", fifo)
        reader.join(timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(len(json.loads(received[0])["pictures"][0]["tiles"]), 4)
        # /dev/null stays the device it is, whoever runs the program.
        r = run(self.picture, "-g", "2x2", "-q", "--manifest", "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        # "-" and /dev/stdout are standard output, a pipe or a file.
        for name in ("-", "/dev/stdout"):
            r = run(self.picture, "-g", "2x2", "-q", "--manifest", name)
            self.assertEqual((r.returncode, json.loads(r.stdout)["pictures"][0]["grid"]["columns"]), (0, 2), r.stderr)
            with open(self.path("sortie.json"), "w") as out:
                r = run(self.picture, "-g", "2x2", "--manifest", name, stdout=out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(self.path("sortie.json")) as f:
                closing, document = f.read().split("\n", 1)
            self.assertTrue(closing.startswith("4 tuiles de 30 × 20 écrites"), closing)
            self.assertEqual(len(json.loads(document)["pictures"][0]["tiles"]), 4)

    def test_a_manifest_that_cannot_be_written_is_refused_before_the_first_tile(self):
        os.mkdir(self.path("dossier"))
        os.mkdir(self.path("lecture"), 0o555)
        with open(self.path("lecture/m.json"), "w") as f:
            f.write("avant")
        os.chmod(self.path("lecture/m.json"), 0o666)
        cases = [
            ("dossier", "est un dossier", False),
            ("absent/m.json", "aucun fichier ou dossier de ce nom", False),
            ("lecture/neuf.json", "permission refusée", True),
            # The file could be written through, but it is replaced by a rename, which the folder refuses.
            ("lecture/m.json", "permission refusée", True),
        ]
        for name, why, as_nobody in cases:
            with self.subTest(name=name):
                r = run(self.picture, "-g", "2x2", "--manifest", self.path(name), as_nobody=as_nobody)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("Impossible de créer le fichier %s : %s" % (self.path(name), why), r.stderr)
                self.assertEqual(self.tiles(), [])
        self.assertTrue(os.path.isdir(self.path("dossier")))
        with open(self.path("lecture/m.json")) as f:
            self.assertEqual(f.read(), "avant")

    def test_names_are_compared_as_written_links_not_followed(self):
        # A link at a tile's name is that tile: a manifest named so is refused, the link kept.
        os.symlink("ailleurs.json", self.path("vue_03.bmp"))
        r = run(self.picture, "-g", "2x2", "--manifest", self.path("vue_03.bmp"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("c'est une tuile à écrire", r.stderr)
        self.assertEqual(os.readlink(self.path("vue_03.bmp")), "ailleurs.json")
        os.remove(self.path("vue_03.bmp"))
        # A picture of the batch given by a link at another picture's tile name.
        other = self.path("autre.png")
        Image.new("RGB", (60, 40), (200, 0, 0)).save(other)
        os.symlink(other, self.path("vue_01.png"))
        r = run(self.picture, self.path("vue_01.png"), "-g", "2x2", "-f", "png")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Impossible de créer le fichier %s : c'est une autre image à découper" % self.path("vue_01.png"),
                      r.stderr)
        self.assertTrue(os.path.islink(self.path("vue_01.png")))
        self.assertFalse(os.path.exists(self.path("vue_00.png")))

    def test_a_manifest_named_like_a_later_pictures_tile_is_refused_before_the_first_is_cut(self):
        later = self.path("plan.png")
        Image.new("RGB", (300, 100)).save(later)
        for grid, name in ((["-g", "3x1", "--digits", "1"], "plan_2.bmp"),
                           (["--tile-size", "10x10", "--digits", "auto"], "plan_029.bmp")):
            with self.subTest(grid=grid):
                r = run(self.picture, later, *grid, "--manifest", self.path(name))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("c'est une tuile à écrire", r.stderr)
                self.assertEqual(self.tiles(), [])

    def test_standard_output_that_fails_ends_with_its_reason(self):
        cases = [
            ([self.picture, "-g", "2x2"], "plus de place sur le disque"),
            ([self.picture, "-g", "2x2", "--dry-run"], "plus de place sur le disque"),
            ([self.picture, "-g", "2x2", "--dry-run", "--json"], "plus de place sur le disque"),
            (["--help"], "plus de place sur le disque"),
            (["--version"], "plus de place sur le disque"),
        ]
        for args, why in cases:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                r = run(*args, stdout=full)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(why, r.stderr)
        # A closed standard output: said, and /dev/stdout never replaced by a file.
        for args in (["--manifest", "-"], ["--dry-run", "--json"]):
            with self.subTest(closed=args):
                out = self.path("fermee")
                r = subprocess.run([CLI, self.picture, "-g", "2x2", "-q", "-o", out, *args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, timeout=120, preexec_fn=lambda: os.close(1))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("sortie standard : descripteur de fichier fermé", r.stderr)
                self.assertTrue(os.path.islink("/dev/stdout"))
                self.assertFalse(os.path.exists(out))
        # A reader that goes away: a failure said, not a silent death by the signal.
        big = self.path("grand.png")
        Image.new("RGB", (2000, 2000)).save(big)
        proc = subprocess.Popen([CLI, big, "--tile-size", "2x2", "--dry-run"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdout.read(100)
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=120), 1)
        self.assertIn(b"le lecteur a ferm\xc3\xa9 le tube", proc.stderr.read())
        proc.stderr.close()

    @unittest.skipIf(sanitized_build(), "a sanitizer's own memory says nothing of the description's")
    def test_the_description_of_a_million_tiles_is_never_held_whole(self):
        big = self.path("grand.png")
        Image.new("RGB", (1000, 1000)).save(big)
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                proc = subprocess.Popen([CLI, big, "--tile-size", "1x1", "--dry-run", *extra],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(proc.returncode, 0, proc.stderr.read())
                proc.stderr.close()
                self.assertLess(usage.ru_maxrss, 100 * 1024)  # kilobytes

    def slow_cut(self, folder):
        """A cut whose tiles take long enough to be caught in the middle of one."""
        big = self.path("grand.bmp")
        if not os.path.exists(big):
            Image.frombytes("RGB", (2400, 2400), os.urandom(2400 * 2400 * 3)).save(big)
        proc = subprocess.Popen([CLI, big, "-g", "3x3", "-f", "gif", "-j", "1", "-q", "-o", folder],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not (os.path.isdir(folder) and temporaries(folder)) and time.monotonic() < deadline:
            time.sleep(0.005)
        return proc

    def test_an_interrupted_run_leaves_no_temporary_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                folder = self.path("tuiles-%d" % sig)
                proc = self.slow_cut(folder)
                self.assertTrue(temporaries(folder))
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=60), -sig)
                proc.stdout.close()
                proc.stderr.close()
                self.assertEqual(temporaries(folder), [])
                for name in os.listdir(folder):
                    with Image.open(os.path.join(folder, name)) as tile:
                        self.assertEqual(tile.size, (800, 800))

    def test_leftovers_of_a_killed_run_go_with_the_next_run_into_the_folder(self):
        folder = self.path("tuiles")
        proc = self.slow_cut(folder)
        proc.kill()
        proc.wait(timeout=60)
        proc.stdout.close()
        proc.stderr.close()
        # A row of tiles may be in the making at once: one temporary file or more.
        self.assertTrue(temporaries(folder))
        # A file of a live process, and one that only looks like ours, stay.
        alive = ".quadrillette-%d-0.tmp" % os.getpid()
        for name in (alive, ".quadrillette-notes.tmp"):
            open(os.path.join(folder, name), "w").close()
        r = run(self.picture, "-g", "2x2", "-q", "-o", folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(temporaries(folder)), [".quadrillette-%d-0.tmp" % os.getpid(), ".quadrillette-notes.tmp"])

    def test_a_folder_another_run_is_writing_into_is_refused(self):
        folder = self.path("tuiles")
        os.mkdir(folder)
        held = os.open(folder, os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            r = run(self.picture, "-g", "2x2", "-o", folder)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("Le dossier %s/ reçoit déjà les tuiles d'une autre découpe en cours" % folder, r.stderr)
            self.assertEqual(os.listdir(folder), [])
            # A dry run writes nothing and is never in the way.
            self.assertEqual(run(self.picture, "-g", "2x2", "--dry-run", "-o", folder).returncode, 0)
        finally:
            os.close(held)
        self.assertEqual(run(self.picture, "-g", "2x2", "-q", "-o", folder).returncode, 0)
        self.assertEqual(len(os.listdir(folder)), 4)

    def test_file_system_refusals_say_the_reason(self):
        os.mkfifo(self.path("tube.png"))
        os.mkdir(self.path("dossier.png"))
        with open(self.path("fichier"), "w") as f:
            f.write("x")
        cases = [
            ([self.path("absente.png"), "-g", "2x2"], "Impossible d'ouvrir le fichier %s : aucun fichier ou dossier de ce nom"
             % self.path("absente.png")),
            ([self.path("dossier.png"), "-g", "2x2"], "Impossible d'ouvrir le fichier %s : est un dossier"
             % self.path("dossier.png")),
            ([self.path("tube.png"), "-g", "2x2"], "Impossible d'ouvrir le fichier %s : c'est un tube nommé (FIFO), pas un fichier"
             % self.path("tube.png")),
            ([self.picture, "-g", "2x2", "-o", self.path("fichier")], "Impossible de créer le dossier %s/ : un fichier "
             "de ce nom existe déjà" % self.path("fichier")),
            ([self.picture, "-g", "2x2", "-o", self.path("fichier/sous")], "Impossible de créer le dossier %s/ : n'est "
             "pas un dossier" % self.path("fichier/sous")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "quadrillette-cli : %s\n" % message)

    def test_tiles_by_size_spare_the_picture_and_match_the_manifests_names(self):
        # The fifth tile would be the picture itself: nothing is written, the picture is intact.
        picture = self.path("p_04.bmp")
        Image.new("RGB", (50, 10), (1, 2, 3)).save(picture)
        before = open(picture, "rb").read()
        r = run(picture, "--tile-size", "10x10", "-p", "p")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("c'est l'image à découper", r.stderr)
        self.assertEqual(open(picture, "rb").read(), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["p_04.bmp", "vue.png"])
        # Over a hundred tiles by size, every number as wide as the largest, as the manifest says.
        folder = self.path("t")
        r = run(self.picture, "--tile-size", "4x4", "--digits", "auto", "-o", folder, "--manifest",
                self.path("m.json"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("m.json")) as f:
            named = [t["file"] for t in json.load(f)["pictures"][0]["tiles"]]
        self.assertEqual(len(named), 150)
        self.assertEqual(named[0], "vue_000.bmp")
        self.assertEqual(sorted(os.listdir(folder)), sorted(named))


if __name__ == "__main__":
    unittest.main()
