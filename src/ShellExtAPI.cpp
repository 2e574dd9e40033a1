#include "ShellExtAPI.h"

#include "HttpCon.h"
#include "ShellExtCache.h"
#include "ShellExtLog.h"
#include "linuxUtils.h"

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

namespace {

// Milliseconds each attempt of a menu request may take.
constexpr unsigned kMenuTimeoutMs = 2000;

// A member counts as present when it exists and is neither null nor an empty
// array or object; every string, the empty one included, is present.
bool isPresent(const Json::Value& object, const char* key) {
    const Json::Value* member = ShellExtUtils::jsonMember(object, key);
    return member != nullptr && !member->empty();
}

}  // namespace

bool ShellExtMenuAPI::setMenuItems(const std::vector<std::string>& paths, bool selected,
                                   bool isDragDrop) {
    ShellExtHttpCon con;
    menuItems.clear();
    hasDefault = false;
    selection = Json::Value(Json::arrayValue);
    // The JSON writer replaces bytes that are not UTF-8 with U+FFFD: such a
    // path would name another file, so it is left out of the selection.
    unsigned leftOut = 0;
    for (const std::string& path : paths) {
        if (ShellExtUtils::isValidUtf8(path)) {
            selection.append(path);
        } else {
            ++leftOut;
        }
    }
    if (leftOut > 0) {
        ShellExtLog::logit(false, LOG_INFO,
                           "setMenuItems() : %u path(s) left out of the selection: not UTF-8",
                           leftOut);
        if (selection.empty()) return false;
    }

    Json::Value body(Json::objectValue);
    body["isDragDrop"] = isDragDrop ? "true" : "false";
    body["selected"] = selected ? "true" : "false";
    // Lent to the body for the request, not copied: a large selection would
    // otherwise be duplicated string by string on the main thread.
    body["selection"].swap(selection);

    std::string target = "/api/contextMenuItems";
    ShellExtLog::logit(false, LOG_DEBUG, "setMenuItems request : %s", target.c_str());
    con.setNamedPipe(namedPipe.c_str());
    con.setTimeout(kMenuTimeoutMs);
    const Json::Value reply = con.postRequest(target, body, true, logHttp);
    selection.swap(body["selection"]);
    if (con.wasError()) {
        ShellExtLog::logit(false, LOG_ERROR, "setMenuItems() : %s", con.getError().c_str());
        return false;
    }
    if (con.didTimeout()) {
        ShellExtLog::logit(false, LOG_INFO, "setMenuItems() : timedout");
        return false;
    }
    if (!reply.isArray()) return true;
    for (const Json::Value& element : reply) {
        if (!element.isObject()) continue;
        const bool isDefaultItem = ShellExtUtils::jsonBool(element, "isdefaultaction");
        ExtMenuItem item(ShellExtUtils::jsonText(element, "submenu"),
                         ShellExtUtils::jsonText(element, "text"),
                         ShellExtUtils::jsonText(element, "id"),
                         ShellExtUtils::jsonText(element, "actiontag"), isDefaultItem);
        if (isDefaultItem) {
            menuItems.insert(menuItems.begin(), std::move(item));
            hasDefault = true;
        } else {
            menuItems.push_back(std::move(item));
        }
    }
    return true;
}

unsigned ShellExtMenuAPI::menuItemCount() const {
    return static_cast<unsigned>(menuItems.size());
}

const char* ShellExtMenuAPI::getMenuItemTitle(unsigned index) const {
    if (index >= menuItems.size()) return nullptr;
    return menuItems[index].title.c_str();
}

const char* ShellExtMenuAPI::getMenuItemSubmenu(unsigned index) const {
    if (index >= menuItems.size() || menuItems[index].submenu.empty()) return nullptr;
    return menuItems[index].submenu.c_str();
}

bool ShellExtMenuAPI::isDefault(unsigned index) const {
    return index < menuItems.size() && menuItems[index].isDefault;
}

