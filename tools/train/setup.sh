#!/usr/bin/env bash
# Installs what the training tools need (Debian packages only).  The program's
# build and tests never need these; that list lives in scripts/packages.sh.
set -euo pipefail
PACKAGES=(python3 python3-numpy python3-torch python3-pil python3-scipy)
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
/usr/bin/python3 - <<'PY'
import numpy, torch, PIL, scipy
print("numpy", numpy.__version__, "torch", torch.__version__, "PIL", PIL.__version__, "scipy", scipy.__version__)
PY
