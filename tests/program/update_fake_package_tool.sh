#!/usr/bin/env bash
# Test program only: stands in for apt-get inside the install helper. Records
# its arguments and the package's folder's owner and mode (and, beside them,
# the package's SHA-256), then installs the package (its last argument) with
# dpkg into the private root the test names, never into the system.
set -euo pipefail
root="${PELLVANE_E2E_INSTALL_ROOT:?}"
package="${!#}"
{
  printf '%s\n%s\n' "$package" "$(stat -c '%u %a' -- "$(dirname -- "$package")")"
  printf '%s\n' "$@"
} > "${PELLVANE_E2E_INSTALL_RECORD:?}.tool"
sha256sum -- "$package" | cut -d' ' -f1 > "$PELLVANE_E2E_INSTALL_RECORD.tool.sha256"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
exec dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "$package"
