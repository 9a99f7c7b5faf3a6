#!/usr/bin/env bash
# Sets up the machine with the hub's own packages (no test toolchain), builds
# the hub and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=OFF
exec "$root/build/release/corvanta" "$@"
