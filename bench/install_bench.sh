#!/usr/bin/env bash
# Times the installation engine against tar on the same content.
#
#   bench/install_bench.sh [--quick] [--runs N] [--no-gui] [--keep] [--tmpfs-tmp]
#                          [--baseline BUILD]
#
# Scenarios: "small" (10,000 text-like files of 1-4 KiB in 200 directories,
# fresh install), "large" (20 files, 300 MB in all, fresh install) and
# "upgrade" (the small kit over an existing copy whose files are all older, so
# every file is backed up and replaced). In each run the contenders take turns
# in a rotating order:
#   engine  install_bench_driver install: kit open + installation run, no GUI,
#           no pause at the end
#   setup   tolm8-setup usecwd -S under a private Xvfb, with a private HOME
#           (start-up, GTK, the finish pause and the configuration write too;
#           reported also less the finish pause)
#   text    tolm8-setup usecwd --no-gui -S, the same without a display (text
#           mode has no finish pause)
#   tar     tar -xzf of a .tar.gz with the same files and dates (gzip -9, as
#           the kit is made with level 9), into an empty directory or over
#           the same older copy
#   pigz    tar -I pigz -xf of the same .tar.gz
# and, for the unpacking alone, the kit's unpack step (into a file in TMPDIR)
# against a bare zlib raw-inflate loop of the same stream into /dev/null.
# Prints the medians (ms) of the runs, the ratios, the engine's peak memory
# (VmHWM, sampled RssAnon), the child processes one more run of the engine
# started in each scenario and the system calls per entry of one more run of
# the small set on one copy lane (both counted under strace; "unknown"
# without it), and marks every target "met" or "missed".
#
# Every installed tree is compared with its source (names, contents, dates)
# after the first run of each contender; a difference fails the script. No
# timing is asserted: a missed target is reported, never a failure.
#
# --quick: tiny data (200 files, 2 MB) and one run, to show the script works.
# --runs N: runs per contender (default 5). --no-gui: leave out the window
# run of tolm8-setup (its text-mode run stays). --keep: keep the data of
# --quick too (the full data is always kept and reused by the next run while
# its sizes match; delete BENCH_DIR to free it).
# --baseline BUILD: another build directory (an older checkout's build/)
# whose engine and setup runs take their turns among this build's in the
# same runs (contenders engine@base, setup@base, text@base), so that a
# change is measured side by side with the build before it; a second table
# gives their medians and ratios against the same tar, and the system calls
# per entry are counted for both.
# --tmpfs-tmp: TMPDIR on a file system of its own: as root, the script runs
# itself again in a private mount namespace (unshare --mount) with a tmpfs
# of BENCH_TMPFS_SIZE (default 1g: the unpacked large kit is 300 MB) mounted
# on TMPDIR, the targets staying where BENCH_DIR is. Every backup and every
# restore then crosses file systems. Exits with 77 (skipped) and the reason
# when not root or when the namespace or the mount cannot be made.
#
# Environment: BUILD_DIR (default: build/ of this checkout), BENCH_DIR (where
# data, kits, targets and TMPDIR go; default BUILD_DIR/install-bench, or
# BUILD_DIR/install-bench-quick with --quick). Use a BENCH_DIR on the file
# system you mean to measure: the targets and TMPDIR both lie in it.
#
# Small machines: run the whole script under taskset (taskset -c 0,1 for two
# cores, taskset -c 0 for one); every contender, Xvfb included, inherits the
# cores, and the engine counts only the cores it may run on.
set -euo pipefail

quick=0
runs=5
gui=1
keep=0
tmpfs_tmp=0
baseline=""
arguments=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs=1 ;;
    --runs) runs="$2"; shift ;;
    --no-gui) gui=0 ;;
    --keep) keep=1 ;;
    --tmpfs-tmp) tmpfs_tmp=1 ;;
    --baseline) baseline="$2"; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# --tmpfs-tmp: the whole script once more, in a mount namespace of its own
# (the tmpfs goes away with it).
readonly skipped=77
if [ "$tmpfs_tmp" = 1 ] && [ -z "${TOLM8_BENCH_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install_bench --tmpfs-tmp: skipped: mounting a tmpfs for TMPDIR needs root" >&2
    exit "$skipped"
  fi
  if ! command -v unshare >/dev/null || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "install_bench --tmpfs-tmp: skipped: no private mount namespace (unshare --mount failed)" >&2
    exit "$skipped"
  fi
  exec env TOLM8_BENCH_IN_NAMESPACE=1 unshare --mount --propagation private -- \
    bash "$0" "${arguments[@]}"
fi

here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/../build}"
bin="$build/bin"
if [ "$quick" = 1 ]; then
  work="${BENCH_DIR:-$build/install-bench-quick}"
  small_files=200
  large_kb=2000
