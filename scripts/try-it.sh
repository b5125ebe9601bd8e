#!/usr/bin/env bash
# Installs what building and running the wizard needs (no test tools), builds
# the programs without the tests, and starts the wizard on the sample kit.
# HOME and TMPDIR point at build/demo, so trying the sample never touches your
# own launcher settings; run build/bin/tolm8-setup directly for the real thing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh -DTOLM8_BUILD_TESTS=OFF
demo="$PWD/build/demo"
mkdir -p "$demo/home" "$demo/tmp"
echo "Demo run: HOME=$demo/home TMPDIR=$demo/tmp"
HOME="$demo/home" TMPDIR="$demo/tmp" build/bin/tolm8-setup "$@"
