#!/usr/bin/env bash
# The one list of Debian packages the build, the program and the tests need.
# Installs whatever is missing; does nothing (quickly) when all are present.
set -euo pipefail

PACKAGES=(
  # toolchain and test harness
  build-essential cmake ninja-build pkg-config
  python3 # the documents' link check
  libgtest-dev libgmock-dev libbenchmark-dev
  # program dependencies
  libsdl2-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libmbedtls-dev libpcre2-dev nlohmann-json3-dev
  # the library's reader of a model file's information text
  libjsonparser-dev
  # the HTTP client (libcurl with OpenSSL) and the XML reader; OpenSSL's
  # server side makes the HTTP tests' certificates and serves them
  libcurl4-openssl-dev libtinyxml2-dev libssl-dev ca-certificates
  # exact rational arithmetic and the polygon oracle of the geometry tests (header-only)
  libboost-dev
  # the platform kit's display half: cairo rasteriser, text through cairo-ft
  libcairo2-dev libfontconfig-dev fonts-dejavu-core
  # the backup archive's tests read it back with Info-ZIP's unzip and zipinfo
  unzip
  # the export tests read what the exports write with a reader of their own
  python3-numpy python3-pil
  # display for tests that need one
  xvfb xauth libx11-dev libxcomposite-dev
  # the OpenCL back end: headers only (the runtime is loaded by name, never
  # linked), the ICD loader and PoCL to run its tests on the processor, and
  # clang's OpenCL front end to check the half-precision and subgroup forms
  # PoCL cannot run
  opencl-headers ocl-icd-opencl-dev ocl-icd-libopencl1 pocl-opencl-icd clang
)

# The libraries the benchmarks compare against (optional targets, found
# QUIET): installed only with --bench (scripts/bench.sh).
BENCH_PACKAGES=(
  libopencv-dev   # outline tracing, resize, filters, labelling, warpAffine
  libopenblas-dev # the fully connected layer
  libturbojpeg0-dev # JPEG decode: libjpeg-turbo's own tjDecompress2
  libdnnl-dev     # the convolutions
  rapidjson-dev   # JSON text: the fast bound for the program's writer and reader
  libpolyclipping-dev # polygon simplification and union (the paint engine)
  zip             # the dataset backup against Info-ZIP's zip -9
  python3-scipy   # the rendered 4000-wide photograph (tools/train/sample.py, with numpy and PIL)
  python3-torch   # the PyTorch mirror of the shipped networks (tools/tsxfixtures/bench_networks_torch.py)
  nodejs          # ONNX Runtime's npm package (scripts/bench.sh installs it with npm)
)
# npm: Debian packs it apart from nodejs; a nodejs from elsewhere may
# bring its own, which Debian's would conflict with.
if ! command -v npm >/dev/null; then
  BENCH_PACKAGES+=(npm)
fi
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
