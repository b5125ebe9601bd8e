# shellcheck shell=sh
# makeself's --header for make-installer.sh. makeself sources this file with
# its figures of the archive in SKIP (the lines of the script part),
# filesizes (the bytes of the packed files), SHAsum (their SHA-256 checksum,
# with --sha256) and USIZE (their unpacked size in KiB), and the file to
# write in archname; it appends the packed files to what this writes. It
# writes scripts/installer-stub.sh with "#!/bin/sh" in place of its first
# line (a note for shellcheck) and the figures in place of its settings line
# (the one that starts with "skip=0 "), taking the stub's path and the kit's
# shell-quoted file name from the environment that make-installer.sh exports.
{
  printf '#!/bin/sh\n'
  sed -n '1d; /^skip=0 /q; p' "$TOLM8_INSTALLER_STUB"
  printf 'skip=%s payload_size=%s payload_sha256=%s unpacked_kib=%s kit_name=%s\n' \
    "$SKIP" "$filesizes" "$SHAsum" "$USIZE" "$TOLM8_INSTALLER_KIT_NAME"
  sed '1,/^skip=0 /d' "$TOLM8_INSTALLER_STUB"
} >"$archname"
