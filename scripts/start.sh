#!/usr/bin/env bash
# Installs what is missing, builds what it starts (the program, the relay and the
# sample map; scripts/test.sh builds everything), and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target ravlen ravlen-relay sample_map
exec build/bin/ravlen
