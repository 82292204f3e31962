#!/bin/sh
# Runs a test program in private network and mount namespaces with the loopback interface up, so it
# may listen on fixed ports and mount small file systems without touching the machine. Where
# namespaces are not available the program runs as it is, and the tests that need them skip
# themselves, or fail when CI is set (TOVANE_SKIP_OR_FAIL): kit::in_private_namespace() checks the
# namespaces, not anything this script sets.
if why=$(unshare --net --mount true 2>&1); then
  exec unshare --net --mount sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
# Under CI the tests that need the namespaces fail; this says why there are none.
if [ -n "${CI:-}" ]; then echo "private_namespace.sh: no private namespaces: ${why:-unshare failed}" >&2; fi
exec "$@"
