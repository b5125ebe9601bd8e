#!/usr/bin/env bash
# Wraps tolm8-setup and a distribution kit into one self-extracting
# executable with makeself. See the usage text below.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: make-installer.sh KIT [OUT]
Makes OUT (default: the kit's file name with .dkx replaced by
-installer.run, in the working directory) a one-file installer: a
self-extracting executable made by makeself that holds tolm8-setup, stripped,
and KIT. Run, it unpacks both into a temporary directory of its own below
$TMPDIR (or /tmp), with the kit named tolm8.dkx beside the wizard, starts the
wizard from there in the caller's working directory with every argument given
after "--", and removes the directory when the wizard ends. Its exit status
is the wizard's; "OUT --help" tells the user as much.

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
run=$(basename "$out")
# The directory's name is where --keep or --noexec without --target unpack.
files=$stage/${run%.run}
mkdir "$files"
# The wizard looks for tolm8.dkx beside its own executable.
cp "$wizard" "$files/tolm8-setup"
cp "$kit" "$files/tolm8.dkx"
chmod 0755 "$files/tolm8-setup"
chmod 0644 "$files/tolm8.dkx"

# makeself starts this inside the directory it unpacked into. The wizard runs
# in the caller's working directory instead (makeself exports it as
# USER_PWD), so that a relative --target=DIR, and usecwd, mean what they mean
# when the wizard is started directly; it finds its kit beside its own
# executable whatever the working directory. A working directory that is gone
# (makeself leaves USER_PWD empty then) ends the run with status 1 before
# anything is installed: a relative target would otherwise land in the
# unpacked directory, which is removed at the end.
cat >"$files/start-wizard" <<'EOF'
#!/bin/sh
here=$(pwd) || exit 1
if [ -z "${USER_PWD:-}" ] || ! cd -- "$USER_PWD"; then
  echo "installer: the working directory cannot be entered${USER_PWD:+: $USER_PWD}" >&2
  exit 1
fi
exec "$here/tolm8-setup" "$@"
EOF
chmod 0755 "$files/start-wizard"
if command -v strip >/dev/null; then
  strip --strip-unneeded "$files/tolm8-setup"
fi

# makeself prints this before its own help.
cat >"$stage/help-header" <<EOF
One-file installer of the distribution kit $name for tolm8-setup.

Run, it unpacks the setup wizard tolm8-setup and the kit into a temporary
directory of its own below \$TMPDIR (or /tmp), starts the wizard from there
in your working directory and removes the directory when the wizard ends;
its exit status is the wizard's. Every argument after "--" goes to the
wizard (see "./$run -- --help"):

  ./$run                 the wizard
  ./$run -- -S           install silently into the proposed directory
  ./$run -- -Lde         the wizard in German
  ./$run --quiet -- -S   the same, without the unpacking messages

Without an X display, -S installs without a window, as --no-gui does. For a
script, without a window, into DIR (a relative DIR is taken in your working
directory), with one JSON line on standard output:

  ./$run --quiet -- --no-gui --target=DIR --json

Options before "--" are those of makeself below: --list shows the files,
--check verifies the archive, --noexec --target DIR only unpacks into DIR.

EOF

# --nox11: start the wizard itself even without a terminal (a double click in
# a file manager) instead of looking for a terminal emulator to run in.
# --keep-umask: the wizard creates the templates with the user's umask, as
# when it is started directly (makeself would otherwise run it under 077).
makeself --quiet --tar-quietly --nox11 --keep-umask \
  --help-header "$stage/help-header" \
  "$files" "$out" "tolm8-setup with the kit $name" ./start-wizard
echo "$out"
