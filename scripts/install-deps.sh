#!/usr/bin/env bash
# Installs the Debian packages that are missing, and the locales the tests
# use. Does nothing when all is there.
#
#   scripts/install-deps.sh [run|all]
#
# run: what building and running the wizard needs (scripts/try-it.sh);
# all (the default): that and the tools of the tests, the sanitizer and
# fuzzing runs, clang-tidy and clang-format, the benchmarks and the shipping
# tests (scripts/run-tests.sh).
set -euo pipefail

# Building tolm8-setup and tolm8-kit, and running the wizard.
run_packages=(
  cmake g++ make pkg-config
  zlib1g-dev libdeflate-dev libgtk2.0-dev libx11-dev uthash-dev nlohmann-json3-dev
  fonts-dejavu-core
)
# Tests, sanitizers, fuzzing, benchmarks, manual pages and packages.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick openbox libgail-common
  locales python3
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  help2man groff-base man-db dpkg-dev lintian file makeself
  pigz strace
  ansible-core
)
locales_needed=(uk_UA.UTF-8 de_DE.UTF-8 ru_RU.UTF-8)

case "${1:-all}" in
  run) packages=("${run_packages[@]}"); locales_needed=() ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locale names as `locale -a` prints them: uk_UA.utf8.
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-')
gen=0
for l in "${locales_needed[@]}"; do
  key=$(printf '%s' "$l" | tr 'A-Z' 'a-z' | tr -d '-')
  if ! grep -qx "$key" <<<"$have"; then
    if ! grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    else
      as_root sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
    fi
    gen=1
  fi
done
if [ "$gen" -eq 1 ]; then
  as_root locale-gen >/dev/null
fi
