#!/bin/sh
# Builds the GIF benchmark, then runs it (figures on standard output).
set -e
cd "$(dirname "$0")/.."
scripts/build
exec build/bench/gif_bench "$@"
