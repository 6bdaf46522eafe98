#!/usr/bin/env bash
# Builds the benchmarks (optimised, with the comparison libraries) and runs
# them; arguments go to every benchmark (e.g. --benchmark_filter=Conv).
# JOBS sets the build's parallelism (default: every core); a compiler
# launcher is taken from CMAKE_CXX_COMPILER_LAUNCHER on the first configure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/packages.sh" --bench

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
cmake --build "$build" -j "${JOBS:-$(nproc)}"
# The whole-photograph cases' photograph: rendered 4000 pixels wide with a
# fixed seed beside the benchmarks (app_networks_bench reads it from there).
[ -f "$build/bench/sample4000.jpg" ] ||
  /usr/bin/python3 "$root/tools/train/sample.py" --seed 900021 --width 4000 --out "$build/bench/sample4000.jpg"
# The batch case's ten photographs (seeds 900021-900030; the first is the
# one above), rendered side by side.
ln -f "$build/bench/sample4000.jpg" "$build/bench/batch900021.jpg"
for seed in $(seq 900022 900030); do
  [ -f "$build/bench/batch$seed.jpg" ] || echo "$seed"
done | xargs -r -P "$(nproc)" -I{} /usr/bin/python3 "$root/tools/train/sample.py" --seed {} --width 4000 \
  --out "$build/bench/batch{}.jpg" >/dev/null
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