else
  work="${BENCH_DIR:-$build/install-bench}"
  small_files=10000
  large_kb=300000
fi
for program in install_bench_driver raw_inflate_loop tolm8-kit; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program (build first)" >&2; exit 1; }
done
setup=1
if [ ! -x "$bin/tolm8-setup" ]; then
  echo "note: no tolm8-setup; its runs are left out" >&2
  setup=0
  gui=0
fi
base_bin=""
if [ -n "$baseline" ]; then
  base_bin="$(cd "$baseline" && pwd)/bin"
  for program in install_bench_driver tolm8-setup; do
    [ -x "$base_bin/$program" ] || { echo "missing $base_bin/$program (build the baseline first)" >&2; exit 1; }
  done
fi
if [ "$gui" = 1 ] && ! command -v Xvfb >/dev/null; then
  echo "note: no Xvfb; the window run of tolm8-setup is left out" >&2
  gui=0
fi
pigz=1
if ! command -v pigz >/dev/null; then
  echo "note: no pigz; tar -I pigz is left out" >&2
  pigz=0
fi
# The window holds its finished state this long after a success (the
# installer's kFinishPauseMs); the text mode does not.
finish_pause_ms="$(sed -n 's/.*constexpr int kFinishPauseMs = \([0-9]*\);.*/\1/p' \
  "$here/../install/installer.h" 2>/dev/null)"
finish_pause_ms="${finish_pause_ms:-1000}"

readonly kit_time=1700000000   # 2023-11-14: the kit's files
readonly old_time=1000000000   # 2001-09-09: the older copy already in place

