#!/bin/bash
# The tile job against the tools people use instead: installs them from Debian when missing,
# prepares a 6000x4000 and a 1920x1080 photograph, and prints medians, ratios and peak memory.
# usage: bench/peers.sh [RUNS]   (env: SIDES=ours,pillow,vips,magick  SIZES=6000x4000,1920x1080
#                                 FORMATS=bmp,jpg,png,gif
#                                 CLI=path/to/quadrillette-cli  BENCH_DIR=where the pictures go
#                                 OUT_DIR=where the tiles go, a RAM folder by default, so that
#                                 the disk's other work does not decide the figures)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
SIDES=${SIDES:-ours,pillow,vips,magick}
SIZES=${SIZES:-6000x4000,1920x1080}
FORMATS=${FORMATS:-bmp,jpg,png,gif}
. "$ROOT/bench/common.sh"
# What the job needs from Debian; the photograph comes from a wallpaper package.
SOURCE=$(bench_photograph_source)
need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
command -v vips >/dev/null || need+=(libvips-tools)
pkg-config --exists vips 2>/dev/null || need+=(libvips-dev pkg-config)
[ -x /usr/bin/time ] || need+=(time)
bench_install "${need[@]}"
bench_build_cli
VIPS_TOOL=$BENCH_DIR/vips_tiles
if [ ! -x "$VIPS_TOOL" ] || [ "$ROOT/bench/vips_tiles.c" -nt "$VIPS_TOOL" ]; then
    cc -O2 -o "$VIPS_TOOL" "$ROOT/bench/vips_tiles.c" $(pkg-config --cflags --libs vips)
fi

# The photograph scaled to each size.
PICTURES=()
for size in ${SIZES//,/ }; do
    picture=$BENCH_DIR/photo-$size.jpg
    bench_photograph "$SOURCE" "$size" "$picture"
    PICTURES+=("$picture")
done
echo "photograph: $SOURCE; $(nproc) cores"
PICS=$(IFS=,; echo "${PICTURES[*]}")
exec /usr/bin/python3 "$ROOT/bench/peers.py" "$CLI" "$VIPS_TOOL" "$RUNS" "$PICS" "$SIDES" "$OUT_DIR" "$FORMATS"
