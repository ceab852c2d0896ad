#!/bin/sh
# Runs a host test (NODE SCRIPT ARGUMENTS...) in a network namespace of its own that has only
# loopback, where the system allows one (root, unshare), so that nothing a host tries can leave
# this machine; elsewhere as it is, with each host's own traffic switched off in its settings.
node=$1
script=$2
shift 2
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$node" "$script" "$@"
fi
exec "$node" "$script" "$@"
