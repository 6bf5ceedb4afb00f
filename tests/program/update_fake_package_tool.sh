#!/usr/bin/env bash
# Test program only: stands in for "apt-get install -y" inside the install
# helper. Records the package it was given and its folder's owner and mode,
# then installs it with dpkg into the private root the test names, never into
# the system.
set -euo pipefail
root="${PELLVANE_E2E_INSTALL_ROOT:?}"
package="$1"
printf '%s\n%s\n' "$package" "$(stat -c '%u %a' -- "$(dirname -- "$package")")" > "${PELLVANE_E2E_INSTALL_RECORD:?}.tool"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
exec dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "$package"
