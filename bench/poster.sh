#!/bin/bash
# A photograph printed across sheets, ours against img2pdf + pdfposter making the same poster
# (the picture as one PDF page, then split over the sheets), side by side: time, peak memory, the
# PDF's size against the JPEG's, and the bytes a printer receives for one sheet (each page saved
# alone by pdfseparate, with what it draws). pdfposter's sheets each carry the whole picture.
# The tile cuts of the same grid give the memory a poster is held to: the normal cut (read by
# rows) and the lossless one (a JPEG's blocks, as the poster embeds them).
# usage: bench/poster.sh [RUNS]   (env: PICTURE=a JPEG (default: the 6000 x 4000 photograph)
#                                       PAPER=A4  PAGES=3x2  GLUE=10mm
#                                       SIDES=ours,peers,tiles,lossless-tiles)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
PAPER=${PAPER:-A4}
PAGES=${PAGES:-3x2}
GLUE=${GLUE:-10mm}
SIDES=${SIDES:-ours,peers,tiles,lossless-tiles}

. "$ROOT/bench/common.sh"
need=()
command -v img2pdf >/dev/null || need+=(img2pdf)
command -v pdfposter >/dev/null || need+=(pdfposter)
command -v pdfseparate >/dev/null || need+=(poppler-utils)
[ -x /usr/bin/time ] || need+=(time)
command -v bc >/dev/null || need+=(bc)
bench_install "${need[@]}"
bench_build_cli

PICTURE=${PICTURE:-$BENCH_DIR/photo-6000x4000.jpg}
[ -s "$PICTURE" ] || bench_photograph "$(bench_photograph_source)" 6000x4000 "$PICTURE"
WORK=$OUT_DIR/quadrillette-poster
paper=$(echo "$PAPER" | tr 'A-Z' 'a-z')

ours() { "$CLI" "$PICTURE" --poster "$PAPER" --pages "$PAGES" --glue "$GLUE" -q -o "$WORK" && mv "$WORK"/*_poster.pdf "$WORK/out.pdf"; }
tiles() { "$CLI" "$PICTURE" --grid "$PAGES" -q -o "$WORK"; }
lossless-tiles() { "$CLI" "$PICTURE" --grid "$PAGES" --lossless -f jpg -q -o "$WORK"; }
peers() { img2pdf "$PICTURE" -o "$WORK/whole.pdf" && pdfposter -m "$paper" -p "$PAGES$paper" "$WORK/whole.pdf" "$WORK/out.pdf"; }

# Runs a side RUNS times; prints the median seconds, the largest peak memory and the bytes.
measure() {
    local label=$1 side=$2 times=() peak=0
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$WORK"; mkdir -p "$WORK"
        /usr/bin/time -f '%e %M' -o "$OUT_DIR/poster-time" bash -c "$(declare -f "$side"); $(declare -p CLI PICTURE PAPER PAGES GLUE WORK paper); $side"
        read -r t kib <"$OUT_DIR/poster-time"
        times+=("$t")
        ((kib > peak)) && peak=$kib
    done
    local median pages sheet
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
    if [ ! -e "$WORK/out.pdf" ]; then
        printf '%-22s %6.2f s  %5d MiB  %3d tiles\n' "$label" "$median" $((peak / 1024)) "$(find "$WORK" -type f | wc -l)"
        return
    fi
    pages=$(pdfinfo "$WORK/out.pdf" | awk '/^Pages:/ {print $2}')
    pdfseparate "$WORK/out.pdf" "$WORK/page-%d.pdf"
    # The median sheet, map page included for ours.
    sheet=$(stat -c %s "$WORK"/page-*.pdf | sort -n | sed -n "$(((pages + 1) / 2))p")
    printf '%-22s %6.2f s  %5d MiB  %3d pages  PDF %5.2f x the JPEG  %7.2f MiB per sheet (median)\n' \
        "$label" "$median" $((peak / 1024)) "$pages" \
        "$(echo "$(stat -c %s "$WORK/out.pdf") / $(stat -c %s "$PICTURE")" | bc -l)" \
        "$(echo "$sheet / 1048576" | bc -l)"
}

echo "$(basename "$PICTURE") as a $PAGES $PAPER poster, glue $GLUE, median of $RUNS runs"
for side in ${SIDES//,/ }; do
    case $side in
        ours) measure "quadrillette-cli" ours ;;
        peers) measure "img2pdf + pdfposter" peers ;;
        tiles) measure "tile cut, same grid" tiles ;;
        lossless-tiles) measure "lossless tile cut" lossless-tiles ;;
    esac
done
rm -rf "$WORK"
