# What the benchmark scripts share, sourced by each: the Debian packages they install when missing,
# the command line built when missing, and the photograph they cut.

# Where the photographs and the tiles go, and the program timed; the caller sets ROOT first.
BENCH_DIR=${BENCH_DIR:-/tmp/quadrillette-peers}
CLI=${CLI:-$ROOT/build/quadrillette-cli}
OUT_DIR=${OUT_DIR:-$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)}
mkdir -p "$BENCH_DIR"

# Installs the packages named (none: nothing), quietly.
bench_install() {
    [ $# -gt 0 ] || return 0
    echo "installing $*" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

# Builds quadrillette-cli into ROOT/build when CLI is not there.
bench_build_cli() {
    if [ ! -x "$CLI" ]; then
        cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DQUADRILLETTE_WINDOW=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$ROOT/build" --target quadrillette-cli
    fi
}

# The largest JPEG photograph of Debian's mate-backgrounds (installed with Pillow when missing).
bench_photograph_source() {
    local need=()
    /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
    [ -d /usr/share/backgrounds/mate ] || need+=(mate-backgrounds)
    bench_install "${need[@]}"
    find /usr/share/backgrounds/mate -name '*.jpg' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-
}

# Writes SOURCE scaled to WIDTHxHEIGHT (cropped to its shape) as a quality 90 JPEG to OUT, once.
bench_photograph() {
    local source=$1 size=$2 out=$3
    [ -s "$out" ] && return 0
    /usr/bin/python3 - "$source" "${size%x*}" "${size#*x}" "$out" <<'PY'
import sys
from PIL import Image, ImageOps
source, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
ImageOps.fit(Image.open(source).convert("RGB"), (w, h), Image.LANCZOS).save(out, quality=90)
PY
}
