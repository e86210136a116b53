#!/usr/bin/env bash
# The systemd units in examples/ as systemd-analyze verify judges them, on any machine: copies
# in a scratch directory whose ExecStart names the program this tree built (build/kavro, made
# when missing), since the /usr/bin/kavro they name is there only once the package is
# installed (scripts/package.sh verifies them as installed, manual page included).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
command -v systemd-analyze >/dev/null || scripts/deps.sh
[ -x build/kavro ] || { [ -f build/CMakeCache.txt ] || scripts/build.sh; cmake --build build -j "$(nproc)" --target kavro; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|^ExecStart=/usr/bin/kavro |ExecStart=$root/build/kavro |" 'examples/kavro@.service' >"$scratch/kavro@.service"
cp 'examples/kavro@.timer' "$scratch/"
grep -q "^ExecStart=$root/build/kavro " "$scratch/kavro@.service" || { echo "units: no ExecStart to check" >&2; exit 1; }
(cd "$scratch" && systemd-analyze verify --man=no kavro@nightly.service kavro@nightly.timer)
echo "units: kavro@.service and kavro@.timer pass systemd-analyze verify"
