#include "SpaceTables.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "PathIndex.h"
#include "WallClock.h"
#include "linuxUtils.h"

bool binCompare(const char* a, const char* b, size_t len) {
    if (len == 0) return strcmp(a, b) == 0;
    // strncmp stops at a terminating NUL, so a string shorter than len
    // cannot match: its NUL meets a non-NUL byte of the other.
    return strncmp(a, b, len) == 0 && strnlen(a, len) == len;
}

bool file_exists(std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

namespace {

// The cached states that go with a Space that leaves: every path that begins
// with the root's text as a plain byte prefix. This is wider than containment
// (ShellExtUtils::pathInRoot): the states of /a/bc go with the Space /a/b.
// An empty root takes only the empty path.
bool goesWithLeavingSpace(const std::string& root, const char* path) {
    return binCompare(root.c_str(), path, root.size());
}

}  // namespace

void SpaceTables::registerRoot(const std::string& root) {
    NativeUtils::finderSyncAddSpace(root.c_str());
    // Files shown before their Space was known get their emblems now.
    for (const std::string& shown : ShownPaths::inside(root)) {
        if (listener != nullptr) listener->stateCleared(shown);
    }
}

bool SpaceTables::locateSpace(std::string_view path, unsigned* id, std::string_view* root) const {
    return spaceRoots.find(path, id, root);
}

bool SpaceTables::addSpace(std::string& root, unsigned id) {
    bool added = false;
    {
        ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
        added = spaceTable.emplace(id, root).second;
        if (added) spaceRoots.add(root, id);
    }
    if (added) registerRoot(root);
    return added;
}

std::string SpaceTables::getSpace(const std::string& path, unsigned* id, bool* found) {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    std::string_view root;
    const bool inSpace = locateSpace(path, id, &root);
    if (found != nullptr) *found = inSpace;
    if (!inSpace) {
        *id = 0;
        return std::string();
    }
    return std::string(root);
}

std::string SpaceTables::findSpace(unsigned id, bool* found) {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    auto it = spaceTable.find(id);
    *found = it != spaceTable.end();
    return *found ? it->second : std::string();
}

bool SpaceTables::haveSpace(const std::string& path) {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    unsigned id = 0;
    return locateSpace(path, &id, nullptr);
}

void SpaceTables::leaveSpace(unsigned id) {
    std::string root;
    bool rootStays = false;
    {
        ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
        auto it = spaceTable.find(id);
        if (it == spaceTable.end()) return;
        root = std::move(it->second);
        spaceTable.erase(it);
        spaceRoots.remove(root, id);
        rootStays = spaceRoots.hasRoot(root);  // another identifier has the same root
    }
    if (!rootStays) NativeUtils::finderSyncRemoveSpace(root.c_str());

    std::vector<std::string> dropped;
    {
        ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
        // A scan: a Space leaves rarely, and the index keeps no key order.
        std::vector<OverlayStore::Handle> entries;
        std::string path;
        overlayCache.forEach([&](OverlayStore::Handle e) {
            overlayCache.pathOf(e, &path);
            if (goesWithLeavingSpace(root, path.c_str())) {
                dropped.push_back(path);
                entries.push_back(e);
            }
        });
        for (OverlayStore::Handle e : entries) overlayCache.erase(e);
    }
    std::sort(dropped.begin(), dropped.end());
    if (listener == nullptr) return;
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) listener->stateCleared(*it);
}

void SpaceTables::resetSpaceBasePath(const char* oldBase, const char* newBase) {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    size_t n = strlen(oldBase);
    if (n == 0) return;
    if (oldBase[n - 1] == '/') --n;
    const std::string_view base(oldBase, n);
    std::map<unsigned, std::string> moved;
    for (const auto& [id, root] : spaceTable) {
        // Without its trailing "/", the base "/" is empty: it moves only a
        // root that is "/" itself.
        const bool under = n == 0 ? root == oldBase : ShellExtUtils::pathInRoot(base, root);
        if (under) {
            moved.emplace(id, std::string(newBase) + root.substr(n));
        } else {
            moved.emplace(id, root);
        }
    }
    spaceTable.swap(moved);
    spaceRoots.clear();
    for (const auto& [id, root] : spaceTable) spaceRoots.add(root, id);
}

bool SpaceTables::setOverlay(std::string& path, LKOverlay overlay) {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    if (path == fetching) fetchingPushed = true;
    const bool changed = storeLocked(path, overlay);
    if (changed && listener != nullptr) listener->stateStored(path, overlay, false);
    return changed;
}

