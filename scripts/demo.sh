#!/usr/bin/env bash
# Demo: installs what is missing, builds KAVRO, starts a local FTP server (pyftpdlib on
# 127.0.0.1, a free port, a scratch directory), runs the example scripts against it and
# prints what each run left behind: its [STATUS] section and its log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# KAVRO_BINARY names an already built kavro and skips the install and build steps.
kavro=${KAVRO_BINARY:-}
if [ -z "$kavro" ]; then
  scripts/deps.sh
  scripts/build.sh
  kavro=$repo/build/kavro
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro-demo-XXXXXX")
served=$scratch/server
run=$scratch/run
mkdir -p "$served" "$run"
printf 'Hello from the KAVRO demo server.\n' > "$served/sample.txt"
printf 'Uploaded by the KAVRO demo.\n' > "$run/upload.txt"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT TERM

/usr/bin/python3 tests/tools/pyftpd_server.py --root "$served" --quiet \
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

# The examples name a placeholder server; point them at the local one.
for example in download upload exec; do
  sed "s/^\(FTPCommand[0-9]*\)=CONN .*/\1=CONN 127.0.0.1:$port/" "examples/$example.ini" > "$run/$example.ini"
done

show_section() {  # prints [STATUS] of a script, up to the next section
  awk 'BEGIN{s=0} /^\[/{s=(toupper($0) ~ /^\[STATUS\]/)} s' "$1"
}

cd "$run"
for example in download upload exec; do
  echo
  echo "=== kavro $example.ini"
  # A run that waits for a reply that never comes would wait for ever; SIGTERM ends it the
  # way Cancel does, with ExitCode=Failure written.
  KAVRO_UI=headless timeout --signal=TERM 90 "$kavro" "$example.ini" < /dev/null || true
  echo "--- $example.ini, section [STATUS]:"
  show_section "$example.ini"
  echo "--- $example.log:"
  cat "$example.log"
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
