#!/usr/bin/env bash
# Installs what is needed, builds and runs every test (and a short benchmark
# smoke run). Fails when any step or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