void SpaceTables::beginFetch(const std::string& path) {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    fetching = path;
    fetchingPushed = false;
}

unsigned long SpaceTables::offlineCount() {
    return offlineCalls.load();
}

bool SpaceTables::setOverlayAskedAt(std::string& path, LKOverlay overlay, unsigned long asked,
                                    bool* known) {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    // A state pushed while the answer was on its way is newer than it.
    const bool overtaken = path == fetching && fetchingPushed;
    fetching.clear();
    bool inserted = true;
    const bool changed =
        !overtaken && offlineCalls.load() == asked && storeLocked(path, overlay, &inserted);
    if (known != nullptr) *known = !inserted;
    // A path is fetched after the file manager was answered without a state,
    // so without an emblem: a first state without one changes nothing on
    // screen and is not told.
    if (changed && listener != nullptr &&
        (!inserted || NativeUtils::overlayIconName(overlay) != nullptr)) {
        listener->stateStored(path, overlay, inserted);
    }
    return changed;
}

bool SpaceTables::storeLocked(std::string& path, LKOverlay overlay, bool* wasInserted) {
    const long now = static_cast<long>(NativeUtils::wallClock());
    const unsigned value = static_cast<unsigned>(overlay);
    bool inserted = false;
    const OverlayStore::Handle entry = overlayCache.emplace(path, &inserted);
    if (wasInserted != nullptr) *wasInserted = inserted;
    const bool changed = inserted || overlayCache.state(entry) != value;
    overlayCache.set(entry, value, now);
    if (inserted) {
        evictLocked();
    } else {
        overlayCache.touch(entry);
    }
    return changed;
}

void SpaceTables::evictLocked() {
    // A shown path met at the old end is moved to the recent end instead of
    // being dropped; there are at most ShownPaths::kLimit of them, so a path that
    // may go is met within that many steps.
    size_t passedOver = 0;
    std::string path;
    while (overlayCache.size() > kOverlayLimit) {
        const OverlayStore::Handle old = overlayCache.oldest();
        if (passedOver <= ShownPaths::kLimit) {
            overlayCache.pathOf(old, &path);
            if (ShownPaths::contains(path)) {
                overlayCache.touch(old);
                ++passedOver;
                continue;
            }
        }
        overlayCache.erase(old);
    }
}

LKOverlay SpaceTables::getOverlay(const std::string& path, bool* found) {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    const OverlayStore::Handle entry = overlayCache.find(path);
    if (entry == OverlayStore::kNone) {
        *found = false;
        return LK_OVERLAY_NONE;
    }
    *found = true;
    return usedStateLocked(entry, static_cast<long>(NativeUtils::wallClock()));
}

LKOverlay SpaceTables::usedStateLocked(OverlayStore::Handle entry, long now) {
    overlayCache.setLastUse(entry, now);
    overlayCache.touch(entry);
    return static_cast<LKOverlay>(overlayCache.state(entry));
}

void SpaceTables::purgeCache(long olderThan) {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    std::vector<OverlayStore::Handle> old;
    overlayCache.forEach([&](OverlayStore::Handle e) {
        if (overlayCache.lastUse(e) < olderThan) old.push_back(e);
    });
    for (OverlayStore::Handle e : old) overlayCache.erase(e);
}

void SpaceTables::setOffline() {
    std::vector<std::string> roots;
    {
        ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
        for (auto it = spaceTable.rbegin(); it != spaceTable.rend(); ++it)
            roots.push_back(it->second);
        spaceTable.clear();
        spaceRoots.clear();
    }
    for (const std::string& root : roots) NativeUtils::finderSyncRemoveSpace(root.c_str());
    {
        ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
        std::vector<OverlayStore::Handle> entries;
        entries.reserve(overlayCache.size());
        overlayCache.forEach([&](OverlayStore::Handle e) { entries.push_back(e); });
        std::sort(entries.begin(), entries.end(),
                  [&](OverlayStore::Handle a, OverlayStore::Handle b) {
                      return overlayCache.comparePaths(a, b) < 0;
                  });
        std::string path;
        for (OverlayStore::Handle e : entries) {
            overlayCache.pathOf(e, &path);
            if (listener != nullptr) listener->stateCleared(path);
        }
        overlayCache.clear();
        ++offlineCalls;  // replies still on their way are from before the loss
    }
    offline.store(true);
}

void SpaceTables::reportSpaces() {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    for (const auto& entry : spaceTable) registerRoot(entry.second);
}

size_t SpaceTables::overlayCount() {
    ShellExtUtils::AdaptiveGuard guard(overlayCacheLock);
    return overlayCache.size();
}
