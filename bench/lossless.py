"""Times the three ways of cutting a JPEG into JPEG tiles and checks what each wrote: the normal
cut (decode, cut, encode at quality 90), --lossless, and one jpegtran -crop per tile of the same
snapped grid, taken from the manifest. Prints median wall and processor seconds over the runs."""
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops


def timed(command):
    """Wall and processor seconds of one run of command (a list of argument lists run in turn)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    for args in command:
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    cli, picture, grid, runs, out_root = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    out = tempfile.mkdtemp(prefix="quadrillette-lossless-", dir=out_root)
    try:
        manifest = os.path.join(out, "m.json")
        subprocess.run([cli, picture, "-g", grid, "--lossless", "-f", "jpg", "--dry-run", "--json"], check=True,
                       stdout=open(manifest, "w"))
        with open(manifest) as f:
            tiles = json.load(f)["pictures"][0]["tiles"]
        folders = {side: os.path.join(out, side) for side in ("normal", "lossless", "jpegtran")}
        commands = {
            "normal": [[cli, picture, "-g", grid, "-f", "jpg", "--quality", "90", "-q", "-o", folders["normal"]]],
            "lossless": [[cli, picture, "-g", grid, "--lossless", "-f", "jpg", "-q", "-o", folders["lossless"]]],
            "jpegtran": [["jpegtran", "-crop", "%dx%d+%d+%d" % (t["width"], t["height"], t["x"], t["y"]),
                          "-copy", "none", "-outfile", os.path.join(folders["jpegtran"], t["file"]), picture]
                         for t in tiles],
        }
        os.makedirs(folders["jpegtran"])
        figures = {side: [] for side in commands}
        for _ in range(runs + 1):  # the first run warms the caches and is not counted
            for side, command in commands.items():
                figures[side].append(timed(command))
        # The lossless tiles are jpegtran's, byte for byte, and decode to their region of the picture.
        decoded = Image.open(picture).convert("RGB")
        for t in tiles:
            ours = open(os.path.join(folders["lossless"], t["file"]), "rb").read()
            theirs = open(os.path.join(folders["jpegtran"], t["file"]), "rb").read()
            assert ours == theirs, t["file"]
            box = (t["x"], t["y"], t["x"] + t["width"], t["y"] + t["height"])
            inside = (1, 1, t["width"] - 1, t["height"] - 1)
            tile = Image.open(os.path.join(folders["lossless"], t["file"])).convert("RGB")
            assert ImageChops.difference(tile, decoded.crop(box)).crop(inside).getbbox() is None, t["file"]
        assert sorted(os.listdir(folders["normal"])) == sorted(t["file"] for t in tiles)
        print("%d tiles of %dx%d; the lossless ones equal jpegtran's byte for byte and decode to their region "
              "inside a 1-pixel edge" % (len(tiles), tiles[0]["width"], tiles[0]["height"]))
        base = statistics.median(w for w, _ in figures["lossless"][1:])
        for side, runs_ in figures.items():
            wall = statistics.median(w for w, _ in runs_[1:])
            cpu = statistics.median(c for _, c in runs_[1:])
            print("%-9s wall %6.3f s  cpu %6.3f s  (%.1f x lossless)" % (side, wall, cpu, wall / base))
    finally:
        shutil.rmtree(out)


if __name__ == "__main__":
    main()
