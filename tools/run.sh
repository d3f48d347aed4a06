#!/usr/bin/env bash
# Installs what is needed and builds the services.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPIR_BUILD_TESTS=OFF -DTAPIR_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"
echo "built into build/bin/ (the services are not built yet)"
