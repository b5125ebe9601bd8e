#!/bin/sh
# Each program given must carry the replaced global operators new and delete
# (every form, exported so that the shared C++ runtime uses them too) and the
# memory manager's start-up.
status=0
for program in "$@"; do
  exported=$(nm -D --defined-only "$program") || { echo "$program: cannot read"; status=1; continue; }
  for symbol in _Znwm _Znam _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t \
      _ZnwmSt11align_val_t _ZnamSt11align_val_t \
      _ZnwmSt11align_val_tRKSt9nothrow_t _ZnamSt11align_val_tRKSt9nothrow_t \
      _ZdlPv _ZdaPv _ZdlPvm _ZdaPvm _ZdlPvRKSt9nothrow_t _ZdaPvRKSt9nothrow_t \
      _ZdlPvSt11align_val_t _ZdaPvSt11align_val_t \
      _ZdlPvmSt11align_val_t _ZdaPvmSt11align_val_t \
      _ZdlPvSt11align_val_tRKSt9nothrow_t _ZdaPvSt11align_val_tRKSt9nothrow_t; do
    if ! printf '%s\n' "$exported" | grep -q " T $symbol\$"; then
      echo "$program: $symbol is not its own"
      status=1
    fi
  done
  if ! nm "$program" | grep -q " _Z21create_memory_managerv\$"; then
    echo "$program: no memory manager"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# programs checked"
exit "$status"
