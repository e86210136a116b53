#!/usr/bin/env bash
# Benchmark: KAVRO beside curl and lftp against vsftpd on 127.0.0.1, in every mode, in one run,
# with the machine's own limit beside them. Data on tmpfs.
#
#   1. Bulk transfers (SIZE_MIB each, download and upload) in active mode, passive mode, and
#      TLS (AUTH TLS, PROT P: explicit, with a test CA made at start-up) on passive and on
#      active data connections. What is timed is the data phase: from the first byte to the
#      last byte of the destination file, so log-in and log-out are left out; CPU seconds and
#      peak memory are each client's whole process. KAVRO is also run with Debug=1 in active
#      mode, to show what its trace lines cost. The limit is a raw copy of the same bytes over a
#      loopback connection, 64 KiB blocks from file to socket and from socket to file
#      (scripts/bench_limit.c), its sender on the server's cores.
#   2. The small job: 7 commands that fetch a 1 KiB file in active mode, timed whole from the
#      start of the process to its end; KAVRO with StepTime=2000 (the default) and StepTime=0,
#      curl, lftp, and the limit (the same 1 KiB through bench_limit, process start included).
#   3. Many small jobs at once: BENCH_MANY copies of the small job let go at the same moment
#      (KAVRO with StepTime=0, and curl), against one vsftpd: the wall time for all of them,
#      their CPU seconds together, and their private memory (scripts/bench_many.py). vsftpd
#      listens here through scripts/bench_inetd.c, one vsftpd per connection as from inetd:
#      its own listener queues 32 connections, and the SYN cookies the kernel answers the rest
#      with leave some clients connected to nothing, waiting for a greeting that never comes.
#
#   scripts/bench.sh [SIZE_MIB ...]             default: 512
#   BENCH_ROUNDS=5 scripts/bench.sh 1 4096      bulk rounds (default 5); any sizes
#   BENCH_SMALL_ROUNDS=20                       rounds of the small job (StepTime=0, curl, lftp)
#   BENCH_SLOW_ROUNDS=3                         rounds of the small job with StepTime=2000 (16 s each)
#   BENCH_MANY=1000 BENCH_MANY_ROUNDS=3         many small jobs at once: how many, how often
#   BENCH_CPUS=2,3 scripts/bench.sh 512         vsftpd and every client on these cores only
#   BENCH_CPUS=3 BENCH_SERVER_CPUS=2 ...        every client on core 3, vsftpd on core 2
#   BENCH_PAUSE=0 scripts/bench.sh 512          seconds of quiet before each bulk measurement (10)
#
# Unpinned, the scheduler may put a client and vsftpd's session process near each other in
# one round and far apart in the next, and a round's rate and CPU seconds jump with it. With
# BENCH_CPUS (a taskset list) every client, and the limit's receiver, runs on those cores, and
# so does vsftpd (and the limit's sender) unless BENCH_SERVER_CPUS gives it cores of its own.
# Unset, nothing is pinned.
#
# Each bulk measurement writes a fresh destination of the transfer's size, and the one before
# it has just freed as much. On a virtual machine that hands free memory back to its host, how
# fast those fresh pages come depends on how long ago the last run freed its own: every client
# starts after the same pause (BENCH_PAUSE), and every one's data phase begins at once after
# its start (KAVRO runs the bulk transfers with StepTime=0; with the default, its first data
# byte would come 12 s after its start, at its sixth 2-second step), so every client's data
# phase begins the same time after the previous run freed its pages.
#
# The rounds are interleaved (every mode, size, direction and client once per round, each round
# with the clients in another order), so a machine whose speed drifts slows all of them alike.
#
# Prints, for each mode, size and direction, the median and the range over the rounds of each
# client's rate, CPU seconds and peak memory, and each client's rate as a ratio to its best peer
# (the fastest other client) and to the limit. Beside them, vsftpd's CPU seconds for each
# client's session, and that time as a share of the data phase: a share near 1 means the server
# was busy all along, so the rate was set by the server, not the client. For the small job, the
# same with its whole time; for many jobs at once, KAVRO's figures as ratios to curl's.
#
# An upload's rate is vsftpd's, and vsftpd's CPU seconds for the same upload by the same client
# range widely within one run (3.2-4.5 s for 2 GiB, say): the kernel copies a connection's bytes
# into a reader's buffer up to five times slower when the buffer lies a few bytes past where the
# bytes lie within a page, and where they lie changes from one connection to the next. Read an
# upload's ratio beside the vsftpd column, and over several runs.
#
# curl 7.88 cannot use TLS on an active data connection (it stops once the server has
# connected); a curl that cannot is left out of that mode, and the table says so.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(512)
rounds=${BENCH_ROUNDS:-5}
small_rounds=${BENCH_SMALL_ROUNDS:-20}
slow_rounds=${BENCH_SLOW_ROUNDS:-3}
many=${BENCH_MANY:-1000}
many_rounds=${BENCH_MANY_ROUNDS:-3}
pause=${BENCH_PAUSE:-10}
for number in "$rounds" "$small_rounds" "$slow_rounds" "$many" "$many_rounds" "$pause"; do
  [[ $number =~ ^[0-9]+$ ]] || { echo "bench: $number is not a whole number" >&2; exit 1; }
