#!/usr/bin/env bash
# The install as a user meets it. Builds the program alone (no tests) in build-package/, with
# Debian's hardening flags; checks cmake --install into a scratch prefix; makes the Debian
# package there (cpack -G DEB) and has lintian judge it, failing on any error or warning;
# installs it with apt-get, runs the installed kavro --version, has it load its presenter
# modules, finds its manual page with man -w, verifies the installed systemd units with
# systemd-analyze; then purges it again, and leaves the machine as it found it. CI runs it after
# the README's test command.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
say() { echo "package: $*"; }

# Its own build directory, without tests: the package holds only what this builds.
dir=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
say "configuring $dir/ (Release, no tests, Debian's hardening flags)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
# Where the presenter modules go under the prefix (lib/<triplet>/kavro on Debian).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$dir/CMakeCache.txt")
say "building kavro, its presenter modules and its manual page"
cmake --build "$dir" -j "$(nproc)" >/dev/null

# cmake --install puts the same files under its prefix (/usr/local by default), the units'
# ExecStart naming the program there.
staged=$(mktemp -d)
trap 'rm -rf "$staged"' EXIT
cmake --install "$dir" --prefix "$staged/usr/local" >/dev/null
for path in bin/kavro "$libdir/kavro/kavro-x11.so" "$libdir/kavro/kavro-terminal.so" share/man/man1/kavro.1.gz share/doc/kavro/copyright share/doc/kavro/report.schema.json \
            share/doc/kavro/examples/download.ini \
            lib/systemd/system/kavro@.service lib/systemd/system/kavro@.timer; do
  [ -e "$staged/usr/local/$path" ] || { say "cmake --install made no $path" >&2; exit 1; }
done
grep -qx "ExecStart=$staged/usr/local/bin/kavro --exit-status /etc/kavro/%i.ini" \
  "$staged/usr/local/lib/systemd/system/kavro@.service" ||
  { say "the installed service does not start the installed kavro" >&2; exit 1; }
say "cmake --install: the program, its presenter modules, its manual page, its examples and the units"

rm -f "$dir"/kavro_*.deb
(cd "$dir" && cpack -G DEB)
debs=("$dir"/kavro_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { say "no kavro_*.deb was made" >&2; exit 1; }
deb=${debs[0]}
say "$(basename "$deb"), depends on: $(dpkg-deb -f "$deb" Depends)"

# Debian's judge of a package. One tag does not apply: initial-upload-closes-no-bugs asks the
# first upload of a package to the Debian archive to close its "intent to package" bug, and
# this package is not uploaded there.
tags=$(lintian --fail-on none --suppress-tags initial-upload-closes-no-bugs "$deb" 2>/dev/null)
if grep -E '^[EW]: ' <<<"$tags"; then
  say "lintian found the errors and warnings above" >&2
  exit 1
fi
say "lintian: no errors, no warnings"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "$@"; }

# Images made for containers often tell dpkg to leave out every manual page. A user's machine
# keeps them, so this package's own page is let through: a filter given to dpkg on its command
# line comes after those of its configuration, and the last one that matches decides.
keep_manual=()
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  keep_manual=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/kavro.1*")
  say "this image leaves out manual pages; kavro's own is let through"
fi
# The package makes the system user kavro and keeps it when purged, as Debian does; a user this
# check made goes again with the package.
had_user=0
getent passwd kavro >/dev/null && had_user=1
had_etc=0
[ -d /etc/kavro ] && had_etc=1
remove() {
  apt_get purge -y -qq kavro >/dev/null 2>&1 || true
  if [ "$had_user" -eq 0 ] && getent passwd kavro >/dev/null; then
    "${sudo_cmd[@]}" deluser --quiet --system kavro >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" delgroup --quiet --system kavro >/dev/null 2>&1 || true
  fi
  rm -rf "$staged"
}
trap remove EXIT

apt_get install -y -qq "${keep_manual[@]}" "$root/$deb" >/dev/null
# The installed files, not the build's: /usr/bin/kavro and the page man finds.
/usr/bin/kavro --version
man -w kavro
for path in /usr/bin/kavro "/usr/$libdir/kavro/kavro-x11.so" "/usr/$libdir/kavro/kavro-terminal.so" /usr/share/man/man1/kavro.1.gz /usr/share/doc/kavro/copyright /usr/share/doc/kavro/report.schema.json \
            /usr/share/doc/kavro/changelog.Debian.gz /usr/share/doc/kavro/examples/download.ini \
            /usr/lib/systemd/system/kavro@.service /usr/lib/systemd/system/kavro@.timer; do
  dpkg -L kavro | grep -qx "$path" || { say "$path is not in the package" >&2; exit 1; }
done
# The installed program finds its presenter modules where the package put them: each one loads,
# then finds no display (a socket that is not there) or no terminal, and says so in its own
# words, not that it is missing.
probe="$staged/probe"
mkdir "$probe"
printf '[KAVRO]\r\n' >"$probe/probe.ini"
for ui in x11:"cannot open display" terminal:"standard output is not a terminal"; do
  said=$(cd "$probe" && KAVRO_UI=${ui%%:*} DISPLAY=unix:4242 /usr/bin/kavro probe.ini </dev/null 2>&1 >/dev/null || true)
  grep -q "${ui#*:}" <<<"$said" || { say "the installed kavro did not load its ${ui%%:*} module: $said" >&2; exit 1; }
done
say "the installed kavro loads its presenter modules"
getent passwd kavro >/dev/null || { say "the package made no user kavro" >&2; exit 1; }
[ "$(stat -c '%G %a' /etc/kavro)" = "kavro 2770" ] || { say "/etc/kavro is not the group kavro's" >&2; exit 1; }
# The units as installed: the program they start is there, and so is the page they name.
(cd / && systemd-analyze verify /usr/lib/systemd/system/kavro@.service kavro@nightly.service kavro@nightly.timer)
if systemctl is-enabled kavro@nightly.timer 2>/dev/null | grep -qx enabled; then
  say "the package enabled a timer" >&2
  exit 1
fi
say "installed: kavro runs, man finds it, its units pass systemd-analyze verify, none is enabled"

apt_get purge -y -qq kavro >/dev/null
if dpkg-query -W -f='${Status}' kavro 2>/dev/null | grep -q "installed"; then
  say "kavro is still installed after its removal" >&2
  exit 1
fi
if [ "$had_etc" -eq 0 ] && [ -e /etc/kavro ]; then
  say "/etc/kavro, empty, outlived the purge" >&2
  exit 1
fi
say "installed, run, found by man, verified, and purged again"
