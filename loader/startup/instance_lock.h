// The per-user instance lock, as seen from outside the toolkit's checker: who holds it, and a
// lock left by a loader that is dead but not yet reaped.
#pragma once
#include <string>

namespace zobrin {

// The process number written in the lock file at path, or 0 when there is none to read.
long instance_lock_owner(const std::string& path);

// Removes the lock file at path when no process holds its lock and the process it names is a
// zombie: the checker takes a zombie for a running loader, and where orphans are reaped late
// (containers) that would keep every new loader from starting. True when it was removed.
bool clear_dead_instance_lock(const std::string& path);

}  // namespace zobrin