mkdir -p "$work"
work="$(cd "$work" && pwd)"
tmp="$work/tmp"
mkdir -p "$tmp"
tmpfs_mounted=0
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work/t" "$work/home" "$work/app" "$work/strace"
  if [ "$tmpfs_mounted" = 1 ]; then umount "$tmp" 2>/dev/null || true; fi
  rm -rf "$tmp"
  if [ "$keep" = 0 ] && [ "$quick" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
if [ "$tmpfs_tmp" = 1 ]; then
  # In the private namespace (see above): TMPDIR gets a tmpfs of its own.
  if ! mount -t tmpfs -o "size=${BENCH_TMPFS_SIZE:-1g},mode=1777" tolm8-bench-tmp "$tmp"; then
    echo "install_bench --tmpfs-tmp: skipped: no tmpfs could be mounted on $tmp" >&2
    exit "$skipped"
  fi
  tmpfs_mounted=1
fi

now_ns() { date +%s%N; }
fs_type() { findmnt -n -o FSTYPE -T "$1" 2>/dev/null || stat -f -c %T "$1"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_at_start="$(load)"

# --- data ------------------------------------------------------------------
stamp="$work/data.stamp"
want_stamp="small=$small_files large_kb=$large_kb v1"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want_stamp" ]; then
  echo "generating data in $work ..." >&2
  rm -rf "$work/src-small" "$work/old-small" "$work/src-large" "$stamp"
  "$bin/install_bench_driver" generate small "$work/src-small" 1 "$kit_time" "$small_files"
  # The older copy: the same names, other contents, all older.
  "$bin/install_bench_driver" generate small "$work/old-small" 2 "$old_time" "$small_files"
  "$bin/install_bench_driver" generate large "$work/src-large" 3 "$kit_time" "$large_kb"
  for s in small large; do
    "$bin/tolm8-kit" create --no-progress -l 9 -d en "Bench $s" "Bench" "" \
      "$work/src-$s" "$work/$s.dkx" >/dev/null
    tar -C "$work/src-$s" -cf - . | gzip -9 -n >"$work/$s.tar.gz"
  done
  echo "$want_stamp" >"$stamp"
fi

# --- the contenders --------------------------------------------------------
if [ "$gui" = 1 ]; then
  display_file="$work/display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" \
    </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.05
  done
  [ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
  display=":$(tr -d '\n' <"$display_file")"
fi

# kit and source of a scenario
kit_of() { case "$1" in large) echo large ;; *) echo small ;; esac; }

# prepare SCENARIO DIR: DIR empty, or holding the older copy for "upgrade".
prepare() {
  rm -rf "$2"
  if [ "$1" = upgrade ]; then
    mkdir -p "$(dirname "$2")"
    cp -a "$work/old-small" "$2"
  else
    mkdir -p "$2"
  fi
  sync -f "$work" 2>/dev/null || sync
}

# compare_tree SOURCE TARGET: the same files with the same contents and dates.
compare_tree() {
  local listing_a listing_b
  listing_a="$(cd "$1" && find . -type f -printf '%P %s %T@\n' | sort)"
  listing_b="$(cd "$2" && find . -type f -printf '%P %s %T@\n' | sort)"
  if [ "$listing_a" != "$listing_b" ] || ! diff -r -q "$1" "$2" >/dev/null; then
    echo "FAIL: $2 differs from $1" >&2
    exit 1
  fi
}

# No backup directory and no unpacked kit may stay behind.
check_tmp_empty() {
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "FAIL: $1 left files in TMPDIR: $(ls -A "$tmp" | head -3)" >&2
    exit 1
  fi
}

results="$work/results"
rm -rf "$results"
mkdir -p "$results"
record() { echo "$3" >>"$results/$1.$2"; }

# run_contender SCENARIO CONTENDER RUN (CONTENDER@base: the baseline's program)
run_contender() {
  local scenario="$1" who="$2" run="$3" kit start end line target
  local kind="${who%@base}" programs="$bin"
  [ "$kind" != "$who" ] && programs="$base_bin"
  kit="$(kit_of "$scenario")"
  case "$kind" in
    engine)
      target="$work/t/target"
      prepare "$scenario" "$target"
      start=$(now_ns)
      line="$(TMPDIR="$tmp" "$programs/install_bench_driver" install "$work/$kit.dkx" "$target/")"
      end=$(now_ns)
      record "$scenario" "$who.mem" "$line"
      ;;
    setup|text)
      local home="$work/home"
      target="$home/.tolm8/Qarn/tolm8/tmplts"
      rm -rf "$home" "$work/app"
      mkdir -p "$home" "$work/app"
      cp "$programs/tolm8-setup" "$work/app/"
      ln "$work/$kit.dkx" "$work/app/tolm8.dkx" 2>/dev/null || cp "$work/$kit.dkx" "$work/app/tolm8.dkx"
      if [ "$scenario" = upgrade ]; then prepare upgrade "$target"; else sync -f "$work" 2>/dev/null || sync; fi
      # The window on the private display; the text mode without any.
      local passed=() options=(-S)
      if [ "$kind" = setup ]; then passed+=("DISPLAY=$display"); else options=(--no-gui -S); fi
      # A sanitizer build's options go through the otherwise clean environment.
      local name
      for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
        if [ -n "${!name:-}" ]; then passed+=("$name=${!name}"); fi
      done
      start=$(now_ns)
      if ! (cd "$work/app" && env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" \
        LANG=C.UTF-8 NO_AT_BRIDGE=1 "${passed[@]}" timeout 600 ./tolm8-setup usecwd "${options[@]}" \
        </dev/null >"$work/setup.log" 2>&1); then
        echo "tolm8-setup usecwd ${options[*]} failed on the $scenario kit:" >&2
        cat "$work/setup.log" >&2
        return 1
      fi
      end=$(now_ns)
      ;;
    tar|pigz)
      target="$work/t/target"
      prepare "$scenario" "$target"
      local how=(-xzf)
      [ "$who" = pigz ] && how=(-I pigz -xf)
      start=$(now_ns)
      tar "${how[@]}" "$work/$kit.tar.gz" -C "$target"
      end=$(now_ns)
      ;;
    unpack)
      # Into TMPDIR, where the engine unpacks the kit.
      local out="$tmp/bench-unpacked"
      rm -f "$out"
      sync -f "$work" 2>/dev/null || sync
      line="$(TMPDIR="$tmp" "$bin/install_bench_driver" unpack "$work/$kit.dkx" "$out")"
      record "$scenario" unpack "$(sed -n 's/.*unpack_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
      record "$scenario" unpack_mem "$line"
      rm -f "$out"
      return
      ;;
    inflate)
      line="$("$bin/raw_inflate_loop" "$work/$kit.dkx")"
      record "$scenario" inflate "$(sed -n 's/.*inflate_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
      return
      ;;
  esac
  record "$scenario" "$who" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')"
  if [ "$run" = 1 ]; then
    local source="$work/src-$kit"
    [ "$scenario" = upgrade ] && source="$work/src-small"
    compare_tree "$source" "$target"
  fi
  case "$kind" in engine|setup|text) check_tmp_empty "$who" ;; esac
  # Every contender starts from the same state: nothing of the one before
  # stays on disk or in the page cache's dirty lists.
  rm -rf "$work/t" "$work/home"
  sync -f "$work" 2>/dev/null || sync
}

