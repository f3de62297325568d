"""What the oracle scripts share: a fresh folder per test and the paths of our two programs."""
import os
import tempfile
import unittest

DECODE = os.environ["QUADRILLETTE_DECODE"]
CLI = os.environ["QUADRILLETTE_CLI"]


class FolderTestCase(unittest.TestCase):
    """Each test gets a folder of its own, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)
