#!/usr/bin/env bash
# Runs a command in a private network namespace with loopback up, so that a
# test can own port 9000 without meeting any other pier on the machine.
set -euo pipefail
if [ "${PIER_IN_NETNS:-}" != "1" ]; then
  if [ "$(id -u)" = "0" ]; then
    exec unshare --net env PIER_IN_NETNS=1 "$0" "$@"
  fi
  exec unshare --net --map-root-user env PIER_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
exec "$@"
