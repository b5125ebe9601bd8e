#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, every finding an error) on the
# product's sources that a change touched:
#
#   scripts/run-tidy.sh [BASE]
#
# The change is everything since BASE: the argument, else TIDY_BASE, else
# the merge base with origin/main when HEAD is not on origin/main (a branch
# checks its own change), else the last 30 commits (a fresh clone of main
# checks what its latest landings changed). The product's sources are those
# of app/, install/, config/, platform/, core/, tools/ and resources/; a
# changed header is checked through every source that includes it, directly
# or through other headers. JOBS=n runs n at once (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-${TIDY_BASE:-}}
if [ -z "$base" ]; then
  if git rev-parse -q --verify origin/main >/dev/null &&
     ! git merge-base --is-ancestor HEAD origin/main; then
    base=$(git merge-base HEAD origin/main)
  else
    base=$(git rev-list --max-count=31 HEAD | tail -n 1)
    # Fewer than 31 commits: the whole history is the change.
    [ "$(git rev-list --count HEAD)" -le 30 ] && base=$(git hash-object -t tree /dev/null)
  fi
fi

# The sources to check: changed ones, and those that include a changed header.
mapfile -t sources < <(git diff --name-only "$base" -- | python3 -c '
import os, re, subprocess, sys
folders = ("app", "install", "config", "platform", "core", "tools", "resources")
tracked = subprocess.run(["git", "ls-files"] + list(folders), capture_output=True, text=True,
                         check=True).stdout.split()
files = [f for f in tracked if f.endswith((".cpp", ".h"))]
include = re.compile(r"^\s*#\s*include\s*\"([^\"]+)\"", re.M)
includes = {}
for f in files:
    with open(f, encoding="utf-8", errors="replace") as text:
        includes[f] = set(include.findall(text.read()))
changed = {line.strip() for line in sys.stdin if line.strip() in includes}
# Everything that includes a changed file, directly or not.
reached = set(changed)
while True:
    more = {f for f in files if f not in reached and includes[f] & reached}
    if not more:
        break
    reached |= more
for f in sorted(reached):
    if f.endswith(".cpp") and os.path.exists(f):
        print(f)
')

if [ ${#sources[@]} -eq 0 ]; then
  echo "=== clang-tidy: no product source changed since ${base:0:12}"
  exit 0
fi
echo "=== clang-tidy: ${#sources[@]} sources changed since ${base:0:12}"
cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Findings go to standard output; the counts of the compiler's own warnings
# in headers that no check looks at are left out of standard error.
tidy() { clang-tidy-14 -p build --quiet --extra-arg=-Wno-unknown-warning-option "$1" 2> >(grep -vE 'warnings? generated\.$' >&2); }
export -f tidy
printf '%s\n' "${sources[@]}" | xargs -P "${JOBS:-$(nproc)}" -n 1 bash -c 'tidy "$0"'
echo "=== clang-tidy: clean"
