#!/bin/sh
# Runs a test program in private network and mount namespaces with the loopback interface up, so it
# may listen on fixed ports and mount small file systems without touching the machine. Where
# namespaces are not available the program runs as it is, and the tests that need them skip
# themselves: kit::in_private_namespace() checks the namespaces, not anything this script sets.
if unshare --net --mount true 2>/dev/null; then
  exec unshare --net --mount sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
