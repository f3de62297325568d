#!/bin/bash
# Peak memory of the command line on small files declaring 2^28 pixels, one per input format and
# PNG colour type, against the bound of 1.3 times the 24-bit working image plus 64 MiB.
# Columns: load is the peak of a dry run (the picture loaded, no tile written), peak that of the cut.
# usage: bench/memory.sh [NAME...]   (names as in bench/memory_files.py, all by default)
#        env: CLI=path/to/quadrillette-cli  KEEP=folder to keep the pictures in between runs
#             CAP_MIB=N runs every cut under an address-space limit of N MiB
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

. "$ROOT/bench/common.sh"
need=()
command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
[ -x /usr/bin/time ] || need+=(time)
bench_install "${need[@]}"
bench_build_cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quadrillette-memory.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PICTURES=${KEEP:-$WORK/pictures}
mkdir -p "$PICTURES"

if [ $# -gt 0 ]; then
    NAMES=("$@")
else
    mapfile -t NAMES < <(cd "$ROOT/bench" && /usr/bin/python3 -c 'import memory_files; print("\n".join(memory_files.ALL))')
fi

# 16384 x 16384 pixels of 3 bytes, in MiB, and the bound drawn from it.
WORKING_MIB=768
BOUND_MIB=$(awk -v w=$WORKING_MIB 'BEGIN { printf "%.0f", 1.3 * w + 64 }')

# Runs the command line on a picture under /usr/bin/time; sets peak (MiB), status and signal.
measure() {
    local run=("$CLI" "$@")
    [ -z "${CAP_MIB:-}" ] || run=(prlimit --as=$((CAP_MIB << 20)) "${run[@]}")
    status=0
    /usr/bin/time -v -o "$WORK/time" "${run[@]}" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
    peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$WORK/time")
    signal=$(sed -n 's/^Command terminated by signal //p' "$WORK/time")
}

printf '%-28s %10s %9s %9s %9s  %s\n' file bytes "load MiB" "peak MiB" "bound MiB" verdict
for name in "${NAMES[@]}"; do
    # A picture kept from an earlier run is made again only when the generator changed since.
    path=$(find "$PICTURES" -maxdepth 1 -name "$name.*" -newer "$ROOT/bench/memory_files.py" -print -quit)
    [ -n "$path" ] || path=$(/usr/bin/python3 "$ROOT/bench/memory_files.py" "$PICTURES" "$name")
    bytes=$(stat -c %s "$path")
    out=$WORK/tiles
    rm -rf "$out"
    mkdir -p "$out"
    measure "$path" --grid 2x2 --dry-run
    load=$peak
    measure "$path" --grid 2x2 --output-dir "$out"
    if [ -n "$signal" ]; then
        verdict="CRASH (signal $signal)"
    elif [ "$status" -ne 0 ]; then
        verdict="failed: $(tail -1 "$WORK/stderr")"
    elif [ "$peak" -le "$BOUND_MIB" ]; then
        verdict=ok
    else
        verdict=OVER
    fi
    printf '%-28s %10s %9s %9s %9s  %s\n' "$(basename "$path")" "$bytes" "$load" "$peak" "$BOUND_MIB" "$verdict"
    rm -rf "$out"
done
