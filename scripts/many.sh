#!/usr/bin/env bash
# Load check: N runs of KAVRO started at once against one vsftpd on 127.0.0.1, each with
# [Settings] Retries, each downloading the same file into a directory of its own. With N=1000
# vsftpd's listen queue (32) overflows and it turns clients away; every run must still end
# Success, with a file identical to the served one, by retrying what failed. Loopback only.
#
#   scripts/many.sh [N]                        default: 1000
#   MANY_SIZE_KIB=256 scripts/many.sh 1000     the file's size (default 256 KiB)
#   MANY_RETRIES=5 MANY_WAIT=5 MANY_TIMEOUT=30 the scripts' Retries, RetryWait and Timeout
#   MANY_MAX_CLIENTS=100 scripts/many.sh 1000  vsftpd serves at most 100 sessions at once and
#                                              turns the rest away with 421 (default 0: no limit)
#   MANY_KEEP=1 scripts/many.sh 10             keep the scratch directory (its path is printed)
#   KAVRO_BINARY=/path/to/kavro scripts/many.sh   use that binary, build nothing
#
# Prints how the runs ended (Success, Failure), how many files are identical, how many runs
# retried and how often, the most attempts one run needed, and the time from the first start
# to the last end. Exits 1 unless every run ended Success with an identical file.
#
# A run whose connect is accepted by the kernel but dropped from a full listen queue hears no
# greeting, and waits Timeout seconds before its retry: MANY_TIMEOUT keeps that short. The
# kernel queue is somaxconn's, but vsftpd asks for 32.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
count=${1:-1000}
size_kib=${MANY_SIZE_KIB:-256}
retries=${MANY_RETRIES:-5}
wait_s=${MANY_WAIT:-5}
timeout_s=${MANY_TIMEOUT:-30}
max_clients=${MANY_MAX_CLIENTS:-0}
for value in "$count" "$size_kib" "$retries" "$wait_s" "$timeout_s" "$max_clients"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "many: $value is not a whole number" >&2; exit 2; }
done
[ "$count" -ge 1 ] || { echo "many: N is at least 1" >&2; exit 2; }

# ---- What it needs: a Release build and vsftpd ----------------------------------------------
if [ ! -x /usr/sbin/vsftpd ] || [ ! -x /usr/bin/python3 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq vsftpd python3
fi
kavro=$(realpath -m "${KAVRO_BINARY:-$repo/build-release/kavro}")
if [ -z "${KAVRO_BINARY:-}" ]; then
  scripts/deps.sh
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-release -j "$(nproc)" --target kavro >/dev/null
fi
# Each run holds a few descriptors, vsftpd a few per session; the shell starts them all.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro-many-XXXXXX")
server_pid="" run_pids=()
cleanup() {
  # Our own processes, by id: the runs still going (after a Ctrl+C), vsftpd's sessions, vsftpd.
  for pid in "${run_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then
    sessions=$(pgrep -P "$server_pid" || true)
    kill "$server_pid" $sessions 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "${MANY_KEEP:-}" ]; then echo "many: kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

served=$scratch/served
mkdir -p "$served" "$scratch/empty" "$scratch/runs"
chmod 755 "$served" "$scratch/empty"
head -c "$((size_kib * 1024))" /dev/urandom > "$served/file.bin"
chmod 644 "$served/file.bin"

# vsftpd as the tests run it: in the foreground, as the user who started it, anonymous users
# reading the served directory; no limit on clients (unless MANY_MAX_CLIENTS sets one), so that
# the listen queue is what fills.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$scratch/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$served
write_enable=NO
connect_from_port_20=NO
secure_chroot_dir=$scratch/empty
seccomp_sandbox=NO
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
max_clients=$max_clients
max_per_ip=0
idle_session_timeout=120
data_connection_timeout=120
EOF
/usr/sbin/vsftpd "$scratch/vsftpd.conf" > "$scratch/vsftpd.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/vsftpd.out" >&2; exit 1; }
  sleep 0.05
done

for i in $(seq 1 "$count"); do
  mkdir -p "$scratch/runs/$i"
  cat > "$scratch/runs/$i/many.ini" <<EOF
[KAVRO]
FTPCommand1=CONN 127.0.0.1:$port
FTPCommand2=USER anonymous
FTPCommand3=PASS kavro@many
FTPCommand4=TYPE I
FTPCommand5=PORT
FTPCommand6=RETR file.bin copy.bin
FTPCommand7=QUIT
[Settings]
Retries=$retries
RetryWait=$wait_s
Timeout=$timeout_s
EOF
  # no_anon_password: USER anonymous logs in with 230 at once, and the PASS line is not sent.
done

echo "many: $count runs against vsftpd on 127.0.0.1:$port (max_clients=$max_clients)," \
     "Retries=$retries RetryWait=$wait_s Timeout=$timeout_s, a file of $size_kib KiB" >&2
started=$(date +%s.%N)
for i in $(seq 1 "$count"); do
  (cd "$scratch/runs/$i" && exec env KAVRO_UI=headless "$kavro" --exit-status many.ini 2> stderr.txt) &
  run_pids+=($!)
done
failed_exits=0
for pid in "${run_pids[@]}"; do wait "$pid" || failed_exits=$((failed_exits + 1)); done
run_pids=()
ended=$(date +%s.%N)

success=0 failure=0 other=0 identical=0 retried=0 retries_total=0 most=1
for i in $(seq 1 "$count"); do
  dir=$scratch/runs/$i
  case "$(sed -n 's/^ExitCode=//p' "$dir/many.ini" | tr -d '\r')" in
    Success) success=$((success + 1)) ;;
    Failure) failure=$((failure + 1)) ;;
    *) other=$((other + 1)) ;;
  esac
  cmp -s "$served/file.bin" "$dir/copy.bin" 2>/dev/null && identical=$((identical + 1))
  n=$(grep -c '; retry [0-9]* of [0-9]* in ' "$dir/stderr.txt" || true)
  if [ "$n" -gt 0 ]; then
    retried=$((retried + 1))
    retries_total=$((retries_total + n))
    [ $((n + 1)) -le "$most" ] || most=$((n + 1))
  fi
done

printf 'runs            %d\n' "$count"
printf 'ExitCode        Success %d, Failure %d, none %d (exit status not 0: %d)\n' \
  "$success" "$failure" "$other" "$failed_exits"
printf 'identical files %d\n' "$identical"
printf 'runs retried    %d (%d retries in all; at most %d attempt(s) in one run)\n' "$retried" "$retries_total" "$most"
printf 'wall time       %.1f s from the first start to the last end\n' "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
if [ "$failure" -gt 0 ] || [ "$other" -gt 0 ]; then
  echo "many: how the runs that failed ended:" >&2
  for i in $(seq 1 "$count"); do
    grep -h '^kavro: many.ini: \(Failure\|cancelled\)' "$scratch/runs/$i/stderr.txt" 2>/dev/null || true
  done | sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:PORT/' | sort | uniq -c | sort -rn | head -5 >&2
fi
[ "$success" -eq "$count" ] && [ "$identical" -eq "$count" ]
