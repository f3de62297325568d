# Runs the tile job (cut 10 x 10, each format) with our command line and with the tools people
# use instead, alternating them run by run, checks what each wrote and prints medians, ratios
# and peak memory. Called by peers.sh, which installs the tools and prepares the pictures.
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
# The fastest peer of each format, the one our time is held against.
YARDSTICK = {"bmp": "pillow", "jpg": "vips", "png": "vips", "gif": "pillow"}
TARGET = {"bmp": 2.0, "jpg": 1.5, "png": 1.1, "gif": 2.0}


def commands(side, picture, fmt, out, cli, vips_tool):
    if side == "ours":
        return [cli, picture, "--grid", "10x10", "--format", fmt, "--quality", "85", "--prefix", "tile",
                "--output-dir", out, "--quiet"]
    if side == "pillow":
        return [sys.executable, os.path.join(HERE, "pillow_tiles.py"), picture, "10", "10", fmt, out]
    if side == "vips":
        return [vips_tool, picture, "10", "10", fmt, out]
    options = {"bmp": [], "jpg": ["-quality", "85"],
               "png": ["-define", "png:compression-level=9", "-define", "png:compression-filter=1"],
               "gif": ["-dither", "FloydSteinberg", "-colors", "256"]}[fmt]
    return ["/usr/bin/convert", picture, "-crop", "10x10@", "+repage"] + options + [out + "/tile_%02d." + fmt]


def timed(command):
    """Wall seconds, processor seconds (user + system) and peak resident kilobytes of one run."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = report.read()
    clock = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", text)
    wall = int(clock.group(1) or 0) * 3600 + int(clock.group(2)) * 60 + float(clock.group(3))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(x) for x in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", text))
    return wall, cpu, peak


def check(out, fmt, size):
    files = sorted(os.listdir(out))
    if len(files) != 100:
        return "%d tiles" % len(files)
    for name in files:
        with Image.open(os.path.join(out, name)) as tile:
            if tile.size != size:
                return "%s is %dx%d" % (name, *tile.size)
    return ""


def main():
    cli, vips_tool, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    pictures, sides, out_root = sys.argv[4].split(","), sys.argv[5].split(","), sys.argv[6]
    formats = sys.argv[7].split(",")
    work = tempfile.mkdtemp(prefix="tiles-bench-", dir=out_root)
    try:
        for picture in pictures:
            with Image.open(picture) as image:
                tile_size = (image.width // 10, image.height // 10)
                print("\n%s: %dx%d cut 10x10 into tiles of %dx%d, %d alternating runs, medians"
                      % (os.path.basename(picture), image.width, image.height, *tile_size, runs))
            print("%-4s %-7s %8s %8s %9s %10s %7s  %s"
                  % ("fmt", "side", "wall s", "cpu s", "peak MB", "peer/ours", "target", "check"))
            for fmt in formats:
                walls = {side: [] for side in sides}
                cpus = {side: [] for side in sides}
                peaks = {side: [] for side in sides}
                problems = {}
                for run in range(runs):
                    for side in sides:
                        out = os.path.join(work, side)
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        wall, cpu, peak = timed(commands(side, picture, fmt, out, cli, vips_tool))
                        walls[side].append(wall)
                        cpus[side].append(cpu)
                        peaks[side].append(peak)
                        if run == 0:
                            problems[side] = check(out, fmt, tile_size)
                ours = statistics.median(walls["ours"]) if "ours" in walls else None
                for side in sides:
                    wall = statistics.median(walls[side])
                    ratio = "%10.2f" % (wall / ours) if ours and side != "ours" else "%10s" % ""
                    target = "%7s" % ("≥ %.1f" % TARGET[fmt] if side == YARDSTICK[fmt] else "")
                    print("%-4s %-7s %8.2f %8.2f %9.1f %s %s  %s"
                          % (fmt, side, wall, statistics.median(cpus[side]), statistics.median(peaks[side]) / 1024,
                             ratio, target, problems[side] or "100 tiles ok"))
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
