#!/usr/bin/env bash
# Builds and runs the tests under sanitizers, each in a build folder of its own
# so that the normal build/ is never touched:
#   build-asan  AddressSanitizer with UndefinedBehaviorSanitizer (and leak
#               checking): every test, the GUI and end-to-end ones included;
#   build-tsan  ThreadSanitizer: the tests of the core runtime (memory manager,
#               buffer pools, spin mutex, mutex monitor), of the platform layer
#               (the threads of the tree removal) and of the installation
#               engine (worker thread, shared state, run, rollback).
# Without an X display the ASan run goes under a private Xvfb server.
#
# Usage: scripts/run-sanitizers.sh [asan] [tsan]   (both when none is named)
#        JOBS=n limits the build and the test run to n jobs (default: all cores).
# Exits non-zero when a test fails or when any instrumented process, a child
# whose status a test does not look at included, wrote a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(asan tsan)
for run in "${runs[@]}"; do
  case "$run" in
    asan|tsan) ;;
    *) echo "unknown run: $run (asan or tsan)" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

# ASan, LSan and TSan write every report to a file named after the process,
# so that reports of child processes cannot go unseen; the folder is emptied
# before each run. (gcc's UBSan beside ASan ignores log_path: its reports go to
# the process's stderr, and the process stops with status 1.)
reports=$root/build-sanitizer-reports

# allocator_may_return_null: a refused allocation gives null, as malloc does
# without a sanitizer, so the tests of out-of-memory handling (huge requests
# that must end in std::bad_alloc) keep their meaning.
# fast_unwind_on_malloc=0: full allocation stacks, which the leak suppressions
# of third-party libraries need (those are built without frame pointers).
asan_options() {
  export ASAN_OPTIONS="allocator_may_return_null=1:check_initialization_order=1:detect_stack_use_after_return=1:detect_leaks=1:fast_unwind_on_malloc=0:log_path=$reports/asan"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
}
tsan_options() {
  export TSAN_OPTIONS="allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp:log_path=$reports/tsan"
}

# The reports written so far; prints them and fails if there are any. A
# refused allocation (the out-of-memory tests ask for that on purpose) is
# noted with a warning line of its own, which alone is no finding.
refused='^==[0-9]+==WARNING: [A-Za-z]+Sanitizer failed to allocate 0x[0-9a-f]+ bytes$'
check_reports() {
  local name=$1 found=0 f
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    grep -qvE "$refused" "$f" || continue
    found=1
    echo "=== $name: sanitizer report $(basename "$f")"
    cat "$f"
  done
  return "$found"
}

configure_and_build() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLM8_SANITIZE="$sanitize" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" "$@"
}

status=0

# Each run returns non-zero on a failure. They are called in a condition, where
# set -e does not act, so every step that can fail is checked by hand.
run_asan() {
  echo "=== ASan+UBSan: build-asan"
  configure_and_build build-asan address,undefined || return 1
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  local ok=0
  (
    asan_options
    if [ -z "${DISPLAY:-}" ]; then
      exec xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir build-asan --no-tests=error --output-on-failure --timeout 600 -j"$jobs"
    fi
    exec ctest --test-dir build-asan --no-tests=error --output-on-failure --timeout 600 -j"$jobs"
  ) || ok=1
  check_reports "ASan+UBSan" || ok=1
  return "$ok"
}

# The ThreadSanitizer run builds only the three suites it runs (and their helper
# programs) and runs every test of them, picked by their suite's label.
run_tsan() {
  echo "=== TSan: build-tsan"
  configure_and_build build-tsan thread --target core_tests platform_tests install_tests || return 1
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  local ok=0
  (
    tsan_options
    exec ctest --test-dir build-tsan --no-tests=error --output-on-failure --timeout 600 -j"$jobs" \
      -L '^(core_tests|platform_tests|install_tests)$'
  ) || ok=1
  check_reports "TSan" || ok=1
  return "$ok"
}

for run in "${runs[@]}"; do
  "run_$run" || status=1
done
rm -rf "$reports"
if [ "$status" -ne 0 ]; then
  echo "=== sanitizer runs: FAILED"
else
  echo "=== sanitizer runs: clean"
fi
exit "$status"
