#!/usr/bin/env bash
# Configures and builds into build/ with every core of the machine. Arguments
# go to the configure step (scripts/build.sh -DTOLM8_BUILD_TESTS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build build -j"$(nproc)"
