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
# ONNX Runtime for app_network_peers_bench: the npm package (its processor
# back end ships inside it; no install scripts run), kept in the benchmark
# build only, and the cell network's ONNX form written from the .tsx file.
ort_version=1.30.0
if [ ! -f "$build/onnxruntime/node_modules/onnxruntime-node/package.json" ] ||
  [ "$(node -p "require('$build/onnxruntime/node_modules/onnxruntime-node/package.json').version" 2>/dev/null)" != "$ort_version" ]; then
  npm install --prefix "$build/onnxruntime" --ignore-scripts --no-audit --no-fund --no-save \
    "onnxruntime-node@$ort_version" >/dev/null ||
    echo "ONNX Runtime not installed: app_network_peers_bench leaves it out" >&2
fi
onnx="$build/bench/crvs_512x1024.onnx"
[ "$onnx" -nt "$root/assets/networks/crvs.tsx" ] && [ "$onnx" -nt "$root/tools/tsxfixtures/tsx_to_onnx.py" ] ||
  /usr/bin/python3 "$root/tools/tsxfixtures/tsx_to_onnx.py" "$root/assets/networks/crvs.tsx" 512 1024 "$onnx"
for b in "$build"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