done
pin=() server_pin=()
server_cpus=${BENCH_SERVER_CPUS:-${BENCH_CPUS:-}}
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
[ -z "$server_cpus" ] || server_pin=(taskset -c "$server_cpus")
for cpus in ${BENCH_CPUS:-} $server_cpus; do
  taskset -c "$cpus" true || { echo "bench: $cpus is no CPU list taskset takes" >&2; exit 1; }
done

# ---- What it needs: a Release build, vsftpd, curl, lftp, python3, openssl, a C compiler ----
need=()
for tool in /usr/sbin/vsftpd:vsftpd /usr/bin/curl:curl /usr/bin/lftp:lftp /usr/bin/python3:python3 \
  /usr/bin/time:time /usr/bin/openssl:openssl /usr/bin/cc:gcc; do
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

# ---- Scratch on tmpfs, so that no client waits for a disk ----------------------------------
shm=/dev/shm
[ "$(stat -f -c %T "$shm" 2>/dev/null)" = tmpfs ] || { echo "bench: $shm is not a tmpfs" >&2; exit 1; }
scratch=$(mktemp -d "$shm/kavro-bench-XXXXXX")
reapers=() listeners=()
cleanup() {
  # Each server's listener, any process left to its reaper, then any session process the
  # listener forked that is still there: ours, by id. A reaper ends with its listener.
  local i children
  for i in "${!reapers[@]}"; do
    children=$(pgrep -P "${reapers[$i]}" || true)
    [ -z "${listeners[$i]:-}" ] || children="$children $(pgrep -P "${listeners[$i]}" || true)"
    kill $children 2>/dev/null || true
    wait "${reapers[$i]}" 2>/dev/null || true
  done
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cc -O2 -o "$scratch/bench_limit" scripts/bench_limit.c
cc -O2 -o "$scratch/bench_inetd" scripts/bench_inetd.c

# The served tree: the files to download in the root (which vsftpd wants unwritable), and
# in/ for uploads, writable by vsftpd's anonymous user.
served=$scratch/served run=$scratch/run
mkdir -p "$served/in" "$run/dl" "$run/many" "$scratch/empty"
chmod 755 "$served" "$scratch/empty"
chmod 777 "$served/in"
for size in "${sizes[@]}"; do
  head -c "$((size * 1024 * 1024))" /dev/urandom > "$served/data-$size.bin"
  chmod 644 "$served/data-$size.bin"
done
head -c 1024 /dev/urandom > "$served/small.bin"
chmod 644 "$served/small.bin"

# A test CA and the server's certificate for 127.0.0.1, made for this run alone.
ca=$scratch/ca
mkdir -p "$ca"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
  -subj "/CN=KAVRO bench CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
  > "$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
  -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null

# Every client's own settings are left out (~/.curlrc, ~/.lftprc, lftp's history), and the
# clients are started directly, with no program in between whose start would count.
mkdir -p "$scratch/home"
export HOME=$scratch/home KAVRO_UI=headless

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port) many_port=$(free_port) limit_port=$(free_port)
# One vsftpd for every mode: TLS offered (a client that asks gets it), passive mode allowed.
vsftpd_config() {  # listen (YES: its own listener; NO: inetd's)
  cat <<EOF
listen=$1
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$served
write_enable=YES
anon_upload_enable=YES
anon_umask=022
connect_from_port_20=NO
pasv_enable=YES
xferlog_enable=NO
vsftpd_log_file=/dev/null
dual_log_enable=NO
syslog_enable=NO
secure_chroot_dir=$scratch/empty
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$ca/server.pem
rsa_private_key_file=$ca/server.key
EOF
}
{ vsftpd_config YES; printf 'listen_address=127.0.0.1\nlisten_port=%s\nmax_clients=20\n' "$port"; } > "$scratch/vsftpd.conf"
vsftpd_config NO > "$scratch/vsftpd-inetd.conf"

