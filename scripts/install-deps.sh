#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages named as arguments that are not installed yet (as root, or
# through sudo). Used by the run scripts so that a fresh Debian machine needs nothing first.
# A first argument --no-install-recommends is passed on to apt-get (wine's recommended
# packages are some eighty multimedia libraries that running a console program never needs).
# Another dpkg or apt run holding the lock is waited for, up to ten minutes.
set -euo pipefail
options=()
if [ "${1:-}" = --no-install-recommends ]; then
  options+=(--no-install-recommends)
  shift
fi
missing=()
# Installed means unpacked and configured: a package half-installed, half-configured or
# awaiting its triggers is handed to apt-get, which finishes it.
for pkg in "$@"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" = installed ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
wait_lock=(-o DPkg::Lock::Timeout=600)
"${as_root[@]}" apt-get "${wait_lock[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get "${wait_lock[@]}" install -y -q \
  "${options[@]}" "${missing[@]}"
