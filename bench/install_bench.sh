#!/usr/bin/env bash
# Times the installation engine against tar on the same content.
#
#   bench/install_bench.sh [--quick] [--runs N] [--no-gui] [--keep]
#
# Scenarios: "small" (10,000 text-like files of 1-4 KiB in 200 directories,
# fresh install), "large" (20 files, 300 MB in all, fresh install) and
# "upgrade" (the small kit over an existing copy whose files are all older, so
# every file is backed up and replaced). In each run the contenders take turns
# in a rotating order:
#   engine  install_bench_driver install: kit open + installation run, no GUI,
#           no pause at the end
#   setup   tolm8-setup usecwd -S under a private Xvfb, with a private HOME
#           (for information: start-up, GTK and the configuration write too)
#   tar     tar -xzf of a .tar.gz with the same files and dates (gzip -9, as
#           the kit is made with level 9), into an empty directory or over
#           the same older copy
# and, for the unpacking alone, the kit's unpack step (into a file in TMPDIR)
# against a bare zlib raw-inflate loop of the same stream into /dev/null.
# Prints the medians (ms) of the runs and the ratios engine/tar and
# unpack/inflate, and the engine's peak memory (VmHWM, sampled RssAnon).
#
# Every installed tree is compared with its source (names, contents, dates)
# after the first run of each contender; a difference fails the script. No
# timing is asserted.
#
# --quick: tiny data (200 files, 2 MB) and one run, to show the script works.
# --runs N: runs per contender (default 5). --no-gui: leave out tolm8-setup.
# --keep: keep the data of --quick too (the full data is always kept and
# reused by the next run while its sizes match; delete BENCH_DIR to free it).
#
# Environment: BUILD_DIR (default: build/ of this checkout), BENCH_DIR (where
# data, kits, targets and TMPDIR go; default BUILD_DIR/install-bench, or
# BUILD_DIR/install-bench-quick with --quick). Use a BENCH_DIR on the file
# system you mean to measure: the targets and TMPDIR both lie in it.
set -euo pipefail

quick=0
runs=5
gui=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs=1 ;;
    --runs) runs="$2"; shift ;;
    --no-gui) gui=0 ;;
    --keep) keep=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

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
if [ "$gui" = 1 ] && { [ ! -x "$bin/tolm8-setup" ] || ! command -v Xvfb >/dev/null; }; then
  echo "note: no tolm8-setup or no Xvfb; tolm8-setup -S is left out" >&2
  gui=0
fi

readonly kit_time=1700000000   # 2023-11-14: the kit's files
readonly old_time=1000000000   # 2001-09-09: the older copy already in place

