#!/usr/bin/env bash
# Benchmark: KAVRO and curl side by side on the same downloads and uploads, against vsftpd on
# 127.0.0.1, all in active mode, with random data on tmpfs. What is timed is the data phase:
# from the first byte to the last byte of the destination file, so log-in and KAVRO's
# 2-second steps are left out. CPU seconds and peak memory are each client's whole process.
# The rounds are interleaved (every client, size and direction once per round, each round with
# the clients in another order), so a machine whose speed drifts slows all of them alike.
# KAVRO is also run with Debug=1, to show what its trace lines cost.
#
#   scripts/bench.sh [SIZE_MIB ...]            default: 512 2048
#   BENCH_ROUNDS=5 scripts/bench.sh 1 4096     rounds (default 5); any sizes
#   BENCH_CPUS=2,3 scripts/bench.sh 512        vsftpd and every client on these cores only
#   BENCH_CPUS=3 BENCH_SERVER_CPUS=2 ...       every client on core 3, vsftpd on core 2
#   BENCH_PAUSE=0 scripts/bench.sh 512         seconds of quiet before each measurement (10)
#
# Unpinned, the scheduler may put a client and vsftpd's session process near each other in
# one round and far apart in the next, and a round's rate and CPU seconds jump with it. With
# BENCH_CPUS (a taskset list) every client, KAVRO and curl alike, runs on those cores, and so
# does vsftpd unless BENCH_SERVER_CPUS gives it cores of its own. Unset, nothing is pinned.
#
# Each measurement writes a fresh destination of the transfer's size, and the one before it has
# just freed as much. On a virtual machine that hands free memory back to its host, how fast
# those fresh pages come depends on how long ago the last run freed its own: a client whose
# data phase starts at once after the previous run ends meets other pages than one that starts
# seconds later. KAVRO's first data byte comes 12 s after its start (its transfer is the
# sixth command, and commands start on 2-second steps), curl's at once. So curl starts 12 s
# after KAVRO would: every client's data phase begins the same time (the pause and 12 s)
# after the previous run freed its pages.
#
# Prints, for each size and direction, the median and the range over the rounds of each
# client's rate, CPU seconds and peak memory, and KAVRO's ratios to curl. Beside them, vsftpd's
# CPU seconds for each client's session, and that time as a share of the data phase: a share
# near 1 means the server was busy all along, so the rate was set by the server, not the client.
#
# An upload's rate is vsftpd's, and vsftpd's CPU seconds for the same upload by the same client
# range widely within one run (3.2-4.5 s for 2 GiB, say): the kernel copies a connection's bytes
# into a reader's buffer up to five times slower when the buffer lies a few bytes past where the
# bytes lie within a page, and where they lie changes from one connection to the next. Read an
# upload's ratio beside the vsftpd column, and over several runs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(512 2048)
rounds=${BENCH_ROUNDS:-5}
pause=${BENCH_PAUSE:-10}
kavro_lead=12  # seconds from KAVRO's start to its first data byte: six 2-second steps
[[ $pause =~ ^[0-9]+$ ]] || { echo "bench: BENCH_PAUSE is a whole number of seconds" >&2; exit 1; }
pin=() server_pin=()
server_cpus=${BENCH_SERVER_CPUS:-${BENCH_CPUS:-}}
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
[ -z "$server_cpus" ] || server_pin=(taskset -c "$server_cpus")
for cpus in ${BENCH_CPUS:-} $server_cpus; do
  taskset -c "$cpus" true || { echo "bench: $cpus is no CPU list taskset takes" >&2; exit 1; }
done

# ---- What it needs: a Release build, vsftpd, curl, python3 -----------------------------
need=()
for tool in /usr/sbin/vsftpd:vsftpd /usr/bin/curl:curl /usr/bin/python3:python3 /usr/bin/time:time; do
  [ -x "${tool%%:*}" ] || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi
kavro=$(realpath -m "${KAVRO_BINARY:-$repo/build-release/kavro}")  # -m: not built yet on a fresh clone
if [ -z "${KAVRO_BINARY:-}" ]; then
  scripts/deps.sh
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-release -j "$(nproc)" --target kavro >/dev/null
fi

