#include "module_state.h"

#include <mutex>

#include "ShellExtAPI.h"
#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "ShownPaths.h"
#include "linuxUtils.h"

namespace lktest {

void resetSharedState() {
    {
        std::lock_guard<std::mutex> guard(ShellExtUtils::spaceListLock);
        ShellExtUtils::spaceList.clear();
    }
    delayOverlayUpdate = false;
    ShownPaths::forget();
    resetRedrawHistoryForTesting();
}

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
