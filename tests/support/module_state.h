// The module's process-wide state as tests see it: one reset for a fresh
// start, and readers that take the lock the state is guarded by, so that no
// test touches the globals themselves. Use from the test's main thread.
#pragma once

#include <cstddef>

class ShellExtCache;

namespace lktest {

// No Space in the registry, no remembered shown path and the redraw gate
// open, as after the file manager's first info call. (fake_nautilus's
// resetModuleState adds the log and the main context.)
void resetSharedState();

// The overlay facade's shared cache, null when there is none. Takes sLock.
ShellExtCache* sharedCache();

// The number of initialised facades alive. Takes sLock.
int facadeInitCount();

// The number of Space roots in the registry. Takes spaceListLock.
size_t registeredSpaces();

}  // namespace lktest