# Starts a server under its reaper (scripts/bench_reaper.py); sets `listener` and `reaper`.
start_server() {  # port, command...
  local at=$1
  shift
  ${server_pin[@]+"${server_pin[@]}"} /usr/bin/python3 scripts/bench_reaper.py "$@" > "$scratch/server-$at.out" 2>&1 &
  reaper=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$at") 2>/dev/null && break
    kill -0 "$reaper" 2>/dev/null || { cat "$scratch/server-$at.out" >&2; exit 1; }
    sleep 0.05
  done
  listener=$(pgrep -P "$reaper")
  reapers+=("$reaper")
  listeners+=("$listener")
}
start_server "$port" /usr/sbin/vsftpd "$scratch/vsftpd.conf"
server_pid=$listener reaper_pid=$reaper

# A server's CPU seconds so far, its session processes included once they are reaped: the
# listener's own time, that of the children it has waited for, and that of the processes left
# to the reaper.
ticks=$(getconf CLK_TCK)
server_cpu() {  # listener, reaper
  awk -v tick="$ticks" 'FNR == NR { own = $14 + $15 + $16 + $17; next }
                        { printf "%.2f", (own + $16 + $17) / tick }' "/proc/$1/stat" "/proc/$2/stat"
}

# The session of the client that just ended, reaped: a client that quits does not wait for
# the server's processes to end. Bounded, so that a session that lingers costs at most 5 s.
await_sessions() {  # listener, reaper
  for _ in $(seq 1 100); do
    if ! pgrep -P "$1" > /dev/null && [ "$(pgrep -c -P "$2")" -le 1 ]; then return 0; fi
    sleep 0.05
  done
}

# ---- The clients ----------------------------------------------------------------------------
# KAVRO's script: the session, in TLS when asked, the data mode, one transfer.
script() {  # port, debug, steptime, tls (0/1), data word (PORT/PASV), transfer line
  local lines=("CONN 127.0.0.1:$1")
  [ "$4" = 0 ] || lines+=("AUTH TLS" "PBSZ 0" "PROT P")
  lines+=("USER anonymous" "PASS kavro@bench" "TYPE I" "$5" "$6" "QUIT")
  echo "[KAVRO]"
  local n=1
  for line in "${lines[@]}"; do
    echo "FTPCommand$n=$line"
    n=$((n + 1))
  done
  echo "[Settings]"
  echo "Debug=$2"
  echo "StepTime=$3"
  [ "$4" = 0 ] || echo "CAFile=$ca/ca.pem"
}

