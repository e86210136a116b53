#!/usr/bin/env bash
# Demo: installs what is missing, builds the program (quietly, its log kept), starts a local FTP
# server (pyftpdlib on 127.0.0.1, a free port, a scratch directory), runs the example scripts
# against it, and shows what each run left behind: its [STATUS] section and its log. A last
# script fails on purpose, to show what KAVRO says then. Ctrl+C stops it all at once.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# KAVRO_BINARY names an already built kavro and skips the install and build steps.
kavro=${KAVRO_BINARY:-}
if [ -z "$kavro" ]; then
  scripts/deps.sh
  mkdir -p build
  buildlog=$repo/build/demo-build.log
  printf 'Building kavro (log: %s) ... ' "$buildlog"
  if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$(nproc)" --target kavro; } \
      > "$buildlog" 2>&1; then
    echo "failed. The end of the log:"
    tail -20 "$buildlog"
    exit 1
  fi
  echo "done."
  kavro=$repo/build/kavro
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro-demo-XXXXXX")
served=$scratch/server
run=$scratch/run
mkdir -p "$served" "$run"
printf 'Hello from the KAVRO demo server.\n' > "$served/sample.txt"
printf 'Uploaded by the KAVRO demo.\n' > "$run/upload.txt"

server_pid=""
kavro_pid=""
stop() {
  # kavro first, the way Ctrl+C ends a run: cancelled, its exit code written.
  if [ -n "$kavro_pid" ]; then
    kill -TERM "$kavro_pid" 2>/dev/null || true
    wait "$kavro_pid" 2>/dev/null || true
    kavro_pid=""
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop EXIT
trap 'echo; echo "Stopped. Scratch directory kept for a look: $scratch"; stop; exit 130' INT TERM

/usr/bin/python3 tests/tools/pyftpd_server.py --root "$served" --quiet --banner "KAVRO demo server ready." \
  > "$scratch/server.port" 2> "$scratch/server.log" &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' "$scratch/server.port")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The demo FTP server did not start:" >&2
  cat "$scratch/server.log" >&2
  exit 1
fi
echo "FTP server on 127.0.0.1:$port serving $served (anonymous, and user kavro / secret)"

# The examples name a placeholder server; point them at the local one. The copies are yours
# alone, as a script that holds a password should be (kavro warns about one others may read).
for example in download upload exec; do
  sed "s/^\(FTPCommand[0-9]*\)=CONN .*/\1=CONN 127.0.0.1:$port/" "examples/$example.ini" > "$run/$example.ini"
  chmod 600 "$run/$example.ini"
done
# And one that fails: a file the server does not have.
sed -e "s/^\(FTPCommand[0-9]*\)=RETR .*/\1=RETR no-such-file.csv prices.csv/" "$run/download.ini" > "$run/missing.ini"

show_section() {  # prints [STATUS] of a script, up to the next section
  awk 'BEGIN{s=0} /^\[/{s=(toupper($0) ~ /^\[STATUS\]/)} s' "$1"
}
commands() {  # the number of commands a script runs: FTPCommand1, 2, ... up to the first gap
  local n=0
  while grep -qi "^FTPCommand$((n + 1))=." "$1"; do n=$((n + 1)); done
  echo "$n"
}

cd "$run"
for example in download upload exec missing; do
  n=$(commands "$example.ini")
  echo
  # One command a tick, every 2 seconds, and one tick more to end the run.
  echo "=== kavro $example.ini: $n commands, about $((2 * (n + 1))) s (commands start 2 s apart)"
  # In the foreground's process group, so Ctrl+C reaches kavro too; a run that waited for a
  # reply that never came would be ended (as Cancel ends it) after 90 s.
  KAVRO_UI=headless timeout --foreground --signal=TERM 90 "$kavro" "$example.ini" < /dev/null &
  kavro_pid=$!
  wait "$kavro_pid" || true
  kavro_pid=""
  echo "--- $example.ini, section [STATUS]:"
  show_section "$example.ini"
  echo "--- $(basename "$example.ini" .ini).log:"
  cat "$(basename "$example.ini" .ini).log"
done

sleep 0.5  # EXEC does not wait for its programs
echo
echo "=== What the runs left behind"
echo "--- $run:"
ls -l "$run"
echo "--- $served:"
ls -l "$served"
echo "--- sample-copy.txt (downloaded): $(cat "$run/sample-copy.txt" 2>/dev/null || echo missing)"
echo "--- notes.txt (uploaded): $(cat "$served/notes.txt" 2>/dev/null || echo missing)"
echo
echo "Scratch directory kept for a look: $scratch"
