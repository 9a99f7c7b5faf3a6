#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
#   scripts/test.sh            the normal build (build/test)
#   scripts/test.sh --sanitize the same suite under AddressSanitizer and UBSan (build/asan)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --tests
dir="$root/build/test"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build/asan"
  args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANTA_SANITIZE=address,undefined -DCORVANTA_BENCH=OFF)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
"$root/scripts/build.sh" "$dir" "${args[@]}"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
