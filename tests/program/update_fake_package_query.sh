#!/usr/bin/env bash
# Test program only: stands in for dpkg-query inside the install helper. The
# real dpkg-query, on the private root's package database instead of the
# system's.
set -euo pipefail
exec dpkg-query --admindir="${PELLVANE_E2E_INSTALL_ROOT:?}/var/lib/dpkg" "$@"
