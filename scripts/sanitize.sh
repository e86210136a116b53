#!/usr/bin/env bash
# Builds the program and its whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) into build-asan/ and runs the suite. Any report fails the run, also one from a child
# process (the real binary started by a test) whose exit status a test does not look at: every
# report is written to a file of its own, and those files are looked at after the suite.
# Leaks of third-party libraries are suppressed in tests/sanitizers/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-asan}
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# handle_segv=0: tests crash child processes on purpose (the file layer must get its bytes out
# even then), which ASan would report; a real stray access still fails its test as a crash.
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:handle_segv=0"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
suite=0
(cd "$build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600) || suite=$?

found=$(find "$reports" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  echo "sanitizers: $found report(s):"
  for f in "$reports"/*; do
    echo "---- $f"
    head -60 "$f"
  done
  exit 1
fi
echo "sanitizers: no reports"
exit "$suite"
