#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own: a private loopback (so the test
# panel's fixed port is free) and a private /tmp (so the program's single-instance socket, the X
# display sockets and the temporary folders of one test never meet another's). Integration tests
# can therefore run in parallel with each other and with anything else on the machine.
#   isolate.sh KEEP_DIR... -- COMMAND [ARG...]
# Each KEEP_DIR that lies under /tmp (a source or build folder) stays visible inside.
set -euo pipefail

keep=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do keep+=("$(readlink -f "$1")"); shift; done
[ "${1:-}" = "--" ] && shift

if [ -z "${VORLU_ISOLATED:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --net --mount true 2>/dev/null; then
    echo "isolate.sh: cannot create namespaces; running without isolation" >&2
    exec "$@"
  fi
  export VORLU_ISOLATED=1
  exec unshare --net --mount --propagation private -- "$0" "${keep[@]}" -- "$@"
fi

ip link set lo up
# Keep the old /tmp reachable for the folders that live there, then lay a fresh one over it. The
# folder that holds it for the moment lies in the machine's /run, which this namespace shares:
# once the kept folders are bound in their places it is unmounted and removed again.
old=$(mktemp -d /run/vorlu-oldtmp.XXXXXX)
trap 'umount "$old" 2>/dev/null || true; rmdir "$old"' EXIT
mount --bind /tmp "$old"
mount -t tmpfs -o mode=1777 tmpfs /tmp
for dir in "${keep[@]}"; do
  case "$dir" in
    /tmp/*)
      mkdir -p "$dir"
      mount --bind "$old/${dir#/tmp/}" "$dir"
      ;;
  esac
done
umount "$old"
rmdir "$old"
trap - EXIT
# X servers write each compiled keymap to one cache folder shared by the whole machine, where two
# starting at once can read each other's half-written file ("XKB: Failed to compile keymap").
if [ -d /var/lib/xkb ]; then
  mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb
fi
# The session bus outside is unreachable from here: tests start their own.
unset DBUS_SESSION_BUS_ADDRESS
exec "$@"
