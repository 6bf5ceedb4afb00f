#!/usr/bin/env bash
# Test program only: stands in for pkexec (the tests run as root in a
# namespace where pkexec has nobody to ask). Records its arguments
# (<install helper> <sha256> <package> <signature>), then runs them.
# PELLVANE_E2E_INSTALL_STATUS makes it fail instead. PELLVANE_E2E_SWAP_WITH
# first puts that file in the package's place, as any process of the user
# could between the program's verification and the privileged step.
set -euo pipefail
record="${PELLVANE_E2E_INSTALL_RECORD:?}"
printf '%s\n' "$@" > "$record"
if [[ -n "${PELLVANE_E2E_INSTALL_STATUS:-}" ]]; then exit "$PELLVANE_E2E_INSTALL_STATUS"; fi
if [[ -n "${PELLVANE_E2E_SWAP_WITH:-}" ]]; then
  arguments=("$@")
  package="${arguments[-2]}"
  cp -- "$PELLVANE_E2E_SWAP_WITH" "$package.swap"
  mv -f -- "$package.swap" "$package"
fi
exec "$@"