void ShellExtMenuAPI::setDefault(const std::string& actionTag) {
    for (ExtMenuItem& item : menuItems) item.isDefault = (item.actionTag == actionTag);
    hasDefault = true;
}

void ShellExtMenuAPI::setMenuItemTag(unsigned index, unsigned tag) {
    if (index < menuItems.size()) menuItems[index].tag = tag;
}

unsigned ShellExtMenuAPI::menuItemTagToId(unsigned tag) const {
    for (size_t i = 0; i < menuItems.size(); ++i) {
        if (menuItems[i].tag == tag) return static_cast<unsigned>(i);
    }
    return menuItemCount();
}

void ShellExtMenuAPI::reportSpaces() {
    std::lock_guard<std::mutex> guard(sLock);
    if (sharedSpaceCache != nullptr) sharedSpaceCache->reportSpaces();
}

void ShellExtMenuAPI::handleAction(const char*, Json::Value) {}

bool ShellExtMenuAPI::performMenuItemAction(unsigned index, bool drop) {
    ShellExtHttpCon con;
    if (index >= menuItems.size()) {
        ShellExtLog::logit(false, LOG_ERROR, "performMenuItemAction() index out of range.");
        return false;
    }
    Json::Value request(Json::objectValue);
    request["id"] = menuItems[index].id;
    request["selection"] = selection;
    if (drop) request["droptarget"] = dropTarget;
    con.setNamedPipe(namedPipe.c_str());
    con.setTimeout(kMenuTimeoutMs);

    std::string target = "/api/contextMenuAction";
    for (;;) {
        const Json::Value reply = con.postRequest(target, request, true, logHttp);
        if (con.wasError()) {
            ShellExtLog::logit(false, LOG_ERROR, "performMenuItemAction() : %s",
                               con.getError().c_str());
            return false;
        }
        if (con.didTimeout()) {
            ShellExtLog::logit(false, LOG_INFO, "performMenuItemAction() : timedout");
            return false;
        }
        if (ShellExtUtils::jsonBool(reply, "result")) {
            if (isPresent(reply, "action")) {
                const std::string action = ShellExtUtils::jsonText(reply, "action");
                handleAction(action.c_str(), reply);
            }
            return true;
        }
        const std::string text = ShellExtUtils::jsonText(reply, "text");
        if (!isPresent(reply, "errorTitle")) {
            ShellExtLog::logit(false, LOG_ERROR, "performMenuItemAction() : %s", text.c_str());
            return false;
        }
        const std::string title = ShellExtUtils::jsonText(reply, "errorTitle");
        const std::string errorText = ShellExtUtils::jsonText(reply, "errorText");
        const bool offer =
            isPresent(reply, "tryAgain") && ShellExtUtils::jsonBool(reply, "tryAgain");
        if (!NativeUtils::errorDialog(title, errorText, offer)) {
            ShellExtLog::logit(false, LOG_ERROR,
                               "performMenuItemAction() : %s Error(\"%s\", \"%s\")", text.c_str(),
                               title.c_str(), errorText.c_str());
            return false;
        }
        request["tryAgain"] = true;
    }
}

// ---------------------------------------------------------------------------
// ShellExtOverlayAPI

ShellExtOverlayAPI::ShellExtOverlayAPI() = default;

ShellExtOverlayAPI::~ShellExtOverlayAPI() {
    release();
}

void ShellExtOverlayAPI::release() {
    std::lock_guard<std::mutex> guard(sLock);
    if (!initialized) return;  // never counted, or already released
    initialized = false;
    --sInitCount;
    if (sInitCount == 0) {
        delete sharedSpaceCache;
        sharedSpaceCache = nullptr;
    }
}

void ShellExtOverlayAPI::init(const char* pipe) {
    std::lock_guard<std::mutex> guard(sLock);
    namedPipe = pipe ? pipe : "";
    if (initialized) return;  // counted once per instance
    initialized = true;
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
