#!/usr/bin/env bash
# The install as a user meets it: cmake --install into a scratch prefix; then builds the Debian package in build/ (cpack -G DEB), installs
# it with apt-get, runs the installed kavro --version and finds its manual page with man -w,
# and removes the package again. CI runs it after the README's test command, which built build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
[ -f build/CMakeCache.txt ] || scripts/build.sh
cmake --build build -j "$(nproc)" --target kavro

# cmake --install puts the same things under its prefix (/usr/local by default): the program,
# its presenter modules, the manual page and the examples.
staged=$(mktemp -d)
cmake --install build --prefix "$staged/usr/local" >/dev/null
for path in bin/kavro lib/kavro/kavro-x11.so lib/kavro/kavro-terminal.so share/man/man1/kavro.1 \
  share/doc/kavro/examples/download.ini; do
  [ -e "$staged/usr/local/$path" ] || { echo "package: cmake --install made no $path" >&2; exit 1; }
done
rm -rf "$staged"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

rm -f build/kavro_*.deb
(cd build && cpack -G DEB >/dev/null)
debs=(build/kavro_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: no kavro_*.deb was made" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), depends on: $(dpkg-deb -f "$deb" Depends)"

# Images made for containers often tell dpkg to leave out every manual page. A user's machine
# keeps them, so this package's own page is let through: a filter given to dpkg on its command
# line comes after those of its configuration, and the last one that matches decides.
keep_manual=()
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  keep_manual=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/kavro.1*")
  echo "package: this image leaves out manual pages; kavro's own is let through"
fi
remove() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq kavro >/dev/null 2>&1 || true
}
trap remove EXIT

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${keep_manual[@]}" "$root/$deb" >/dev/null
# The installed files, not the build's: /usr/bin/kavro and the page man finds.
/usr/bin/kavro --version
man -w kavro
for path in /usr/bin/kavro /usr/lib/kavro/kavro-x11.so /usr/lib/kavro/kavro-terminal.so \
  /usr/share/man/man1/kavro.1 /usr/share/doc/kavro/examples/download.ini; do
  dpkg -L kavro | grep -qx "$path" || { echo "package: $path is not in the package" >&2; exit 1; }
done
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq kavro >/dev/null
if dpkg-query -W -f='${Status}' kavro 2>/dev/null | grep -q "install ok installed"; then
  echo "package: kavro is still installed after its removal" >&2
  exit 1
fi
echo "package: installed, run, found by man, and removed again"
