#!/usr/bin/env bash
# Runs the built test suite (build/) in a network namespace of its own with only loopback up,
# under strace, and fails when any test connects or sends to an address off loopback
# (127.0.0.0/8 and ::1 only). A look-up of an unknown name that reached the machine's name
# server shows up here as a connect to its port 53.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
trace=$(mktemp -d)
trap 'rm -rf "$trace"' EXIT

# Root makes a network namespace at once; anyone else through a user namespace of their own.
unshare_cmd=(unshare --net)
[ "$(id -u)" -eq 0 ] || unshare_cmd=(unshare --map-root-user --net)

# The calls are checked even when a test fails, so both faults show in one run.
suite=0
"${unshare_cmd[@]}" bash -c '
  set -euo pipefail
  ip link set lo up
  cd "$1"
  strace -f -qq -o "$2/calls" -e trace=connect,sendto,sendmsg,sendmmsg -e signal=none \
    ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600
' offline "$build" "$trace" || suite=$?

python3 - "$trace/calls" <<'PY'
import ipaddress, re, sys

def on_loopback(text):
    address = ipaddress.ip_address(text)
    if isinstance(address, ipaddress.IPv6Address) and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    return address.is_loopback

pattern = re.compile(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"')
calls = 0
strangers = []
for line in open(sys.argv[1], errors="replace"):
    if "sa_family=AF_INET" not in line:
        continue  # local sockets, netlink, or a send on a connected socket (its connect is here)
    calls += 1
    for v4, v6 in pattern.findall(line):
        if not on_loopback(v4 or v6):
            strangers.append(line.rstrip())
print(f"offline check: {calls} network calls, {len(strangers)} off loopback")
for line in strangers[:20]:
    print("  " + line)
sys.exit(1 if strangers else 0)
PY
exit "$suite"