contenders=(engine)
[ "$gui" = 1 ] && contenders+=(setup)
[ "$setup" = 1 ] && contenders+=(text)
contenders+=(tar)
[ "$pigz" = 1 ] && contenders+=(pigz)
if [ -n "$base_bin" ]; then
  contenders+=(engine@base)
  [ "$gui" = 1 ] && contenders+=(setup@base)
  [ "$setup" = 1 ] && contenders+=(text@base)
fi

for run in $(seq "$runs"); do
  for scenario in small large upgrade; do
    # Rotate the order from run to run, so that no contender always goes first.
    n=${#contenders[@]}
    for k in $(seq 0 $((n - 1))); do
      run_contender "$scenario" "${contenders[$(((k + run) % n))]}" "$run"
    done
  done
  for scenario in small large; do
    if [ $((run % 2)) = 1 ]; then
      run_contender "$scenario" unpack "$run"; run_contender "$scenario" inflate "$run"
    else
      run_contender "$scenario" inflate "$run"; run_contender "$scenario" unpack "$run"
    fi
  done
  echo "run $run of $runs done" >&2
done

# --- child processes ---------------------------------------------------------
# One more run of the engine per scenario, untimed, under strace -f: the
# processes it created (fork, vfork, clone and clone3 without CLONE_THREAD;
# threads do not count) and the programs they ran. One trace file, each line
# led by its task's id: a call another task interrupted is joined up again
# with its "resumed" rest. (Not -ff: a file per task id mixes two processes
# once ids are reused, as they are after some 10,000 children.)
strace_use=""
if ! command -v strace >/dev/null; then
  strace_use="unknown (no strace)"
elif ! strace -f -qq -e trace=process -o /dev/null true 2>/dev/null; then
  strace_use="unknown (strace cannot trace here)"
fi
strace_options=(-f -qq -e trace=fork,vfork,clone,clone3,execve -e signal=none)
if [ -z "$strace_use" ] && strace -f --seccomp-bpf -qq -e trace=process -o /dev/null true 2>/dev/null; then
  strace_options+=(--seccomp-bpf)   # only the traced calls stop the engine
fi

# count_children SCENARIO: records the count and the programs.
count_children() {
  local scenario="$1" kit target log summary
  kit="$(kit_of "$scenario")"
  target="$work/t/target"
  prepare "$scenario" "$target"
  log="$work/strace"
  rm -f "$log"
  # LeakSanitizer cannot work under ptrace: a sanitizer build leaves it off here.
  if ! TMPDIR="$tmp" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace "${strace_options[@]}" -o "$log" \
    "$bin/install_bench_driver" install "$work/$kit.dkx" "$target/" >/dev/null; then
    echo "FAIL: the engine failed under strace on the $scenario kit" >&2
    exit 1
  fi
  check_tmp_empty "engine under strace"
  # "COUNT" on the first line, then "PROGRAM TIMES" per program run.
  summary="$(awk '
    {
      task = 0
      if ($1 ~ /^[0-9]+$/) { task = $1; sub(/^[0-9]+ +/, "") }
      if (/<unfinished \.\.\.>$/) { sub(/ *<unfinished \.\.\.>$/, ""); pending[task] = $0; next }
      if (/^<\.\.\. [a-z0-9_]+ resumed>/) {
        sub(/^<\.\.\. [a-z0-9_]+ resumed> ?/, ""); $0 = pending[task] $0; delete pending[task]
      }
      if (/^(clone|clone3|fork|vfork)\(/ && !/CLONE_THREAD/ && / = [0-9]+$/) children++
      else if (/^execve\("/ && / = 0$/) {
        program = substr($0, 9); sub(/".*/, "", program); sub(/.*\//, "", program)
        if (program != "install_bench_driver") runs[program]++
      }
    }
    END { print children + 0; for (p in runs) print p, runs[p] }' "$log")"
  head -1 <<<"$summary" >"$results/$scenario.children"
  tail -n +2 <<<"$summary" | sort | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' \
    >"$results/$scenario.programs"
  rm -rf "$log" "$work/t"
}
if [ -z "$strace_use" ]; then
  for scenario in small large upgrade; do count_children "$scenario"; done
fi

# count_calls PROGRAMS NAME: the system calls of one more untimed run of the
# small set on one copy lane (strace -f -c; the memory sampler left out), per
# entry: "TOTAL" on the first line, then "CALL PER-ENTRY" for every call made
# at least once per 20 entries.
count_calls() {
  local programs="$1" name="$2" target="$work/t/target" log="$work/strace"
  prepare small "$target"
  rm -f "$log"
  if ! TMPDIR="$tmp" TOLM8_COPY_THREADS=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -c -U name,calls -o "$log" \
    "$programs/install_bench_driver" install "$work/small.dkx" "$target/" --no-sampler >/dev/null; then
    echo "FAIL: the engine failed under strace -c on the small kit" >&2
    exit 1
  fi
  check_tmp_empty "engine under strace -c"
  awk -v n="$small_files" '
    $2 ~ /^[0-9]+$/ && $1 != "total" { calls[$1] = $2; total += $2 }
    END { printf "%.2f\n", total / n
          for (c in calls) if (calls[c] * 20 >= n) printf "%s %.2f\n", c, calls[c] / n }' "$log" |
    { read -r total; echo "$total"; sort -k2,2gr -k1,1; } >"$results/calls.$name"
  rm -rf "$log" "$work/t"
}
if [ -z "$strace_use" ]; then
  count_calls "$bin" this
  [ -n "$base_bin" ] && count_calls "$base_bin" base
fi

# --- report ----------------------------------------------------------------
median() {
  [ -s "$1" ] || { echo "-"; return; }
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                           else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-";
                                           else printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-") print "-"; else printf "%.1f", a - b }'; }
# largest value of key=... over the lines of a file
peak() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$1" 2>/dev/null | sort -n | tail -1; }
# verdict VALUE OP LIMIT: met, missed, or "not measured"
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v !~ /^[0-9.]+$/) { print "not measured"; exit }
    if (op == "<=") ok = v + 0 <= l + 0; else if (op == "<") ok = v + 0 < l + 0; else ok = v + 0 == l + 0
    print ok ? "met" : "missed" }'
}
# target_line WHAT VALUE OP LIMIT
target_line() { printf '  %-40s %8s  %-2s %-6s %s\n' "$1" "$2" "$3" "$4" "$(verdict "$2" "$3" "$4")"; }

tmp_note="the same file system"
[ "$tmpfs_mounted" = 1 ] && tmp_note="a tmpfs of its own, mounted by the bench"
echo
echo "install_bench: $runs run(s); medians in ms; $(nproc) cores; load average $load_at_start" \
  "at the start, $(load) at the end"
echo "targets on $(fs_type "$work"), TMPDIR on $(fs_type "$tmp") ($tmp_note);" \
  "setup-1s: the window run less its finish pause of $finish_pause_ms ms"
printf '%-8s %8s %8s %8s %8s %8s %8s %10s %11s\n' \
  scenario engine setup-S setup-1s text-S tar pigz engine/tar engine/pigz
for scenario in small large upgrade; do
  e=$(median "$results/$scenario.engine")
  s=$(median "$results/$scenario.setup")
  x=$(median "$results/$scenario.text")
  t=$(median "$results/$scenario.tar")
  p=$(median "$results/$scenario.pigz")
  printf '%-8s %8s %8s %8s %8s %8s %8s %10s %11s\n' "$scenario" "$e" "$s" \
    "$(minus "$s" "$finish_pause_ms")" "$x" "$t" "$p" "$(ratio "$e" "$t")" "$(ratio "$e" "$p")"
done
if [ -n "$base_bin" ]; then
  echo "baseline $baseline, in the same runs (ratios against the same tar; this/base: this build's time over the baseline's):"
  printf '%-8s %8s %8s %8s %8s %10s %10s %10s %10s %10s\n' scenario engine setup-S setup-1s \
    text-S engine/tar setup-1s/tar text/tar engine:this/base text:this/base
  for scenario in small large upgrade; do
    e=$(median "$results/$scenario.engine@base")
    s=$(median "$results/$scenario.setup@base")
    x=$(median "$results/$scenario.text@base")
    t=$(median "$results/$scenario.tar")
    printf '%-8s %8s %8s %8s %8s %10s %10s %10s %10s %10s\n' "$scenario" "$e" "$s" \
      "$(minus "$s" "$finish_pause_ms")" "$x" "$(ratio "$e" "$t")" \
      "$(ratio "$(minus "$s" "$finish_pause_ms")" "$t")" "$(ratio "$x" "$t")" \
      "$(ratio "$(median "$results/$scenario.engine")" "$e")" \
      "$(ratio "$(median "$results/$scenario.text")" "$x")"
  done
fi
printf '%-8s %8s %8s %14s\n' kit unpack inflate unpack/inflate
for scenario in small large; do
  u=$(median "$results/$scenario.unpack")
  i=$(median "$results/$scenario.inflate")
  printf '%-8s %8s %8s %14s  VmHWM %s kB, RssAnon %s kB\n' "$scenario" "$u" "$i" \
    "$(ratio "$u" "$i")" "$(peak "$results/$scenario.unpack_mem" vmhwm_kb)" \
    "$(peak "$results/$scenario.unpack_mem" rssanon_peak_kb)"
done
echo "engine steps (median ms), peak memory, child processes of one more run:"
for scenario in small large upgrade; do
  for key in open_ms run_ms; do
    sed -n "s/.*$key=\([0-9.]*\).*/\1/p" "$results/$scenario.engine.mem" >"$results/$scenario.$key"
  done
  children="$(cat "$results/$scenario.children" 2>/dev/null || echo "$strace_use")"
  programs="$(cat "$results/$scenario.programs" 2>/dev/null || true)"
  printf '  %-8s open %s, run %s; VmHWM %s kB, RssAnon %s kB; child processes %s%s\n' "$scenario" \
    "$(median "$results/$scenario.open_ms")" "$(median "$results/$scenario.run_ms")" \
    "$(peak "$results/$scenario.engine.mem" vmhwm_kb)" \
    "$(peak "$results/$scenario.engine.mem" rssanon_peak_kb)" "$children" \
    "${programs:+ ($programs)}"
done
# calls_line NAME LABEL
calls_line() {
  if [ ! -s "$results/calls.$1" ]; then echo "  $2: ${strace_use:-unknown}"; return; fi
  printf '  %s: %s in all (%s)\n' "$2" "$(head -1 "$results/calls.$1")" \
    "$(tail -n +2 "$results/calls.$1" | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }')"
}
echo "system calls per entry, small set, one copy lane (strace -f -c of one more run):"
calls_line this "this build"
[ -n "$base_bin" ] && calls_line base "baseline"

# The targets; reported, never asserted.
small_tar=$(median "$results/small.tar")
echo "targets:"
if [ "$tmpfs_mounted" = 1 ]; then
  target_line "engine/tar upgrade" "$(ratio "$(median "$results/upgrade.engine")" \
    "$(median "$results/upgrade.tar")")" "<=" 1.0
else
  for goal in small:0.5 large:0.6 upgrade:0.75; do
    scenario="${goal%%:*}"
    target_line "engine/tar $scenario" "$(ratio "$(median "$results/$scenario.engine")" \
      "$(median "$results/$scenario.tar")")" "<=" "${goal#*:}"
  done
  target_line "setup -S (window, less pause)/tar small" \
    "$(ratio "$(minus "$(median "$results/small.setup")" "$finish_pause_ms")" "$small_tar")" "<=" 0.7
  target_line "setup --no-gui -S/tar small" "$(ratio "$(median "$results/small.text")" "$small_tar")" \
    "<=" 0.7
  for scenario in small large; do
    target_line "unpack/inflate $scenario" "$(ratio "$(median "$results/$scenario.unpack")" \
      "$(median "$results/$scenario.inflate")")" "<=" 1.1
  done
fi
# Small machines (the script under taskset): the small set's setup runs.
case "$(nproc)" in
  2) target_line "2 cores: setup -S less pause/tar small" \
       "$(ratio "$(minus "$(median "$results/small.setup")" "$finish_pause_ms")" "$small_tar")" "<=" 0.75 ;;
  1) target_line "1 core: setup --no-gui -S/tar small" \
       "$(ratio "$(median "$results/small.text")" "$small_tar")" "<=" 0.8 ;;
esac
for scenario in small large upgrade; do
  target_line "engine RssAnon peak $scenario (kB)" "$(peak "$results/$scenario.engine.mem" \
    rssanon_peak_kb)" "<" 65536
done
for scenario in small large upgrade; do
  target_line "child processes $scenario" "$(cat "$results/$scenario.children" 2>/dev/null ||
    echo unknown)" "=" 0
done