# lftp's session: retries off, no history written, TLS only when asked (it asks for it
# whenever the server offers it, otherwise), the data mode.
lftp_command() {  # tls (0/1), passive (on/off), transfer
  local tls="set ftp:ssl-allow no"
  [ "$1" = 0 ] || tls="set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $ca/ca.pem"
  echo "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 60; set cmd:save-cwd-history no;" \
    "set cmd:save-rl-history no; set ftp:passive-mode $2; $tls;" \
    "open -u anonymous,kavro@bench ftp://127.0.0.1:$port; $3"
}

# The command line of one client for one transfer, into `cmd`.
#   client (kavro, kavro-debug, curl, lftp), mode (active, passive, tls-passive, tls-active),
#   direction (download, upload), remote name, local file, StepTime for KAVRO
client_command() {
  local client=$1 mode=$2 dir=$3 remote=$4 local_file=$5 step=${6:-0}
  local tls=0 word=PORT passive=off curl_mode=(--ftp-port 127.0.0.1) curl_tls=()
  case "$mode" in
    passive) word=PASV passive=on curl_mode=(--ftp-pasv) ;;
    tls-passive) tls=1 word=PASV passive=on curl_mode=(--ftp-pasv) ;;
    tls-active) tls=1 ;;
  esac
  [ "$tls" = 0 ] || curl_tls=(--ssl-reqd --cacert "$ca/ca.pem")
  local url="ftp://anonymous:kavro%40bench@127.0.0.1:$port/$remote"
  case "$client/$dir" in
    kavro*/download)
      script "$port" "$([ "$client" = kavro-debug ] && echo 1 || echo 0)" "$step" "$tls" "$word" \
        "RETR $remote $local_file" > "$run/b.ini"
      cmd=("$kavro" b.ini) ;;
    kavro*/upload)
      script "$port" "$([ "$client" = kavro-debug ] && echo 1 || echo 0)" "$step" "$tls" "$word" \
        "STOR $remote $local_file" > "$run/b.ini"
      cmd=("$kavro" b.ini) ;;
    curl/download) cmd=(curl -s -S "${curl_mode[@]}" ${curl_tls[@]+"${curl_tls[@]}"} -o "$local_file" "$url") ;;
    curl/upload) cmd=(curl -s -S "${curl_mode[@]}" ${curl_tls[@]+"${curl_tls[@]}"} -T "$local_file" "$url") ;;
    lftp/download) cmd=(lftp -c "$(lftp_command "$tls" "$passive" "get $remote -o $local_file")") ;;
    lftp/upload) cmd=(lftp -c "$(lftp_command "$tls" "$passive" "put $local_file -o $remote")") ;;
  esac
}

# The clients of each mode. A curl that cannot do TLS on an active data connection is left out
# of that mode (a probe with the small file, bounded).
modes=(active passive tls-passive tls-active)
declare -A mode_clients=([active]="kavro curl lftp kavro-debug" [passive]="kavro curl lftp"
                         [tls-passive]="kavro curl lftp" [tls-active]="kavro curl lftp")
curl_left_out=""
client_command curl tls-active download small.bin "$run/dl/probe.bin"
if ! (cd "$run" && timeout 10 "${cmd[@]}" >/dev/null 2>&1) || ! cmp -s "$served/small.bin" "$run/dl/probe.bin"; then
  mode_clients[tls-active]="kavro lftp"
  curl_left_out="curl $(curl --version | head -1 | cut -d' ' -f2) cannot use TLS on an active data connection: left out of tls-active"
fi
rm -f "$run/dl/probe.bin"
await_sessions "$server_pid" "$reaper_pid"

