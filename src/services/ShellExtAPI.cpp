#include "ShellExtAPI.h"

// Json::Reader is deprecated in JsonCpp 1.9 but is the transport's own lenient
// parser; the menu reply's elements are read with it too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "HttpCon.h"
#include "JsonRead.h"
#include "ShellExtCache.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "Utf8.h"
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

// A member counts as present when it exists and is neither null nor an empty
// array or object; every string, the empty one included, is present.
bool isPresent(const Json::Value& object, const char* key) {
    const Json::Value* member = ShellExtUtils::jsonMember(object, key);
    return member != nullptr && !member->empty();
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The byte ranges of the elements of the JSON array that `text` begins with
// (after white space), the first `keep` of them; *total counts them all.
// Only strings, escapes, brackets and commas are looked at, so a reply of any
// size costs one pass over its bytes; the elements kept are parsed after.
// False when `text` does not begin with "[" or its structure is broken (an
// open string or bracket, an empty element). What follows the array is
// ignored, as the transport's parser does.
bool splitArray(const std::string& text, size_t keep, std::vector<std::pair<size_t, size_t>>* kept,
                size_t* total) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && isWhite(text[i])) ++i;
    if (i == n || text[i] != '[') return false;
    *total = 0;
    size_t depth = 0;
    size_t start = ++i;
    bool content = false;  // the element begun at `start` has a byte that is no white space
    bool comma = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            if (i >= n) return false;
            content = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            content = true;
        } else if (c == ']' || c == '}') {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (c != ']') return false;
            if (!content) return !comma;  // "[]" is empty; "[1,]" is broken
            if (kept->size() < keep) kept->emplace_back(start, i - start);
            ++*total;
            return true;
        } else if (c == ',' && depth == 0) {
            if (!content) return false;
            if (kept->size() < keep) kept->emplace_back(start, i - start);
            ++*total;
            start = i + 1;
            content = false;
            comma = true;
        } else if (!isWhite(c)) {
            content = true;
        }
    }
    return false;
}

bool parseJson(const std::string& text, Json::Value* result, std::string* error) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
    try {
        if (reader.parse(text, *result, false)) return true;
        *error = reader.getFormattedErrorMessages();
    } catch (const std::exception& e) {
        *error = e.what();  // nested deeper than the reader's limit
    }
#pragma GCC diagnostic pop
    return false;
}

}  // namespace

std::string fitMenuText(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    static const char kEllipsis[] = "\xE2\x80\xA6";     // U+2026
    std::string out;
    out.reserve(std::min(text.size(), kMaxMenuTextBytes));
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const size_t length = ShellExtUtils::utf8SequenceLength(p, end);
        const char* piece = length ? reinterpret_cast<const char*>(p) : kReplacement;
        const size_t size = length ? length : 3;
        if (out.size() + size > kMaxMenuTextBytes) {
            // Over the bound: cut at the last whole character that leaves room
            // for the ellipsis. `out` holds whole characters only.
            while (out.size() + 3 > kMaxMenuTextBytes) {
                unsigned char last;
                do {
                    last = static_cast<unsigned char>(out.back());
                    out.pop_back();
                } while ((last & 0xC0) == 0x80);  // up to and with the lead byte
            }
            out += kEllipsis;
            return out;
        }
        out.append(piece, size);
        p += length ? length : 1;
    }
    return out;
}

void MenuQueryCut::cut() {
    std::lock_guard<std::mutex> guard(lock);
    cutDone = true;
    if (con != nullptr) con->shutdown();
}

void MenuQueryCut::arm() {
    std::lock_guard<std::mutex> guard(lock);
    cutDone = false;
}

bool MenuQueryCut::isCut() {
    std::lock_guard<std::mutex> guard(lock);
    return cutDone;
}

void MenuQueryCut::attach(HttpCon* query) {
    std::lock_guard<std::mutex> guard(lock);
    con = query;
    if (cutDone) con->shutdown();
}

void MenuQueryCut::detach() {
    std::lock_guard<std::mutex> guard(lock);
    con = nullptr;
}

