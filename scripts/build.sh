#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake arguments...]: configures (once) and builds everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
# Paths relative to the checkout, so other checkouts of the tree share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
fi
# Heavy translation units need about 1 GB each; keep the job count within memory.
jobs=$(nproc)
mem_gb=$(awk '/MemTotal/ {print int($2/1048576)}' /proc/meminfo)
if [ "$mem_gb" -lt "$jobs" ]; then jobs=$(( mem_gb > 0 ? mem_gb : 1 )); fi
cmake --build "$dir" -j "$jobs"
