#include "ShellExtUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ShellExtUtils {

// Never destroyed, so that it outlives the shared cache, whose release at
// unload unregisters every Space, whatever the order of static destruction.
SpaceRegistry& spaceList = *new SpaceRegistry;
std::mutex spaceListLock;

void SpaceRegistry::set(const std::string& name, std::string value) {
    erase(name);
    index.add(value.substr(0, value.size() - 1), 0);  // less the backslash
    entries.emplace(name, std::move(value));
}

void SpaceRegistry::erase(const std::string& name) {
    auto it = entries.find(name);
    if (it == entries.end()) return;
    index.remove(it->second.substr(0, it->second.size() - 1), 0);
    entries.erase(it);
}

const std::string* SpaceRegistry::find(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

void SpaceRegistry::clear() {
    entries.clear();
    index.clear();
}

bool isOverlayState(unsigned value) {
    switch (value) {
#define LK_STATE(value, enumerator, logName, emblem, colour) case enumerator:
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
        return value != LK_MAX_OVERLAY;
    }
    return false;
}

const char* overlayToString(LKOverlay value) {
    switch (value) {
#define LK_STATE(value, enumerator, logName, emblem, colour) \
    case enumerator:                                         \
        return logName;
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
    }
    return "unknown";
}

void addSpace(const std::string& name, std::string path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    std::lock_guard<std::mutex> guard(spaceListLock);
    spaceList.set(name, std::move(path));
}

void removeSpace(const std::string& name) {
    std::lock_guard<std::mutex> guard(spaceListLock);
    spaceList.erase(name);
}

const char* lookupSpace(const char* name) {
    std::lock_guard<std::mutex> guard(spaceListLock);
    const std::string* value = spaceList.find(name ? name : "");
    return value == nullptr ? "" : value->c_str();
}

bool pathInRoot(std::string_view root, std::string_view path) {
    if (root.empty()) return path.empty();
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

bool isInSpace(const char* path) {
    if (path == nullptr) return false;
    std::lock_guard<std::mutex> guard(spaceListLock);
    return spaceList.contains(path);
}

const char* lastNameOfPath(const char* path) {
    const char* p = path + strlen(path);
    while (p > path && *p != '\\') --p;
    return *p == '\\' ? p + 1 : path;
}

void removeLastNameOfPath(char* path) {
    char* p = path + strlen(path);
    while (p > path && *p != '\\') --p;
    if (*p == '\\') p[1] = '\0';
}

static bool passesUnencoded(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && strchr("!'()*-./_~", c) != nullptr;
}

void setUrlEncodedPath(const char* path, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out->clear();
    const char* runStart = path;
    const char* p = path;
    for (; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (passesUnencoded(c)) continue;
        out->append(runStart, p - runStart);
        const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
        out->append(escaped, 3);
        runStart = p + 1;
    }
    out->append(runStart, p - runStart);
}
const char* getMainMenuTitle() {
    return "larkspire";
}

}  // namespace ShellExtUtils
