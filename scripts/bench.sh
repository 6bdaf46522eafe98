#!/usr/bin/env bash
# Builds the benchmarks (optimised, with the comparison libraries) and runs
# them; arguments go to every benchmark (e.g. --benchmark_filter=Conv).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/packages.sh" --bench

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
