#!/usr/bin/env bash
# Installs the Debian packages KAVRO needs to build, test and run its demo, where missing.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libncurses-dev libfltk1.3-dev
          python3 python3-pyftpdlib tmux xvfb xdotool imagemagick x11-utils
          dpkg-dev file man-db lintian adduser systemd
          vsftpd)
# TLS: the library, the system's trust store, and pyftpdlib's TLS handler.
packages+=(libssl-dev ca-certificates python3-openssl)
# The offline check and the sanitizer and fuzzer builds.
packages+=(clang libclang-rt-dev strace iproute2)
# The password hashes of the real servers' test users.
packages+=(libcrypt-dev)
# The benchmark's peers and tools (scripts/bench.sh): curl and lftp beside KAVRO, GNU time,
# and openssl for its test CA.
packages+=(curl lftp time openssl)
# The report for programs: JSON (header-only), and the validator its tests check it with.
packages+=(nlohmann-json3-dev python3-jsonschema)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
# ProFTPD and pure-ftpd for the interop tests: unpacked, not installed (they conflict with vsftpd).
"$(dirname "$0")/test-servers.sh"
