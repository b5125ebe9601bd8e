#!/bin/sh
# Makes the manual page PAGE (and PAGE.gz) of PROGRAM with help2man, from the
# program's --help and --version and the include file INCLUDE:
#
#   make-man-page.sh PROGRAM NAME-LINE INCLUDE PAGE SOURCE_DIR
#
# help2man sees the help with the heading of the exit statuses turned into
# a section of its own, EXIT STATUS, and the paragraphs after the statuses
# given to DESCRIPTION. The page's date is SOURCE_DATE_EPOCH when it is set,
# else the time of the last commit of SOURCE_DIR, so that two builds of one
# commit make the same page.
set -eu
program=$1 name=$2 include=$3 page=$4 source_dir=$5

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=
fi
[ -z "$SOURCE_DATE_EPOCH" ] || export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# help2man names the page after the program it runs: the stand-in has the
# program's name.
base=${program##*/}
cat >"$work/$base" <<EOF
#!/bin/sh
if [ "\$1" = --help ]; then
  text=\$("$program" --help) || exit
  printf '%s\n' "\$text" | sed -e '
    /^Exit status/,/^\$/ {
      s/^Exit status (\(.*\)):\$/*Exit status*\n\u\1.\n/
      s/^Exit status:\$/*Exit status*/
      s/^\$/\n*Description*\n/
    }'
  exit 0
fi
exec "$program" "\$@"
EOF
chmod 0755 "$work/$base"

LC_ALL=C.UTF-8 help2man --no-info --section=1 --name="$name" --include="$include" \
  --output="$page.new" "$work/$base"
mv -f "$page.new" "$page"
# Debian wants manual pages compressed to the maximum, without a name or a
# time stamp in the header.
gzip -9nc "$page" >"$page.gz"