results=$scratch/results
# One bulk measurement: runs the client, checks the copy, appends a result line.
measure() {  # client, mode, size, direction
  local client=$1 mode=$2 size=$3 dir=$4 bytes=$(($3 * 1024 * 1024))
  local source=$served/data-$size.bin dest
  if [ "$dir" = download ]; then dest=$run/dl; else dest=$served/in; fi
  rm -f "$dest"/*
  if [ "$dir" = download ]; then
    client_command "$client" "$mode" download "data-$size.bin" "$run/dl/copy.bin"
  else
    client_command "$client" "$mode" upload "in/copy.bin" "$source"
  fi
  sleep "$pause"
  local line server_before
  server_before=$(server_cpu "$server_pid" "$reaper_pid")  # the session before this one was awaited at its end
  line=$(cd "$run" && /usr/bin/python3 "$repo/scripts/bench_measure.py" "$dest" "$bytes" 900 ${pin[@]+"${pin[@]}"} "${cmd[@]}")
  await_sessions "$server_pid" "$reaper_pid"
  line="$line $(awk -v a="$server_before" -v b="$(server_cpu "$server_pid" "$reaper_pid")" 'BEGIN { printf "%.2f", b - a }')"
  local ok=yes
  cmp -s "$source" "$dest/copy.bin" || ok=no
  if [ "${client%%-*}" = kavro ] && ! grep -q '^ExitCode=Success' "$run/b.ini"; then ok=no; fi
  [ "$ok" = yes ] || echo "bench: $client $mode $dir of $size MiB did not arrive whole" >&2
  echo "bulk $mode $client $size $dir $ok $line" >> "$results"
  rm -f "$dest"/* "$run"/b.log
}

# The limit: the same bytes from file to file over loopback, its sender on the server's cores.
measure_limit() {  # size
  local size=$1 bytes=$(($1 * 1024 * 1024))
  rm -f "$run/dl"/*
  sleep "$pause"
  ${server_pin[@]+"${server_pin[@]}"} "$scratch/bench_limit" send "$limit_port" "$served/data-$size.bin" &
  local sender=$!
  local line
  line=$(/usr/bin/python3 scripts/bench_measure.py "$run/dl" "$bytes" 900 ${pin[@]+"${pin[@]}"} \
    "$scratch/bench_limit" receive "$limit_port" "$run/dl/copy.bin")
  wait "$sender" || true
  local ok=yes
  cmp -s "$served/data-$size.bin" "$run/dl/copy.bin" || ok=no
  echo "bulk limit limit $size copy $ok $line 0" >> "$results"
  rm -f "$run/dl"/*
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  # Each round starts with the next client, so that over the rounds each client comes first,
  # second and third in turn: the run before a measurement (its direction, and the memory
  # it freed) then weighs on all of them alike.
  for size in "${sizes[@]}"; do
    measure_limit "$size"
    for mode in "${modes[@]}"; do
      read -r -a clients <<< "${mode_clients[$mode]}"
      first=$(((round - 1) % ${#clients[@]}))
      order=("${clients[@]:first}" "${clients[@]:0:first}")
      for dir in download upload; do
        for client in "${order[@]}"; do
          measure "$client" "$mode" "$size" "$dir"
        done
      done
    done
  done
  echo "bulk round $round of $rounds done" >&2
done

# ---- The small job -------------------------------------------------------------------------
measure_small() {  # client (kavro-2000, kavro-0, curl, lftp, limit)
  local client=$1 line ok=yes
  rm -f "$run/dl"/*
  case "$client" in
    kavro-*) client_command kavro active download small.bin dl/small.bin "${client#kavro-}" ;;
    limit)
      ${server_pin[@]+"${server_pin[@]}"} "$scratch/bench_limit" send "$limit_port" "$served/small.bin" &
      sender=$!
      cmd=("$scratch/bench_limit" receive "$limit_port" "$run/dl/small.bin") ;;
    *) client_command "$client" active download small.bin "$run/dl/small.bin" ;;
  esac
  line=$(cd "$run" && ${pin[@]+"${pin[@]}"} /usr/bin/python3 "$repo/scripts/bench_small.py" "${cmd[@]}")
  [ "$client" != limit ] || wait "$sender" || true
  await_sessions "$server_pid" "$reaper_pid"
  cmp -s "$served/small.bin" "$run/dl/small.bin" || ok=no
  if [ "${client%%-*}" = kavro ] && ! grep -q '^ExitCode=Success' "$run/b.ini"; then ok=no; fi
  [ "$ok" = yes ] || echo "bench: the small job by $client did not arrive whole" >&2
  echo "small $client $ok $line" >> "$results"
  rm -f "$run/dl"/* "$run"/b.log
  sleep 0.2
}
small_clients=(kavro-0 curl lftp limit)
for round in $(seq 1 "$small_rounds"); do
  first=$(((round - 1) % ${#small_clients[@]}))
  for client in "${small_clients[@]:first}" "${small_clients[@]:0:first}"; do measure_small "$client"; done
done
for round in $(seq 1 "$slow_rounds"); do measure_small kavro-2000; done
echo "small job done" >&2

# ---- Many small jobs at once -------------------------------------------------------------------
start_server "$many_port" "$scratch/bench_inetd" "$many_port" /usr/sbin/vsftpd "$scratch/vsftpd-inetd.conf"
many_listener=$listener many_reaper=$reaper
for i in $(seq 0 $((many - 1))); do
  n=$(printf %04d "$i")
  script "$many_port" 0 0 0 PORT "RETR small.bin k$n.bin" > "$run/many/j$n.ini"
done
measure_many() {  # client (kavro, curl)
  local client=$1 line before ok=0
  rm -f "$run/many"/*.bin "$run/many"/*.log
  sleep 2
  if [ "$client" = kavro ]; then
    cmd=("$kavro" --exit-status "j{i}.ini")
  else
    cmd=(curl -s -S --ftp-port 127.0.0.1 -o "c{i}.bin" "ftp://anonymous:kavro%40bench@127.0.0.1:$many_port/small.bin")
  fi
  before=$(server_cpu "$many_listener" "$many_reaper")
  line=$(cd "$run/many" && ${pin[@]+"${pin[@]}"} /usr/bin/python3 "$repo/scripts/bench_many.py" "$many" "${cmd[@]}")
  for _ in $(seq 1 200); do  # every session reaped, within 10 s
    [ -z "$(pgrep -P "$many_listener")" ] && break
    sleep 0.05
  done
  for file in "$run/many"/[kc]*.bin; do cmp -s "$served/small.bin" "$file" && ok=$((ok + 1)); done
  echo "many $client $line $ok $(awk -v a="$before" -v b="$(server_cpu "$many_listener" "$many_reaper")" 'BEGIN { printf "%.2f", b - a }')" >> "$results"
}
for round in $(seq 1 "$many_rounds"); do
  if [ $((round % 2)) = 1 ]; then measure_many kavro; measure_many curl; else measure_many curl; measure_many kavro; fi
done
echo "many jobs done" >&2
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- The tables ---------------------------------------------------------------------------------
echo "vsftpd $(/usr/sbin/vsftpd -v 0>&1 2>&1 | head -1 | awk '{print $NF}') on 127.0.0.1, data on tmpfs, $(nproc) cores;" \
  "$(curl --version | head -1 | cut -d' ' -f1-2), $(lftp --version | head -1 | sed 's/^LFTP | Version \([^ ]*\).*/lftp \1/')"
echo "load average before: $load_before, after: $load_after"
echo "clients on CPUs: ${BENCH_CPUS:-any (not pinned)}, vsftpd on CPUs: ${server_cpus:-any (not pinned)}"
echo "bulk: $rounds interleaved rounds, pause before each measurement: $pause s; small job: $small_rounds rounds" \
  "($slow_rounds with StepTime=2000); many at once: $many, $many_rounds rounds"
[ -z "$curl_left_out" ] || echo "$curl_left_out"
/usr/bin/python3 scripts/bench_report.py "$results"
