#include "ShellExtAPI.h"

#include "ShellExtCache.h"
#include "ShellExtLog.h"

std::mutex sLock;
int sInitCount = 0;
ShellExtCache* sharedSpaceCache = nullptr;

// ---------------------------------------------------------------------------
// ExtMenuItem and ShellExtMenuAPI

ExtMenuItem::ExtMenuItem(std::string submenu, std::string title, std::string id,
                         std::string actionTag, bool isDefault)
    : submenu(std::move(submenu)),
      title(std::move(title)),
      id(std::move(id)),
      actionTag(std::move(actionTag)),
      isDefault(isDefault) {}

ShellExtMenuAPI::ShellExtMenuAPI() = default;

void ShellExtMenuAPI::init(const char* pipe) {
    std::lock_guard<std::mutex> guard(sLock);
    namedPipe = pipe ? pipe : "";
    isInitialized = true;
    logHttp = ShellExtLog::getLoggingLevel() > 0;
}

// ---------------------------------------------------------------------------
// ShellExtOverlayAPI

ShellExtOverlayAPI::ShellExtOverlayAPI() = default;

ShellExtOverlayAPI::~ShellExtOverlayAPI() {
    std::lock_guard<std::mutex> guard(sLock);
    --sInitCount;
    if (sInitCount == 0) {
        delete sharedSpaceCache;
        sharedSpaceCache = nullptr;
    }
}

void ShellExtOverlayAPI::init(const char* pipe) {
    std::lock_guard<std::mutex> guard(sLock);
    namedPipe = pipe ? pipe : "";
    if (sInitCount == 0) {
        sharedSpaceCache = new ShellExtCache;
        sharedSpaceCache->initShellExtCache(namedPipe.c_str(), true);
        sInitCount = 1;
    } else {
        ++sInitCount;
    }
}

LKOverlay ShellExtOverlayAPI::getFileOverlay(const char* path) {
    std::lock_guard<std::mutex> guard(sLock);
    if (sharedSpaceCache == nullptr) return LK_OVERLAY_UNKNOWN;
    return sharedSpaceCache->getFileOverlay(path);
}

void ShellExtOverlayAPI::reportSpaces() {
    std::lock_guard<std::mutex> guard(sLock);
    if (sharedSpaceCache != nullptr) sharedSpaceCache->reportSpaces();
}
