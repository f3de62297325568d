#!/bin/bash
# A gigapixel picture cut into tiles of 4000 x 4000, ours against libvips making the same tiles
# (dzsave, one level, no overlap), side by side: time and peak memory of each, per input and
# tile format. Pictures are made once from a photograph, scaled up by libvips.
# libvips writes PNG without row filters by default (faster, larger files); the side vips-filtered
# asks it for the adaptive filters our PNG tiles always use, the same work for the same files.
# usage: bench/huge.sh [RUNS]   (env: SIZE=40000x28000  INPUTS=jpg,png,tif-strips,tif-tiles
#                                     FORMATS=jpg,png,gif  SIDES=ours,vips,vips-filtered
#                                     KEEP=folder for the pictures)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-1}
SIZE=${SIZE:-40000x28000}
INPUTS=${INPUTS:-jpg,png,tif-strips,tif-tiles}
FORMATS=${FORMATS:-jpg,png,gif}
SIDES=${SIDES:-ours,vips,vips-filtered}

. "$ROOT/bench/common.sh"
need=()
command -v vips >/dev/null || need+=(libvips-tools)
[ -x /usr/bin/time ] || need+=(time)
command -v bc >/dev/null || need+=(bc)
bench_install "${need[@]}"
bench_build_cli

PICTURES=${KEEP:-$BENCH_DIR/huge}
mkdir -p "$PICTURES"
WIDTH=${SIZE%x*}
HEIGHT=${SIZE#*x}

# The photograph scaled to SIZE (stretched to its shape), then saved as each input once.
make_pictures() {
    local source base=$PICTURES/huge-$SIZE
    source=$(bench_photograph_source)
    if [ ! -s "$base.jpg" ]; then
        local w h
        w=$(vipsheader -f width "$source")
        h=$(vipsheader -f height "$source")
        vips resize "$source" "$base.v" "$(echo "$WIDTH / $w" | bc -l)" --vscale "$(echo "$HEIGHT / $h" | bc -l)"
        vips crop "$base.v" "$base.jpg[Q=90,strip]" 0 0 "$WIDTH" "$HEIGHT"
        rm -f "$base.v"
    fi
    [ -s "$base.png" ] || vips copy "$base.jpg" "$base.png[compression=1]"
    [ -s "$base-strips.tif" ] || vips copy "$base.jpg" "$base-strips.tif[bigtiff,compression=deflate]"
    [ -s "$base-tiles.tif" ] || vips copy "$base.jpg" "$base-tiles.tif[bigtiff,tile,tile-width=512,tile-height=512,compression=deflate]"
    # A progressive picture past the pixel limit, which cannot be read row by row.
    [ -s "$PICTURES/progressive-17000.jpg" ] ||
        vips thumbnail "$base.jpg" "$PICTURES/progressive-17000.jpg[Q=85,interlace]" 17000 --height 17000 --size force
}

# Runs a command RUNS times; prints the median seconds and the largest peak memory in MiB.
measure() {
    local label=$1; shift
    local times=() peak=0 out=$OUT_DIR/quadrillette-huge-tiles
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$out"; mkdir -p "$out"
        /usr/bin/time -f '%e %M' -o "$OUT_DIR/huge-time" "$@" >/dev/null 2>"$OUT_DIR/huge-err" ||
            { echo "$label: failed: $(tail -1 "$OUT_DIR/huge-err")"; return; }
        read -r t kib <"$OUT_DIR/huge-time"
        times+=("$t")
        ((kib > peak)) && peak=$kib
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    local files bytes
    files=$(find "$out" -type f | wc -l)
    bytes=$(du -sb "$out" | cut -f1)
    printf '%-34s %8.2f s %8d MiB %5d files %8d MiB written\n' "$label" "$median" "$((peak / 1024))" "$files" \
        "$((bytes >> 20))"
    rm -rf "$out"
}

make_pictures
base=$PICTURES/huge-$SIZE
echo "$SIZE, tiles of 4000 x 4000, $RUNS run(s), median time, peak memory"
for input in ${INPUTS//,/ }; do
    case $input in
        jpg) picture=$base.jpg ;;
        png) picture=$base.png ;;
        tif-strips) picture=$base-strips.tif ;;
        tif-tiles) picture=$base-tiles.tif ;;
    esac
    for format in ${FORMATS//,/ }; do
        case $format in
            jpg) ours=(-f jpg --quality 85); suffix='.jpg[Q=85]' ;;
            png) ours=(-f png --compression 6); suffix='.png[compression=6]' ;;
            gif) ours=(-f gif); suffix='.gif' ;;
        esac
        for side in ${SIDES//,/ }; do
            case $side in
                ours) measure "ours $input -> $format" "$CLI" "$picture" --tile-size 4000x4000 "${ours[@]}" \
                          -o "$OUT_DIR/quadrillette-huge-tiles" -q ;;
                vips) measure "vips $input -> $format" vips dzsave "$picture" "$OUT_DIR/quadrillette-huge-tiles/t" \
                          --depth one --overlap 0 --tile-size 4000 --suffix "$suffix" ;;
                vips-filtered) [ "$format" = png ] || continue
                      measure "vips filtered $input -> $format" vips dzsave "$picture" \
                          "$OUT_DIR/quadrillette-huge-tiles/t" --depth one --overlap 0 --tile-size 4000 \
                          --suffix '.png[compression=6,filter=all]' ;;
            esac
        done
    done
done
echo "progressive 17000 x 17000 JPEG:"
"$CLI" "$PICTURES/progressive-17000.jpg" -g 4x4 -o "$OUT_DIR/quadrillette-huge-tiles" -q 2>&1 || true
rm -rf "$OUT_DIR/quadrillette-huge-tiles"
