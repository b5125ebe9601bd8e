# shellcheck shell=sh
# The start of a one-file installer made by make-installer.sh: this script,
# then the packed files (a gzip-compressed tar archive of tolm8-setup and the
# kit tolm8.dkx). makeself writes the installer through the header that
# make-installer.sh hands it, which puts "#!/bin/sh" in place of the first
# line and the archive's figures in place of the line below: how many lines
# this script has, the size and SHA-256 checksum of the packed files, their
# unpacked size in KiB, and the kit's file name.
skip=0 payload_size=0 payload_sha256='' unpacked_kib=0 kit_name=tolm8.dkx

# The installer's own exit statuses; the wizard never ends with these.
kUsage=10      # wrong usage of the installer's options
kDamaged=11    # the archive has the wrong size or SHA-256 checksum
kUnpack=12     # the archive cannot be unpacked (a full disk, a tool missing)
kNoFolder=13   # no temporary folder where programs may run

me=${0##*/}

# The unpacked folder goes when the installer ends, whatever ends it.
dir=''
cleanup() {
  if [ -n "$dir" ] && [ -z "$keep" ]; then
    rm -rf -- "$dir"
  fi
}
trap cleanup EXIT

# A termination signal before the wizard runs ends the installer as it would
# end the wizard (128 plus the signal's number); while the wizard runs it goes
# on to the wizard, which rolls back, and the installer waits for its end.
wizard_pid='' starting='' pending='' forwarded=''
on_signal() {
  if [ -n "$wizard_pid" ]; then
    if kill -s "$1" "$wizard_pid" 2>/dev/null; then forwarded=1; fi
  elif [ -n "$starting" ]; then
    pending=$1
  else
    exit "$2"
  fi
}
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP

# One line on standard error. Without a terminal there but with a display
# (started from a file manager) the line is also shown in a dialog box, when
# the desktop has a program for one.
say_failure() {
  printf '%s: %s\n' "$me" "$1" >&2
  [ -n "${DISPLAY:-}" ] && [ ! -t 2 ] || return 0
  for tool in zenity kdialog xmessage; do
    command -v "$tool" >/dev/null 2>&1 || continue
    case $tool in
      zenity) zenity --error --no-markup --title="$me" --text="$1" ;;
      kdialog) kdialog --title "$me" --error "$1" ;;
      xmessage) xmessage -center "$me: $1" ;;
    esac </dev/null >/dev/null 2>&1
    return 0
  done
}

fail() {
  say_failure "$2"
  exit "$1"
}

note() {
  [ -n "$quiet" ] || printf '%s\n' "$1" >&2
}

usage() {
  cat <<EOF
One-file installer of the distribution kit $kit_name for tolm8-setup.

Usage: ./$me [OPTION]... [-- WIZARD-ARGUMENT...]

Run, it unpacks the setup wizard tolm8-setup and the kit into a private
folder below \$TMPDIR (or /tmp), starts the wizard in your working directory
with every argument given after "--", and removes the folder when the wizard
ends; its exit status is the wizard's (see "./$me -- --help"). Where
programs cannot run from the temporary folder (mounted noexec), it unpacks
below \$XDG_RUNTIME_DIR or ~/.cache instead.

  ./$me                 the wizard
  ./$me -- -S           install silently into the proposed directory
  ./$me -- -Lde         the wizard in German
  ./$me --quiet -- -S   the same, without the unpacking messages

Without an X display, -S installs without a window, as --no-gui does. For a
script, without a window, into DIR (a relative DIR is taken in your working
directory), with one JSON line on standard output:

  ./$me --quiet -- --no-gui --target=DIR --json

Options:
  --check          verify the archive (its size and SHA-256 checksum) and end
  --list           list the files of the archive and end
  -q, --quiet      print nothing but errors
  --keep           keep the unpacked folder when the wizard has ended
  --target DIR     unpack into DIR (made when missing, and kept)
  --noexec         only unpack, do not start the wizard (the folder is kept)
  -h, --help       display this help and exit

Exit status: the wizard's, also when SIGINT, SIGTERM or SIGHUP ended it
(130, 143, 129, once it has rolled back), or one of the installer's own:
  $kUsage   wrong usage of the options above
  $kDamaged   the archive is damaged: its size or its SHA-256 checksum is wrong
  $kUnpack   the archive cannot be unpacked (a full disk, a missing tool)
  $kNoFolder   no temporary folder lets programs run: set TMPDIR to one that does
EOF
}

quiet='' keep='' target='' run_wizard=1 action=run
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --check) action=check ;;
    --list) action=list ;;
    -q | --quiet) quiet=1 ;;
    --keep) keep=1 ;;
    --noexec) run_wizard='' keep=1 ;;
    --target)
      [ $# -ge 2 ] && [ -n "$2" ] || fail $kUsage "--target needs a folder (see ./$me --help)"
      target=$2 keep=1
      shift ;;
    --) shift; break ;;
    -*) fail $kUsage "unknown option '$1' (see ./$me --help)" ;;
    *) break ;;
  esac
  shift
done

# The packed files start after the first $skip lines of this file.
offset=$(head -n "$skip" "$0" | wc -c) ||
  fail $kUnpack "cannot read $0"
