#!/usr/bin/env bash
# Installs what is needed, builds and runs every test, then runs the unit and
# end-to-end tests again under AddressSanitizer+UndefinedBehaviorSanitizer and
# under ThreadSanitizer. Fails when any step, test or sanitizer report fails.
#
#   bash tools/test.sh            everything
#   TAPIR_SANITIZERS=none bash tools/test.sh   the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1 sanitize=$2 exclude=$3
  echo "== ${dir} (sanitizers: ${sanitize:-none})"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPIR_SANITIZE="$sanitize" -DTAPIR_BUILD_TESTS=ON \
    -DTAPIR_BUILD_BENCH="$([ -z "$sanitize" ] && echo ON || echo OFF)"
  cmake --build "$dir" -j "$jobs"

  # Every sanitizer report, the services' child processes included, lands in
  # its own file; any such file fails the run even when a test survived it.
  local reports="$PWD/$dir/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs")
  [ -n "$exclude" ] && args+=(-LE "$exclude")
  ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0" \
  UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
  TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp" \
    ctest "${args[@]}"
  if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports in $reports:" >&2
    cat "$reports"/* >&2
    exit 1
  fi
}

build_and_test build "" ""
if [ "${TAPIR_SANITIZERS:-all}" != none ]; then
  build_and_test build-asan "address,undefined" "slow|bench"
  build_and_test build-tsan "thread" "slow|bench"
fi