MenuReply readMenuReply(const std::string& body, bool keepElements) {
    MenuReply reply;
    std::vector<std::pair<size_t, size_t>> kept;
    if (!splitArray(body, kMaxMenuItems, &kept, &reply.total)) {
        // Not an array, or a broken one: it brings no items. A small one goes
        // to the transport's parser, which decides as for any reply (valid
        // JSON that is no array is an answer); a larger one is not parsed on
        // the main thread at all.
        reply.total = 0;
        if (body.size() > kMaxParsedOtherReplyBytes) {
            reply.error =
                "reply of " + std::to_string(body.size()) + " bytes is not a JSON array of items";
            return reply;
        }
        Json::Value parsed;
        reply.ok = parseJson(body, &parsed, &reply.error);
        return reply;
    }
    reply.isArray = true;
    reply.read = kept.size();
    std::vector<ExtMenuItem> defaults;
    std::vector<ExtMenuItem> others;
    for (const auto& range : kept) {
        Json::Value element;
        if (!parseJson(body.substr(range.first, range.second), &element, &reply.error)) {
            reply.elements.clear();
            return reply;
        }
        if (keepElements) reply.elements.push_back(element);
        if (!element.isObject()) continue;
        std::string id = ShellExtUtils::jsonText(element, "id");
        if (!ShellExtUtils::isValidUtf8(id)) {
            ++reply.badIds;
            continue;
        }
        if (id.size() > kMaxMenuIdBytes) {
            ++reply.longIds;
            continue;
        }
        const bool isDefaultItem = ShellExtUtils::jsonBool(element, "isdefaultaction");
        ExtMenuItem item(fitMenuText(ShellExtUtils::jsonText(element, "submenu")),
                         fitMenuText(ShellExtUtils::jsonText(element, "text")), std::move(id),
                         ShellExtUtils::jsonText(element, "actiontag"), isDefaultItem);
        (isDefaultItem ? defaults : others).push_back(std::move(item));
    }
    // Default items first, the later one first; then the others in reply order.
    reply.items.reserve(defaults.size() + others.size());
    std::move(defaults.rbegin(), defaults.rend(), std::back_inserter(reply.items));
    std::move(others.begin(), others.end(), std::back_inserter(reply.items));
    reply.hasDefault = !defaults.empty();
    reply.ok = true;
    return reply;
}

Json::Value menuQueryBody(bool selected, bool isDragDrop) {
    Json::Value body(Json::objectValue);
    body["isDragDrop"] = isDragDrop ? "true" : "false";
    body["selected"] = selected ? "true" : "false";
    return body;
}

Json::Value menuActionBody(const std::string& id, const Json::Value& selection, bool drop,
                           const std::string& dropTarget) {
    Json::Value request(Json::objectValue);
    request["id"] = id;
    request["selection"] = selection;
    if (drop) request["droptarget"] = dropTarget;
    return request;
}

bool ShellExtMenuAPI::readItems(const std::string& body, std::string* error) {
    MenuReply reply = readMenuReply(body);
    if (!reply.ok) {
        *error = reply.error;
        return false;
    }
    menuItems = std::move(reply.items);
    hasDefault = reply.hasDefault;
    if (reply.total > reply.read) {
        ShellExtLog::logit(false, LOG_ERROR,
                           "setMenuItems() : %zu of the reply's %zu items dropped: more than %u",
                           reply.total - reply.read, reply.total, kMaxMenuItems);
    }
    if (reply.longIds > 0) {
        ShellExtLog::logit(false, LOG_ERROR,
                           "setMenuItems() : %u item(s) dropped: id longer than %zu bytes",
                           reply.longIds, kMaxMenuIdBytes);
    }
    if (reply.badIds > 0) {
        ShellExtLog::logit(false, LOG_ERROR, "setMenuItems() : %u item(s) dropped: id not UTF-8",
                           reply.badIds);
    }
    return true;
}

