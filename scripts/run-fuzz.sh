#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS (default 60),
# both at once, starting from the committed seeds and regression inputs.
# Whatever a target finds (crash-*, leak-*, timeout-*, oom-* files) is kept in
# build-fuzz/findings/<target>/; the exit status is non-zero when any target
# found something or could not run.
#
#   scripts/run-fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DTOLM8_FUZZ=ON -DTOLM8_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake --build build-fuzz -j"$jobs" --target kit_reader_fuzz config_fuzz

# Every temporary file of the targets lives here, so that nothing is left
# behind even when a target dies. A memory file system when there is one:
# the configuration writer syncs every file it writes, which on a disk would
# make the fuzzer wait more than it runs.
base="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/tolm8-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The C library is built without frame pointers, so the stacks that
# AddressSanitizer records for its allocations (fopen's, for one) differ from
# call to call and its stack store grows without bound: a long run would end
# in a false out-of-memory finding. Without allocation stacks the memory stays
# flat; run a finding's input by hand to see them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0}"

# target, seed folder name, largest input in bytes
targets=(
  "kit_reader_fuzz kit_reader 16384"
  "config_fuzz config 8192"
)

pids=()
for line in "${targets[@]}"; do
  read -r target name max_len <<<"$line"
  # The working corpus stays in the build folder, so a later run goes on
  # from what this one reached.
  corpus="build-fuzz/corpus/$name"
  findings="build-fuzz/findings/$name"
  mkdir -p "$corpus" "$findings" "$scratch/tmp"
  for folder in tests/fuzz/seeds/"$name" tests/fuzz/regressions/"$name"; do
    if [ -d "$folder" ]; then cp "$folder"/* "$corpus"/ 2>/dev/null || true; fi
  done
  TMPDIR="$scratch/tmp" "build-fuzz/bin/$target" "$corpus" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"build-fuzz/$name.log" 2>&1 &
  pids+=("$!")
done

status=0
i=0
for line in "${targets[@]}"; do
  read -r target name max_len <<<"$line"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$name.log")
    echo "$target: no finding in ${seconds} s, ${runs:-?} executions"
  else
    status=1
    echo "$target: FINDING (log build-fuzz/$name.log, inputs in build-fuzz/findings/$name/)"
    grep -E 'ERROR|SUMMARY|property failed|Test unit written' "build-fuzz/$name.log" | head -20 || true
  fi
  i=$((i + 1))
done
exit "$status"
