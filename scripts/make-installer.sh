#!/usr/bin/env bash
# Wraps tolm8-setup and a distribution kit into one self-extracting
# executable with makeself. See the usage text below.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: make-installer.sh KIT [OUT]
Makes OUT (default: the kit's file name with .dkx replaced by
-installer.run, in the working directory) a one-file installer: a
self-extracting executable, made with makeself, that holds tolm8-setup,
stripped, and KIT, with its SHA-256 checksum. Run, it verifies itself,
unpacks both into a private folder below $TMPDIR (or /tmp; below
$XDG_RUNTIME_DIR or ~/.cache when that folder does not let programs run),
with the kit named tolm8.dkx beside the wizard, starts the wizard in the
caller's working directory with every argument given after "--", and
removes the folder when the wizard ends. Its exit status is the wizard's,
or one of its own (10 to 13) for its own failures; "OUT --help" tells the
user as much.

KIT is checked with "tolm8-kit check" first; a kit that the wizard would
refuse is not wrapped.

Environment:
  TOLM8_SETUP  the wizard to wrap. Default: build/bin/tolm8-setup of this
               source tree when it has been built, else tolm8-setup on PATH.
               tolm8-kit is taken from the same directory, else from PATH.

Exit status: 0 made, 1 failure, 2 wrong usage.
EOF
}

fail() {
  echo "make-installer.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | -*) usage >&2; exit 2 ;;
esac
[ $# -le 2 ] || { usage >&2; exit 2; }

kit=$1
[ -f "$kit" ] || fail "$kit: no such kit file"
name=$(basename "$kit")
out=${2:-${name%.dkx}-installer.run}

here=$(cd "$(dirname "$0")" && pwd)
wizard=${TOLM8_SETUP:-}
if [ -z "$wizard" ]; then
  if [ -x "$here/../build/bin/tolm8-setup" ]; then
    wizard=$here/../build/bin/tolm8-setup
  else
    wizard=$(command -v tolm8-setup) || fail "tolm8-setup not found (set TOLM8_SETUP)"
  fi
fi
[ -x "$wizard" ] || fail "$wizard: not an executable"
kit_tool=$(dirname "$wizard")/tolm8-kit
[ -x "$kit_tool" ] || kit_tool=$(command -v tolm8-kit) ||
  fail "tolm8-kit not found beside $wizard nor on PATH"
command -v makeself >/dev/null || fail "makeself not found (Debian package makeself)"

"$kit_tool" check "$kit" >/dev/null || fail "$kit: not wrapped, tolm8-kit check refuses it"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files=$stage/files
mkdir "$files"
# The wizard looks for tolm8.dkx beside its own executable.
cp "$wizard" "$files/tolm8-setup"
cp "$kit" "$files/tolm8.dkx"
chmod 0755 "$files/tolm8-setup"
chmod 0644 "$files/tolm8.dkx"
if command -v strip >/dev/null; then
  strip --strip-unneeded "$files/tolm8-setup"
fi

# The installer's script part is installer-stub.sh, put in by a header of
# our own: makeself's stock header ends with 15 on a termination signal
# without waiting for the wizard, fails with 1 and 2 (statuses the wizard
# has), and runs the wizard from a noexec temporary folder.
export TOLM8_INSTALLER_STUB=$here/installer-stub.sh
TOLM8_INSTALLER_KIT_NAME="'$(printf '%s' "$name" | sed "s/'/'\\\\''/g")'"
export TOLM8_INSTALLER_KIT_NAME
made=$stage/installer.run
makeself --quiet --tar-quietly --header "$here/installer-header.sh" \
  --sha256 --nomd5 --nocrc \
  "$files" "$made" "tolm8-setup with the kit $name" ./tolm8-setup >/dev/null
sh "$made" --check --quiet || fail "the installer made does not verify itself"
mv -f "$made" "$out"
echo "$out"
