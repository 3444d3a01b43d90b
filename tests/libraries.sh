#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ENCASS and DECASS load the C library alone: each further library the loader has to map and
# relocate costs start-up time on every run (libstdc++ was half of it), and they call
# nothing of the C++ runtime. A change that starts needing it shows here, not as a slower
# benchmark. Usage: libraries.sh PROGRAM...
set -euo pipefail
command -v readelf >/dev/null || { echo "readelf is not installed"; exit 77; }
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  if [ "$needed" != "libc.so.6 " ]; then
    echo "$(basename "$program") loads: $needed(only libc.so.6 expected)"
    status=1
  fi
done
exit "$status"
