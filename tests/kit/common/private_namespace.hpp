#pragma once
// The guard of every test step that may change the machine outside its own temp folder (mounts,
// bind mounts, emptying or chmod of fixed paths): such a step runs only when this answers true.

namespace tovane::kit {

// True when this process's mount and network namespaces both differ from those of process 1 and
// of each of its ancestor processes (read from /proc/<pid>/ns); false when any of them shares one,
// or when none of them can be read (a container's process 1 may hide its links). Any thread.
bool in_private_namespace();

}  // namespace tovane::kit