mkdir -p "$work"
work="$(cd "$work" && pwd)"
tmp="$work/tmp"
mkdir -p "$tmp"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work/t" "$work/home" "$work/app" "$work/unpacked" "$tmp"
  if [ "$keep" = 0 ] && [ "$quick" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

now_ns() { date +%s%N; }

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

results="$work/results"
rm -rf "$results"
mkdir -p "$results"
record() { echo "$3" >>"$results/$1.$2"; }

# run_contender SCENARIO CONTENDER RUN
run_contender() {
  local scenario="$1" who="$2" run="$3" kit start end line target
  kit="$(kit_of "$scenario")"
  case "$who" in
    engine)
      target="$work/t/target"
      prepare "$scenario" "$target"
      start=$(now_ns)
      line="$(TMPDIR="$tmp" "$bin/install_bench_driver" install "$work/$kit.dkx" "$target/")"
      end=$(now_ns)
      record "$scenario" engine_mem "$line"
      ;;
    setup)
      local home="$work/home"
      target="$home/.tolm8/Qarn/tolm8/tmplts"
      rm -rf "$home" "$work/app"
      mkdir -p "$home" "$work/app"
      cp "$bin/tolm8-setup" "$work/app/"
      ln "$work/$kit.dkx" "$work/app/tolm8.dkx" 2>/dev/null || cp "$work/$kit.dkx" "$work/app/tolm8.dkx"
      if [ "$scenario" = upgrade ]; then prepare upgrade "$target"; else sync -f "$work" 2>/dev/null || sync; fi
      # A sanitizer build's options go through the otherwise clean environment.
      local passed=()
      local name
      for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
        if [ -n "${!name:-}" ]; then passed+=("$name=${!name}"); fi
      done
      start=$(now_ns)
      if ! (cd "$work/app" && env -i PATH="$PATH" HOME="$home" TMPDIR="$tmp" DISPLAY="$display" \
        LANG=C.UTF-8 NO_AT_BRIDGE=1 "${passed[@]}" timeout 600 ./tolm8-setup usecwd -S \
        </dev/null >"$work/setup.log" 2>&1); then
        echo "tolm8-setup -S failed on the $scenario kit:" >&2
        cat "$work/setup.log" >&2
        return 1
      fi
      end=$(now_ns)
      ;;
    tar)
      target="$work/t/target"
      prepare "$scenario" "$target"
      start=$(now_ns)
      tar -xzf "$work/$kit.tar.gz" -C "$target"
      end=$(now_ns)
      ;;
    unpack)
      rm -f "$work/unpacked"
      sync -f "$work" 2>/dev/null || sync
      line="$(TMPDIR="$tmp" "$bin/install_bench_driver" unpack "$work/$kit.dkx" "$work/unpacked")"
      record "$scenario" unpack "$(sed -n 's/.*unpack_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
      record "$scenario" unpack_mem "$line"
      rm -f "$work/unpacked"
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
  if [ "$who" = engine ] || [ "$who" = setup ]; then
    # No backup directory and no unpacked kit may stay behind.
    if [ -n "$(ls -A "$tmp")" ]; then
      echo "FAIL: $who left files in TMPDIR: $(ls -A "$tmp" | head -3)" >&2
      exit 1
    fi
  fi
  # Every contender starts from the same state: nothing of the one before
  # stays on disk or in the page cache's dirty lists.
  rm -rf "$work/t" "$work/home"
  sync -f "$work" 2>/dev/null || sync
}

contenders=(engine tar)
[ "$gui" = 1 ] && contenders=(engine setup tar)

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

# --- report ----------------------------------------------------------------
median() {
  [ -s "$1" ] || { echo "-"; return; }
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                           else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-";
                                           else printf "%.2f", a / b }'; }
# largest value of key=... over the lines of a file
peak() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$1" 2>/dev/null | sort -n | tail -1; }

echo
echo "install_bench: $runs run(s); medians in ms; $(nproc) cores;" \
  "file system of the targets and TMPDIR: $(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")"
printf '%-8s %10s %10s %10s %10s %8s  %s\n' scenario engine setup-S tar engine/tar target peak
for scenario in small large upgrade; do
  e=$(median "$results/$scenario.engine")
  s=$(median "$results/$scenario.setup")
  t=$(median "$results/$scenario.tar")
  case "$scenario" in small) goal="<=1.0" ;; large) goal="<=0.7" ;; upgrade) goal="<=1.5" ;; esac
  printf '%-8s %10s %10s %10s %10s %8s  VmHWM %s kB, RssAnon %s kB\n' "$scenario" "$e" "$s" "$t" \
    "$(ratio "$e" "$t")" "$goal" "$(peak "$results/$scenario.engine_mem" vmhwm_kb)" \
    "$(peak "$results/$scenario.engine_mem" rssanon_peak_kb)"
done
printf '%-8s %10s %10s %14s %8s\n' kit unpack inflate unpack/inflate target
for scenario in small large; do
  u=$(median "$results/$scenario.unpack")
  i=$(median "$results/$scenario.inflate")
  printf '%-8s %10s %10s %14s %8s  VmHWM %s kB, RssAnon %s kB\n' "$scenario" "$u" "$i" \
    "$(ratio "$u" "$i")" "<=1.15" "$(peak "$results/$scenario.unpack_mem" vmhwm_kb)" \
    "$(peak "$results/$scenario.unpack_mem" rssanon_peak_kb)"
done
echo "engine steps (median ms):"
for scenario in small large upgrade; do
  for key in open_ms run_ms; do
    sed -n "s/.*$key=\([0-9.]*\).*/\1/p" "$results/$scenario.engine_mem" >"$results/$scenario.$key"
  done
  echo "  $scenario: open $(median "$results/$scenario.open_ms"), run $(median "$results/$scenario.run_ms")"
done