offset=$((offset + 0))
payload() {
  tail -c +$((offset + 1)) "$0"
}

verify() {
  size=$(wc -c <"$0") || fail $kUnpack "cannot read $0"
  [ $((size - offset)) -eq "$payload_size" ] ||
    fail $kDamaged "the archive is damaged: $((size - offset)) bytes of packed files instead of $payload_size (download it again)"
  if command -v sha256sum >/dev/null 2>&1; then
    sum=$(payload | sha256sum)
  elif command -v shasum >/dev/null 2>&1; then
    sum=$(payload | shasum -a 256)
  else
    fail $kUnpack "cannot verify the archive: neither sha256sum nor shasum is installed"
  fi
  [ "${sum%% *}" = "$payload_sha256" ] ||
    fail $kDamaged "the archive is damaged: its SHA-256 checksum is wrong (download it again)"
}

verify
case $action in
  check)
    note "$me: the archive is whole (SHA-256 $payload_sha256)"
    exit 0 ;;
  list)
    payload | gzip -cd | tar -tvf - || fail $kUnpack "cannot list the archive"
    exit 0 ;;
esac

# True when programs may run from folder $1 (no noexec mount).
runs_programs() {
  probe=$1/.tolm8-installer-probe
  printf '#!/bin/sh\nexit 0\n' >"$probe" && chmod 0700 "$probe" &&
    "$probe" 2>/dev/null
  ran=$?
  rm -f -- "$probe"
  return $ran
}

if [ -n "$target" ]; then
  mkdir -p -- "$target" 2>/dev/null && [ -w "$target" ] ||
    fail $kNoFolder "cannot make or write the folder $target"
  dir=$target
  if [ -n "$run_wizard" ] && ! runs_programs "$dir"; then
    fail $kNoFolder "$dir does not let programs run (mounted noexec?): choose another --target"
  fi
else
  # The wizard's own temporary folder rules: TMPDIR when it names a folder.
  tmp=${TMPDIR:-/tmp}
  [ -d "$tmp" ] || tmp=/tmp
  cache=${XDG_CACHE_HOME:-}
  [ -n "$cache" ] || [ -z "${HOME:-}" ] || cache=$HOME/.cache
  tried=''
  for base in "$tmp" "${XDG_RUNTIME_DIR:-}" "$cache"; do
    [ -n "$base" ] || continue
    [ "$base" != "$cache" ] || mkdir -p -m 0700 -- "$base" 2>/dev/null
    if dir=$(mktemp -d "$base/tolm8-installer.XXXXXX" 2>/dev/null); then
      if [ -z "$run_wizard" ] || runs_programs "$dir"; then
        [ -z "$tried" ] || note "$me: $tried; unpacking below $base instead"
        break
      fi
      rm -rf -- "$dir"
      tried="${tried:+$tried, }$base mounted noexec"
    else
      tried="${tried:+$tried, }$base not writable"
    fi
    dir=''
  done
  [ -n "$dir" ] ||
    fail $kNoFolder "no temporary folder lets programs run ($tried): set TMPDIR to a folder where programs may run"
fi

free_kib=$(df -Pk -- "$dir" 2>/dev/null | awk 'NR == 2 { print $4 }')
case $free_kib in
  '' | *[!0-9]*) ;;
  *)
    if [ -n "$target" ]; then
      where=$target hint="choose another --target"
    else
      where=${dir%/*} hint="set TMPDIR to a folder with more room"
    fi
    [ "$free_kib" -ge "$unpacked_kib" ] ||
      fail $kUnpack "not enough room in $where to unpack: $unpacked_kib KiB needed, $free_kib KiB free ($hint)" ;;
esac

note "Unpacking tolm8-setup and the kit $kit_name into $dir"
# The folder is private (mktemp makes it 0700), and so are its files.
if ! error=$( (payload | gzip -cd) 2>/dev/null |
  (cd -- "$dir" && umask 077 && tar -xof - 2>&1 >/dev/null)) ||
  [ ! -x "$dir/tolm8-setup" ] || [ ! -f "$dir/tolm8.dkx" ]; then
  fail $kUnpack "cannot unpack into $dir${error:+: $(printf '%s\n' "$error" | head -n 1)}"
fi

if [ -z "$run_wizard" ]; then
  note "$me: unpacked into $dir"
  exit 0
fi

# The wizard runs in the caller's working directory, with the caller's
# standard input (a job started with & would read /dev/null instead).
starting=1
if true <&0 2>/dev/null; then
  exec 3<&0
  "$dir/tolm8-setup" "$@" <&3 3<&- &
  wizard_pid=$!
  exec 3<&-
else
  "$dir/tolm8-setup" "$@" <&- &
  wizard_pid=$!
fi
starting=''
[ -z "$pending" ] || on_signal "$pending"

# A signal interrupts wait; the wizard's own status is the one of a wait
# that ran to its end.
status=''
while [ -z "$status" ]; do
  forwarded=''
  wait "$wizard_pid"
  result=$?
  [ -n "$forwarded" ] || status=$result
done
[ -z "$keep" ] || note "$me: the unpacked folder $dir is kept"
exit "$status"