# ---- Scratch on tmpfs, so that neither client waits for a disk ----------------------------
shm=/dev/shm
[ "$(stat -f -c %T "$shm" 2>/dev/null)" = tmpfs ] || { echo "bench: $shm is not a tmpfs" >&2; exit 1; }
scratch=$(mktemp -d "$shm/kavro-bench-XXXXXX")
reaper_pid="" server_pid=""
cleanup() {
  if [ -n "$reaper_pid" ]; then
    # The listener, any process left to the reaper, then any session process the listener
    # forked that is still there: ours, by id. The reaper ends with the listener.
    children=$(pgrep -P "$reaper_pid" || true)
    [ -z "$server_pid" ] || children="$children $(pgrep -P "$server_pid" || true)"
    kill $children 2>/dev/null || true
    wait "$reaper_pid" 2>/dev/null || true
  fi
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The served tree: the files to download in the root (which vsftpd wants unwritable), and
# in/ for uploads, writable by vsftpd's anonymous user.
served=$scratch/served run=$scratch/run
mkdir -p "$served/in" "$run/dl" "$scratch/empty"
chmod 755 "$served" "$scratch/empty"
chmod 777 "$served/in"
for size in "${sizes[@]}"; do
  head -c "$((size * 1024 * 1024))" /dev/urandom > "$served/data-$size.bin"
  chmod 644 "$served/data-$size.bin"
done

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$scratch/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$served
write_enable=YES
anon_upload_enable=YES
anon_umask=022
connect_from_port_20=NO
pasv_enable=NO
xferlog_enable=NO
vsftpd_log_file=/dev/null
dual_log_enable=NO
syslog_enable=NO
secure_chroot_dir=$scratch/empty
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
max_clients=20
EOF
${server_pin[@]+"${server_pin[@]}"} /usr/bin/python3 scripts/bench_reaper.py /usr/sbin/vsftpd "$scratch/vsftpd.conf" \
  > "$scratch/vsftpd.out" 2>&1 &
reaper_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$reaper_pid" 2>/dev/null || { cat "$scratch/vsftpd.out" >&2; exit 1; }
  sleep 0.05
done
server_pid=$(pgrep -P "$reaper_pid")

script() {  # debug, transfer line
  cat <<EOF
[KAVRO]
FTPCommand1=CONN 127.0.0.1:$port
FTPCommand2=USER anonymous
FTPCommand3=PASS kavro@bench
FTPCommand4=TYPE I
FTPCommand5=PORT
FTPCommand6=$2
FTPCommand7=QUIT
[Settings]
Debug=$1
EOF
}

# vsftpd's CPU seconds so far, its session processes included once they are reaped: the
# listener's own time, that of the children it has waited for, and that of the processes
# left to the reaper.
ticks=$(getconf CLK_TCK)
server_cpu() {
  awk -v tick="$ticks" 'FNR == NR { own = $14 + $15 + $16 + $17; next }
                        { printf "%.2f", (own + $16 + $17) / tick }' "/proc/$server_pid/stat" "/proc/$reaper_pid/stat"
}

# The session of the client that just ended, reaped: a client that quits does not wait for
# the server's processes to end. Bounded, so that a session that lingers costs at most 5 s.
await_sessions() {
  for _ in $(seq 1 100); do
    if ! pgrep -P "$server_pid" > /dev/null && [ "$(pgrep -c -P "$reaper_pid")" -le 1 ]; then return 0; fi
    sleep 0.05
  done
}

# One measurement: runs the client, checks the copy, appends a result line.
#   client (kavro, kavro-debug, curl), size, direction (download, upload)
results=$scratch/results
measure() {
  local client=$1 size=$2 dir=$3 bytes=$(($2 * 1024 * 1024))
  local source=$served/data-$size.bin dest cmd
  if [ "$dir" = download ]; then dest=$run/dl; else dest=$served/in; fi
  rm -f "$dest"/*
  case "$client/$dir" in
    kavro*/download)
      script "$([ "$client" = kavro-debug ] && echo 1 || echo 0)" "RETR data-$size.bin dl/copy.bin" > "$run/b.ini"
      cmd=(env KAVRO_UI=headless "$kavro" b.ini) ;;
    kavro*/upload)
      script "$([ "$client" = kavro-debug ] && echo 1 || echo 0)" "STOR in/copy.bin $source" > "$run/b.ini"
      cmd=(env KAVRO_UI=headless "$kavro" b.ini) ;;
    curl/download)
      cmd=(curl -s -S --ftp-port 127.0.0.1 -o "$dest/copy.bin" "ftp://anonymous:kavro%40bench@127.0.0.1:$port/data-$size.bin") ;;
    curl/upload)
      cmd=(curl -s -S --ftp-port 127.0.0.1 -T "$source" "ftp://anonymous:kavro%40bench@127.0.0.1:$port/in/copy.bin") ;;
  esac
  if [ "$client" = curl ]; then sleep "$((pause + kavro_lead))"; else sleep "$pause"; fi
  local line server_before
  server_before=$(server_cpu)  # the session before this one was awaited at its end
  line=$(cd "$run" && /usr/bin/python3 "$repo/scripts/bench_measure.py" "$dest" "$bytes" 900 ${pin[@]+"${pin[@]}"} "${cmd[@]}")
  await_sessions
  line="$line $(awk -v a="$server_before" -v b="$(server_cpu)" 'BEGIN { printf "%.2f", b - a }')"
  local ok=yes
  cmp -s "$source" "$dest/copy.bin" || ok=no
  if [ "${client%%-*}" = kavro ] && ! grep -q '^ExitCode=Success' "$run/b.ini"; then ok=no; fi
  [ "$ok" = yes ] || echo "bench: $client $dir of $size MiB did not arrive whole" >&2
  echo "$client $size $dir $ok $line" >> "$results"
  rm -f "$dest"/* "$run"/b.log
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
clients=(kavro curl kavro-debug)
for round in $(seq 1 "$rounds"); do
  # Each round starts with the next client, so that in every three rounds each client comes
  # first, second and third once: the run before a measurement (its direction, and the memory
  # it freed) then weighs on all of them alike.
  first=$(((round - 1) % ${#clients[@]}))
  order=("${clients[@]:first}" "${clients[@]:0:first}")
  for size in "${sizes[@]}"; do
    for dir in download upload; do
      for client in "${order[@]}"; do
        measure "$client" "$size" "$dir"
      done
    done
  done
  echo "round $round of $rounds done" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- The table ----------------------------------------------------------------------------
echo "vsftpd on 127.0.0.1, active mode, data on tmpfs, $rounds interleaved rounds, $(nproc) cores"
echo "load average before: $load_before, after: $load_after"
echo "clients on CPUs: ${BENCH_CPUS:-any (not pinned)}, vsftpd on CPUs: ${server_cpus:-any (not pinned)}"
echo "pause before each measurement: $pause s"
/usr/bin/python3 - "$results" "${sizes[@]}" <<'EOF'
import math, statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
sizes = sys.argv[2:]
def median(values):
    values = [v for v in values if not math.isnan(v)]
    return statistics.median(values) if values else math.nan
def cells(client, size, direction):
    out = []
    for r in rows:
        if r[:3] == [client, size, direction] and r[3] == "yes" and r[4] != "nan":
            first, last, cpu, peak = float(r[4]), float(r[5]), float(r[6]), int(r[7])
            server = float(r[9])
            mib = int(size)
            # A data phase shorter than a few polls of the destination has no measurable rate.
            phase = last - first if last - first >= 0.005 else math.nan
            out.append((mib / phase, cpu, peak / 1024, server, server / phase))
    return out
def fmt(values, form):
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return "-"
    return ("%s (%s-%s)" % (form, form, form)) % (statistics.median(values), min(values), max(values))
print("%-5s %-9s %-12s %-24s %-22s %-20s %-22s %s" % ("MiB", "direction", "client", "rate MiB/s med (range)", "CPU s med (range)", "peak MiB med (range)", "vsftpd CPU s", "vsftpd busy"))
for size in sizes:
    for direction in ("download", "upload"):
        med = {}
        for client in ("kavro", "curl", "kavro-debug"):
            c = cells(client, size, direction)
            print("%-5s %-9s %-12s %-24s %-22s %-20s %-22s %s" % (size, direction, client,
                  fmt([x[0] for x in c], "%.0f"), fmt([x[1] for x in c], "%.2f"), fmt([x[2] for x in c], "%.1f"),
                  fmt([x[3] for x in c], "%.2f"), fmt([x[4] for x in c], "%.2f")))
            med[client] = [median(v) for v in zip(*c)] if c else None
        k, c, d = med["kavro"], med["curl"], med["kavro-debug"]
        def ratio(a, b):
            return "-" if math.isnan(a) or math.isnan(b) else "x%.2f" % (a / b)
        if k and c:
            # CPU seconds come in hundredths: a ratio of two tiny figures says nothing.
            cpu = ratio(k[1], c[1]) if c[1] >= 0.05 else "-"
            print("%-5s %-9s %-12s rate %s, CPU %s, peak memory %s" % (size, direction, "kavro/curl", ratio(k[0], c[0]), cpu, ratio(k[2], c[2])))
        if k and d:
            print("%-5s %-9s %-12s rate %s" % (size, direction, "debug/plain", ratio(d[0], k[0])))
EOF
