#!/usr/bin/env bash
# Installs what is needed on this machine (Debian 12):
#   scripts/setup.sh           the hub's packages (scripts/packages.txt)
#   scripts/setup.sh --tests   those, the tests' packages (scripts/packages-test.txt)
#                              and the browser tests' npm packages
# Quick when all are present: apt-get update runs only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/packages.txt")
tests=false
case "${1:-}" in
  "") ;;
  --tests) tests=true; lists+=("$here/packages-test.txt") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(grep -hvE '^\s*(#|$)' "${lists[@]}")
missing=()
# A package that an installed one provides (npm inside another build of
# nodejs) counts as present.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null | awk -F'|' '$1 ~ /^ii/ {print $2}' |
  tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | tr '\n' ' ') "
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
    [[ "$provided" != *" $pkg "* ]]; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! $tests; then
  exit 0
fi
# The browser tests' npm packages, exactly as the lockfile pins them.
browser_tests="$here/../tests/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ] ||
  [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  echo "[setup] npm ci in tests/browser"
  (cd "$browser_tests" && npm ci --no-audit --no-fund)
fi
