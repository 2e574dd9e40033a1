#include "module_state.h"

#include <mutex>

#include "ShellExtAPI.h"
#include "ShellExtUtils.h"

namespace lktest {

ShellExtCache* sharedCache() {
    std::lock_guard<std::mutex> guard(sLock);
    return sharedSpaceCache;
}

int facadeInitCount() {
    std::lock_guard<std::mutex> guard(sLock);
    return sInitCount;
}

size_t registeredSpaces() {
    std::lock_guard<std::mutex> guard(ShellExtUtils::spaceListLock);
    return ShellExtUtils::spaceList.size();
}

}  // namespace lktest
