"""What the oracle scripts share: a fresh folder per test and the paths of our two programs."""
import os
import tempfile
import unittest

DECODE = os.environ["QUADRILLETTE_DECODE"]
CLI = os.environ["QUADRILLETTE_CLI"]


def sanitized_build():
    """AddressSanitizer reserves memory of its own: caps on the address space and bounds on the
    memory a cut takes say nothing of such a build."""
    with open(CLI, "rb") as f:
        return b"__asan_init" in f.read()


class FolderTestCase(unittest.TestCase):
    """Each test gets a folder of its own, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)
