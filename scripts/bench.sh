#!/usr/bin/env bash
# Benchmark: a large download and upload through KAVRO and through curl, side by side, against
# the same local FTP server (pyftpdlib on 127.0.0.1), both in active mode. Prints the CPU time
# and peak memory of each client. KAVRO's wall time includes its 2-second step timer (one tick
# per command), so compare CPU seconds and memory, not wall seconds.
#
#   scripts/bench.sh [size in MiB, default 256]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
size_mib=${1:-256}

kavro=${KAVRO_BINARY:-$repo/build/kavro}
[ -x "$kavro" ] || { scripts/deps.sh; scripts/build.sh; }
command -v curl >/dev/null || { echo "curl is needed: apt-get install curl" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro-bench-XXXXXX")
served=$scratch/server run=$scratch/run
mkdir -p "$served" "$run"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$served/big.bin"
cp "$served/big.bin" "$run/up.bin"

/usr/bin/python3 tests/tools/pyftpd_server.py --root "$served" --quiet > "$scratch/port" 2>/dev/null &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' "$scratch/port"); [ -n "$port" ] && break; sleep 0.1
done
[ -n "$port" ] || { echo "the FTP server did not start" >&2; exit 1; }

cat > "$run/down.ini" <<EOF
[KAVRO]
FTPCommand1=CONN 127.0.0.1:$port
FTPCommand2=USER kavro
FTPCommand3=PASS secret
FTPCommand4=TYPE I
FTPCommand5=PORT
FTPCommand6=RETR big.bin down.bin
FTPCommand7=QUIT
EOF
sed 's/^FTPCommand6=.*/FTPCommand6=STOR kavro-up.bin up.bin/' "$run/down.ini" > "$run/up.ini"

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%U %S %e %M" -o "$scratch/time" "$@" > /dev/null 2>&1 < /dev/null || true
  read -r user sys wall rss < "$scratch/time"
  printf '%-16s cpu %6.2f s (user %5.2f, sys %5.2f)  wall %6.2f s  peak %7d KiB\n' \
    "$label" "$(awk "BEGIN{print $user + $sys}")" "$user" "$sys" "$wall" "$rss"
}

echo "$size_mib MiB over 127.0.0.1, active mode"
cd "$run"
measure "kavro download" env KAVRO_UI=headless "$kavro" down.ini
cmp -s down.bin "$served/big.bin" || echo "  kavro download differs!"
measure "curl download" curl -s -P 127.0.0.1 -u kavro:secret -o curl.bin "ftp://127.0.0.1:$port/big.bin"
measure "kavro upload" env KAVRO_UI=headless "$kavro" up.ini
cmp -s up.bin "$served/kavro-up.bin" || echo "  kavro upload differs!"
measure "curl upload" curl -s -P 127.0.0.1 -u kavro:secret -T up.bin "ftp://127.0.0.1:$port/curl-up.bin"
grep -h ExitCode down.ini up.ini