bool ShellExtMenuAPI::setMenuItems(const std::vector<std::string>& paths, bool selected,
                                   bool isDragDrop, MenuQueryCut* cut) {
    menuItems.clear();
    hasDefault = false;
    // A new object: items of menus built before keep the one they were built for.
    selection = std::make_shared<Json::Value>(Json::arrayValue);
    keptSelections.push_back(selection);
    if (keptSelections.size() > kKeptMenuSelections) keptSelections.pop_front();
    // The JSON writer replaces bytes that are not UTF-8 with U+FFFD: such a
    // path would name another file, so it is left out of the selection.
    unsigned leftOut = 0;
    for (const std::string& path : paths) {
        if (ShellExtUtils::isValidUtf8(path)) {
            selection->append(path);
        } else {
            ++leftOut;
        }
    }
    if (leftOut > 0) {
        ShellExtLog::logit(false, LOG_INFO,
                           "setMenuItems() : %u path(s) left out of the selection: not UTF-8",
                           leftOut);
        if (selection->empty()) return false;
    }

    Json::Value body = menuQueryBody(selected, isDragDrop);
    // Lent to the body for the request, not copied: a large selection would
    // otherwise be duplicated string by string on the main thread.
    body["selection"].swap(*selection);

    std::string target = "/api/contextMenuItems";
    ShellExtLog::logit(false, LOG_DEBUG, "setMenuItems request : %s", target.c_str());
    ShellExtHttpCon con;
    con.setNamedPipe(namedPipe.c_str());
    con.setTimeout(options.timeoutMs);
    // Registered with the cut for as long as the connection exists.
    const MenuQueryCut::Attached attached(cut, &con);
    // Connected here, so that the request leaves the reply's body unparsed in
    // the client's buffer: only the elements that can reach the menu are
    // parsed. The client sees the same single request per connection.
    std::string reply;
    if ((cut == nullptr || !cut->isCut()) && con.http_connect()) {
        con.postRequest(target, body, false, logHttp);
        if (!con.wasError() && !con.didTimeout()) {
            reply = con.readRawBody();
            if (logHttp) {
                con.log(true, "sendRequestWithBody(\"%s\"): %s", target.c_str(), reply.c_str());
            }
        }
        con.http_close();
    }
    selection->swap(body["selection"]);
    if (cut != nullptr && cut->isCut()) {
        ShellExtLog::logit(false, LOG_INFO, "setMenuItems() : cut short");
        return false;
    }
    if (con.wasError()) {
        ShellExtLog::logit(false, LOG_ERROR, "setMenuItems() : %s", con.getError().c_str());
        return false;
    }
    if (con.didTimeout()) {
        ShellExtLog::logit(false, LOG_INFO, "setMenuItems() : timedout");
        return false;
    }
    std::string error;
    if (!readItems(reply, &error)) {
        ShellExtLog::logit(false, LOG_ERROR, "setMenuItems() : %s", error.c_str());
        return false;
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

const char* ShellExtMenuAPI::getMenuItemId(unsigned index) const {
    if (index >= menuItems.size()) return nullptr;
    return menuItems[index].id.c_str();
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
    if (index >= menuItems.size()) {
        ShellExtLog::logit(false, LOG_ERROR, "performMenuItemAction() index out of range.");
        return false;
    }
    return performAction(menuItems[index].id, *selection, drop);
}

bool ShellExtMenuAPI::performAction(const std::string& id, const Json::Value& chosen, bool drop) {
    ShellExtHttpCon con;
    Json::Value request = menuActionBody(id, chosen, drop, dropTarget);
    con.setNamedPipe(namedPipe.c_str());
    con.setTimeout(options.timeoutMs);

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
        const auto dialog = options.errorDialog ? options.errorDialog : NativeUtils::errorDialog;
        if (!dialog(title, errorText, offer)) {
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
        sharedSpaceCache->setListener(listener);
        sharedSpaceCache->initShellExtCache(namedPipe.c_str(), true, timings);
        sInitCount = 1;
    } else {
        ++sInitCount;
    }
}

LKOverlay ShellExtOverlayAPI::getFileOverlay(const char* path, bool urgent) {
    std::lock_guard<std::mutex> guard(sLock);
    if (sharedSpaceCache == nullptr) {
        if (path != nullptr) ShownPaths::remember(path);
        return LK_OVERLAY_UNKNOWN;
    }
    return sharedSpaceCache->getFileOverlay(path, urgent);
}

LKOverlay ShellExtOverlayAPI::getFileOverlay(const std::string& path, bool urgent, bool* known) {
    std::lock_guard<std::mutex> guard(sLock);
    if (known != nullptr) *known = false;
    if (sharedSpaceCache == nullptr) {
        ShownPaths::remember(path.c_str());
        return LK_OVERLAY_UNKNOWN;
    }
    return sharedSpaceCache->getFileOverlay(path, urgent, known);
}

void ShellExtOverlayAPI::reportSpaces() {
    std::lock_guard<std::mutex> guard(sLock);
    if (sharedSpaceCache != nullptr) sharedSpaceCache->reportSpaces();
}
