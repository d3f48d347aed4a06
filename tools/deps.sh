#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Nothing that only a benchmark runs against: redis-server, which Debian
# starts as a system service, is installed by hand for deskhub_fanout_bench
# (README).
set -euo pipefail
packages=(build-essential cmake pkg-config libasio-dev libprotobuf-dev protobuf-compiler
          libsqlite3-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev faketime)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
