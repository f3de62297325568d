#!/bin/bash
# Lossless JPEG tiles against the normal cut and against one jpegtran -crop per tile: the 10 × 10
# cut of a 6000 × 4000 photograph, median wall and processor seconds, and a check of the tiles.
# usage: bench/lossless.sh [RUNS]   (env: CLI=path/to/quadrillette-cli  BENCH_DIR=where the photograph
#                                    goes  OUT_DIR=where the tiles go, a RAM folder by default
#                                    SIZE=6000x4000  GRID=10x10)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
SIZE=${SIZE:-6000x4000}
GRID=${GRID:-10x10}
. "$ROOT/bench/common.sh"
SOURCE=$(bench_photograph_source)
command -v jpegtran >/dev/null || bench_install libjpeg-turbo-progs
bench_build_cli
# The same photograph as bench/peers.sh: quality 90, colours sampled 4:2:0.
PICTURE=$BENCH_DIR/photo-$SIZE.jpg
bench_photograph "$SOURCE" "$SIZE" "$PICTURE"
echo "photograph: $SOURCE as $PICTURE; $(nproc) cores"
exec /usr/bin/python3 "$ROOT/bench/lossless.py" "$CLI" "$PICTURE" "$GRID" "$RUNS" "$OUT_DIR"
