#!/bin/sh
# Builds the core and the GIF benchmark, then runs it (figures on standard output).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DQUADRILLETTE_WINDOW=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target quadrillette_core
c++ -std=c++20 -O2 -I. bench/gif_bench.cpp build/libquadrillette_core.a -lgif -ljpeg -lz -lpthread -o build/gif_bench
exec build/gif_bench "$@"
