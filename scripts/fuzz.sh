#!/usr/bin/env bash
# The fuzzers of fuzz/ (libFuzzer, clang, with ASan and UBSan), built into build-fuzz/.
#
#   scripts/fuzz.sh TARGET SECONDS   fuzz one target longer (e.g. scripts/fuzz.sh profile 600)
#   scripts/fuzz.sh --smoke [SECONDS] every target over its corpus, then SECONDS each (30)
#   scripts/fuzz.sh --list            the targets
#
# Each target's corpus is fuzz/corpus/TARGET: a few seeds and every input that ever made it
# fail. What a run finds new goes to build-fuzz/corpus/TARGET, not into the repository; an
# input that fails is written to build-fuzz/failures/ and should be copied into the target's
# corpus with the fix, so it is tried again on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-fuzz

targets() { for f in fuzz/*.cpp; do basename "$f" .cpp; done; }

if [ "${1:-}" = "--list" ]; then
  targets
  exit 0
fi
if [ "${1:-}" != "--smoke" ] && [ $# -ne 2 ]; then
  sed -n '2,11p' "$0"
  exit 2
fi

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKAVRO_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
mkdir -p "$build/failures"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

# Every input of the corpus once, then fuzzing for the given time. A failure shows the end of
# the fuzzer's report and ends the script.
run() {
  local target=$1 seconds=$2
  local binary="$build/fuzz/fuzz_$target" corpus="fuzz/corpus/$target" found="$build/corpus/$target"
  local log="$build/$target.log" status=0
  [ -x "$binary" ] || { echo "fuzz: no target '$target' (scripts/fuzz.sh --list)"; exit 2; }
  mkdir -p "$found"
  "$binary" -runs=0 "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: its corpus passes; fuzzing for $seconds s"
    "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/failures/$target-" \
      "$found" "$corpus" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    tail -40 "$log"
    echo "fuzz: $target failed; the input is in $build/failures/"
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "$log" | sed "s/^/fuzz: $target: /" || true
}

if [ "${1:-}" = "--smoke" ]; then
  seconds=${2:-30}
  for t in $(targets); do run "$t" "$seconds"; done
  echo "fuzz: every target passed"
else
  run "$1" "$2"
fi
