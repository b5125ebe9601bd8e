#!/usr/bin/env bash
# Installs what is missing (the test tools too), builds with the tests, and
# runs every test. GUI tests need an X display: without one, the whole run
# goes under a private Xvfb server. TOLM8_WERROR=ON (as CI sets it) makes
# every warning of the build an error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
scripts/build.sh -DTOLM8_BUILD_TESTS=ON -DTOLM8_WERROR="${TOLM8_WERROR:-OFF}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
fi
exec ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
