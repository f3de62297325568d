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
BENCH_DIR=${BENCH_DIR:-/tmp/quadrillette-peers}
CLI=${CLI:-$ROOT/build/quadrillette-cli}
OUT_DIR=${OUT_DIR:-$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)}
mkdir -p "$BENCH_DIR"

# What the job needs from Debian; the photograph comes from a wallpaper package.
need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
command -v vips >/dev/null || need+=(libvips-tools)
pkg-config --exists vips 2>/dev/null || need+=(libvips-dev pkg-config)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/time ] || need+=(time)
[ -d /usr/share/backgrounds/mate ] || need+=(mate-backgrounds)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ ! -x "$CLI" ]; then
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DQUADRILLETTE_WINDOW=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$ROOT/build" --target quadrillette-cli
fi
VIPS_TOOL=$BENCH_DIR/vips_tiles
if [ ! -x "$VIPS_TOOL" ] || [ "$ROOT/bench/vips_tiles.c" -nt "$VIPS_TOOL" ]; then
    cc -O2 -o "$VIPS_TOOL" "$ROOT/bench/vips_tiles.c" $(pkg-config --cflags --libs vips)
fi

# The largest JPEG photograph of the wallpapers, scaled to each size (cropped to its shape).
SOURCE=$(find /usr/share/backgrounds/mate -name '*.jpg' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
PICTURES=()
for size in ${SIZES//,/ }; do
    picture=$BENCH_DIR/photo-$size.jpg
    if [ ! -s "$picture" ]; then
        /usr/bin/python3 - "$SOURCE" "${size%x*}" "${size#*x}" "$picture" <<'PY'
import sys
from PIL import Image, ImageOps
source, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
ImageOps.fit(Image.open(source).convert("RGB"), (w, h), Image.LANCZOS).save(out, quality=90)
PY
    fi
    PICTURES+=("$picture")
done
echo "photograph: $SOURCE; $(nproc) cores"
PICS=$(IFS=,; echo "${PICTURES[*]}")
exec /usr/bin/python3 "$ROOT/bench/peers.py" "$CLI" "$VIPS_TOOL" "$RUNS" "$PICS" "$SIDES" "$OUT_DIR" "$FORMATS"
