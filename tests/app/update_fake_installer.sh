#!/usr/bin/env bash
# Test program only: stands in for "pkexec apt-get install -y" (the tests run
# as root in a namespace where pkexec has nobody to ask). Records its
# arguments, then installs the package with dpkg into the private root the
# test names, never into the system. PELLVANE_E2E_INSTALL_STATUS makes it fail.
set -euo pipefail
record="${PELLVANE_E2E_INSTALL_RECORD:?}"
root="${PELLVANE_E2E_INSTALL_ROOT:?}"
printf '%s\n' "$@" > "$record"
if [[ -n "${PELLVANE_E2E_INSTALL_STATUS:-}" ]]; then exit "$PELLVANE_E2E_INSTALL_STATUS"; fi
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
exec dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "$1"
