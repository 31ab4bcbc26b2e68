#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/ravlen ]; then
  exec build/bin/ravlen
fi
echo "Built. The window program build/bin/ravlen is not part of this build yet."
