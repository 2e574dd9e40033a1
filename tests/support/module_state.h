// The module's process-wide state as tests see it: readers that take the
// lock the state is guarded by, so that no test touches the globals
// themselves. (The one reset is the module's, ShellExtProvider::reset;
// fake_nautilus's resetModuleState adds the log and the fake host.) Use from
// the test's main thread.
#pragma once

#include <cstddef>

class ShellExtCache;

namespace lktest {

// The overlay facade's shared cache, null when there is none. Takes sLock.
ShellExtCache* sharedCache();

// The number of initialised facades alive. Takes sLock.
int facadeInitCount();

// The number of Space roots in the registry. Takes spaceListLock.
size_t registeredSpaces();

}  // namespace lktest
