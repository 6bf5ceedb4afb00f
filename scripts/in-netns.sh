#!/usr/bin/env bash
# Runs a command in a fresh network namespace whose only interface is the
# loopback, so that nothing it starts (browsers, WebRTC, servers) can send a
# packet beyond this machine.
set -euo pipefail
if [[ "${PELLVANE_IN_NETNS:-}" == 1 ]]; then exec "$@"; fi
exec unshare --net -- bash -c 'ip link set lo up && PELLVANE_IN_NETNS=1 exec "$@"' netns "$@"
