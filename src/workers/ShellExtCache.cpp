#include "ShellExtCache.h"

#include <json/writer.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "AdaptiveMutex.h"
#include "JsonRead.h"
#include "PathIndex.h"
#include "ShellExtLog.h"
#include "SplitPath.h"
#include "linuxUtils.h"

// ---------------------------------------------------------------------------
// Helpers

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

// The locks of the tables the main thread shares with the workers.
using TableGuard = std::lock_guard<ShellExtUtils::AdaptiveMutex>;

// The cached states that go with a Space that leaves: every path that begins
// with the root's text as a plain byte prefix. This is wider than containment
// (ShellExtUtils::pathInRoot): the states of /a/bc go with the Space /a/b.
// An empty root takes only the empty path.
bool goesWithLeavingSpace(const std::string& root, const char* path) {
    return binCompare(root.c_str(), path, root.size());
}

// A malformed event is logged with at most this much of its text.
constexpr size_t kLoggedPayloadBytes = 300;
// The start handshake looks this often, kHandshakeSleepUs apart, for the new
// thread to enter its loop; the stop wait sleeps as long between looks.
constexpr int kStartLooks = 1000;
constexpr useconds_t kHandshakeSleepUs = 10;
// The observer's pause between two subscriptions.
constexpr unsigned kResubscribeWaitMs = 10000;
// Each fetch request's time-out, over its send, header block and body.
constexpr unsigned kFetchTimeoutMs = 500;
// A cached state unused for this long is dropped, and the purge runs this
// often.
constexpr long kPurgeAgeSeconds = 600;

// The payload as compact text for a log line, cut to a sensible length.
std::string describe(const Json::Value& payload) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, payload);
    if (text.size() > kLoggedPayloadBytes) text = text.substr(0, kLoggedPayloadBytes) + "...";
    return text;
}

void logMalformed(const char* why, const Json::Value& payload) {
    ShellExtLog::logit(false, LOG_ERROR, "Malformed server event (%s): %s", why,
                       describe(payload).c_str());
}

// The "overlay" member as the client sends it: absent and null read as 0.
// False when it is present but no unsigned 32-bit integer.
bool readOverlay(const Json::Value& object, LKOverlay* out) {
    unsigned overlay = 0;
    const Json::Value* value = ShellExtUtils::jsonMember(object, "overlay");
    if (value != nullptr && !value->isNull() && !ShellExtUtils::jsonUInt(*value, &overlay)) {
        return false;
    }
    *out = static_cast<LKOverlay>(overlay);
    return true;
}

// A member that must be a string when present: absent and null read as "".
bool readPath(const Json::Value& payload, const char* key, std::string* out) {
    const Json::Value* member = ShellExtUtils::jsonMember(payload, key);
    if (member == nullptr || member->isNull()) {
        out->clear();
        return true;
    }
    if (!member->isString()) return false;
    *out = member->asString();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// OverlayStore

OverlayStore::Handle OverlayStore::find(std::string_view path) const {
    return find(path, ShellExtUtils::PathIndex::hashOf(path));
}

OverlayStore::Handle OverlayStore::find(std::string_view path, uint32_t hash) const {
    return index_.find(
        hash, [&](Handle e) { return ShellExtUtils::samePath(folders_, records_[e].path, path); });
}

OverlayStore::Handle OverlayStore::emplace(std::string_view path, bool* inserted) {
    const uint32_t hash = ShellExtUtils::PathIndex::hashOf(path);
    Handle e = find(path, hash);
    *inserted = e == kNone;
    if (e != kNone) return e;
    e = records_.allocate();
    Record& record = records_[e];
    ShellExtUtils::assignPath(folders_, &record.path, path);
    record.hash = hash;
    index_.insert(hash, e, [this](Handle n) { return records_[n].hash; });
    linkNewest(e);
    return e;
}

void OverlayStore::touch(Handle entry) {
    if (entry == newest_) return;
    unlink(entry);
    linkNewest(entry);
}

void OverlayStore::erase(Handle entry) {
    unlink(entry);
    index_.erase(records_[entry].hash, entry, [this](Handle n) { return records_[n].hash; });
    ShellExtUtils::releasePath(folders_, &records_[entry].path);
    records_.release(entry);
}

void OverlayStore::clear() {
    index_.clear();
    records_.clear();
    folders_.clear();
    newest_ = oldest_ = kNone;
}

void OverlayStore::unlink(Handle entry) {
    Record& r = records_[entry];
    if (r.newer != kNone)
        records_[r.newer].older = r.older;
    else
        newest_ = r.older;
    if (r.older != kNone)
        records_[r.older].newer = r.newer;
    else
        oldest_ = r.newer;
    r.newer = r.older = kNone;
}

void OverlayStore::linkNewest(Handle entry) {
    Record& r = records_[entry];
    r.newer = kNone;
    r.older = newest_;
    if (newest_ != kNone) records_[newest_].newer = entry;
    newest_ = entry;
    if (oldest_ == kNone) oldest_ = entry;
}

// ---------------------------------------------------------------------------
// ShellExtCache: Space table and overlay cache

ShellExtCache::ShellExtCache() = default;

ShellExtCache::~ShellExtCache() {
    ShellExtLog::logit(false, LOG_INFO, "ShellExtCache releasing.");
    if (observer != nullptr) {
        observer->stop();
        delete observer;
        observer = nullptr;
    }
    if (fetcher != nullptr) {
        fetcher->stop();
        delete fetcher;
        fetcher = nullptr;
    }
    ShellExtLog::logit(false, LOG_INFO, "ShellExtCache released.");
}

void ShellExtCache::initShellExtCache(const char* pipe, bool forOverlays) {
    TableGuard guard(spaceTableLock);
    const bool verbose = ShellExtLog::getLoggingLevel() > 1;
    // Both workers exist before either runs: the observer's thread reads
    // `fetcher` when a Space arrives, so it must not change under it.
    LKObserver* newObserver = nullptr;
    LKFetcher* newFetcher = nullptr;
    if (observer == nullptr)
        observer = newObserver = new LKObserver(this, pipe, forOverlays, verbose);
    if (forOverlays && fetcher == nullptr)
        fetcher = newFetcher = new LKFetcher(this, pipe, verbose);
    if (newObserver != nullptr) newObserver->start();
    if (newFetcher != nullptr) {
        newFetcher->start();
        ShellExtLog::logit(false, LOG_INFO, "Daemons Started.");
    }
}

LKOverlay ShellExtCache::getFileOverlay(const char* path, bool urgent) {
    // One buffer per thread, reused: a query allocates nothing once the
    // buffer has grown to the longest path.
    thread_local std::string key;
    key.assign(path ? path : "");
    return getFileOverlay(key, urgent);
}

LKOverlay ShellExtCache::getFileOverlay(const std::string& path, bool urgent, bool* known) {
    if (known != nullptr) *known = false;
    if (offline.load() && observer != nullptr) observer->wakeupLK();
    if (!haveSpace(path)) {
        NativeUtils::rememberShownPath(path.c_str());
        return LK_OVERLAY_NONE;
    }
    bool found = false;
    LKOverlay overlay = getOverlay(path, &found);
    if (known != nullptr) *known = found;
    if (!found) {
        if (fetcher != nullptr) {
            fetcher->handMiss(path, urgent);
        } else {
            NativeUtils::rememberShownPath(path.c_str());
            ShellExtLog::logit(false, LOG_ERROR, "getFileOverlay(): fetcher is NULL");
        }
    }
    return overlay;
}

bool ShellExtCache::locateSpace(std::string_view path, unsigned* id, std::string_view* root) const {
    return spaceRoots.find(path, id, root);
}

bool ShellExtCache::addSpace(std::string& root, unsigned id) {
    bool added = false;
    {
        TableGuard guard(spaceTableLock);
        added = spaceTable.emplace(id, root).second;
        if (added) spaceRoots.add(root, id);
    }
    if (added) NativeUtils::finderSyncAddSpace(root.c_str());
    return added;
}

std::string ShellExtCache::getSpace(const std::string& path, unsigned* id, bool* found) {
    TableGuard guard(spaceTableLock);
    std::string_view root;
    const bool inSpace = locateSpace(path, id, &root);
    if (found != nullptr) *found = inSpace;
    if (!inSpace) {
        *id = 0;
        return std::string();
    }
    return std::string(root);
}

std::string ShellExtCache::findSpace(unsigned id, bool* found) {
    TableGuard guard(spaceTableLock);
    auto it = spaceTable.find(id);
    *found = it != spaceTable.end();
    return *found ? it->second : std::string();
}

bool ShellExtCache::haveSpace(const std::string& path) {
    TableGuard guard(spaceTableLock);
    unsigned id = 0;
    return locateSpace(path, &id, nullptr);
}

void ShellExtCache::leaveSpace(unsigned id) {
    std::string root;
    bool rootStays = false;
    {
        TableGuard guard(spaceTableLock);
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
        TableGuard guard(overlayCacheLock);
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
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        NativeUtils::clearOverlayForPath(it->c_str());
    }
}

void ShellExtCache::resetSpaceBasePath(const char* oldBase, const char* newBase) {
    TableGuard guard(spaceTableLock);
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

bool ShellExtCache::setOverlay(std::string& path, LKOverlay overlay) {
    TableGuard guard(overlayCacheLock);
    return storeLocked(path, overlay);
}

unsigned long ShellExtCache::offlineCount() {
    return offlineCalls.load();
}

bool ShellExtCache::setOverlayAskedAt(std::string& path, LKOverlay overlay, unsigned long asked,
                                      bool* known) {
    TableGuard guard(overlayCacheLock);
    bool inserted = true;
    const bool changed = offlineCalls.load() == asked && storeLocked(path, overlay, &inserted);
    if (known != nullptr) *known = !inserted;
    return changed;
}

bool ShellExtCache::storeLocked(std::string& path, LKOverlay overlay, bool* wasInserted) {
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

void ShellExtCache::evictLocked() {
    // A shown path met at the old end is moved to the recent end instead of
    // being dropped; there are at most kShownPathLimit of them, so a path that
    // may go is met within that many steps.
    size_t passedOver = 0;
    std::string path;
    while (overlayCache.size() > kOverlayLimit) {
        const OverlayStore::Handle old = overlayCache.oldest();
        if (passedOver <= NativeUtils::kShownPathLimit) {
            overlayCache.pathOf(old, &path);
            if (NativeUtils::isShownPath(path)) {
                overlayCache.touch(old);
                ++passedOver;
                continue;
            }
        }
        overlayCache.erase(old);
    }
}

LKOverlay ShellExtCache::getOverlay(const std::string& path, bool* found) {
    TableGuard guard(overlayCacheLock);
    const OverlayStore::Handle entry = overlayCache.find(path);
    if (entry == OverlayStore::kNone) {
        *found = false;
        return LK_OVERLAY_NONE;
    }
    *found = true;
    return usedStateLocked(entry, static_cast<long>(NativeUtils::wallClock()));
}

LKOverlay ShellExtCache::usedStateLocked(OverlayStore::Handle entry, long now) {
    overlayCache.setLastUse(entry, now);
    overlayCache.touch(entry);
    return static_cast<LKOverlay>(overlayCache.state(entry));
}

void ShellExtCache::storedOverlays(const std::string* paths, size_t count, LKOverlay* states,
                                   bool* found) {
    constexpr size_t kGroup = 32;
    for (size_t first = 0; first < count; first += kGroup) {
        const size_t n = std::min(kGroup, count - first);
        const std::string* group = paths + first;
        bool inSpace[kGroup];
        {
            TableGuard guard(spaceTableLock);
            unsigned id = 0;
            for (size_t i = 0; i < n; ++i) inSpace[i] = locateSpace(group[i], &id, nullptr);
        }
        uint32_t hashes[kGroup];
        for (size_t i = 0; i < n; ++i) hashes[i] = ShellExtUtils::PathIndex::hashOf(group[i]);
        TableGuard guard(overlayCacheLock);
        // The index places are cold: load them all before the first lookup
        // waits for its own.
        for (size_t i = 0; i < n; ++i) overlayCache.prefetch(hashes[i]);
        const long now = static_cast<long>(NativeUtils::wallClock());
        for (size_t i = 0; i < n; ++i) {
            const OverlayStore::Handle entry =
                inSpace[i] ? overlayCache.find(group[i], hashes[i]) : OverlayStore::kNone;
            found[first + i] = entry != OverlayStore::kNone;
            states[first + i] = found[first + i] ? usedStateLocked(entry, now) : LK_OVERLAY_NONE;
        }
    }
}

void ShellExtCache::purgeCache(long olderThan) {
    TableGuard guard(overlayCacheLock);
    std::vector<OverlayStore::Handle> old;
    overlayCache.forEach([&](OverlayStore::Handle e) {
        if (overlayCache.lastUse(e) < olderThan) old.push_back(e);
    });
    for (OverlayStore::Handle e : old) overlayCache.erase(e);
}

void ShellExtCache::setOffline() {
    std::vector<std::string> roots;
    {
        TableGuard guard(spaceTableLock);
        for (auto it = spaceTable.rbegin(); it != spaceTable.rend(); ++it)
            roots.push_back(it->second);
        spaceTable.clear();
        spaceRoots.clear();
    }
    for (const std::string& root : roots) NativeUtils::finderSyncRemoveSpace(root.c_str());
    {
        TableGuard guard(overlayCacheLock);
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
            NativeUtils::clearOverlayForPath(path.c_str());
        }
        overlayCache.clear();
        ++offlineCalls;  // replies still on their way are from before the loss
    }
    offline.store(true);
}

void ShellExtCache::reportSpaces() {
    TableGuard guard(spaceTableLock);
    for (const auto& entry : spaceTable) NativeUtils::finderSyncAddSpace(entry.second.c_str());
}

size_t ShellExtCache::overlayCount() {
    TableGuard guard(overlayCacheLock);
    return overlayCache.size();
}

// ---------------------------------------------------------------------------
// FetchQueue

uint32_t FetchQueue::findFresh(std::string_view path, uint32_t hash) const {
    return freshIndex.find(hash, [&](uint32_t slot) {
        return ShellExtUtils::samePath(freshFolders, fresh[slot].path, path);
    });
}

void FetchQueue::link(uint32_t slot) {
    Fresh& f = fresh[slot];
    Lane& lane = laneOf(f);
    f.older = lane.newest;
    f.newer = ShellExtUtils::PathIndex::kNone;
    if (lane.newest != ShellExtUtils::PathIndex::kNone) fresh[lane.newest].newer = slot;
    lane.newest = slot;
    if (lane.oldest == ShellExtUtils::PathIndex::kNone) lane.oldest = slot;
}

void FetchQueue::unlink(uint32_t slot) {
    Fresh& f = fresh[slot];
    Lane& lane = laneOf(f);
    if (f.newer != ShellExtUtils::PathIndex::kNone)
        fresh[f.newer].older = f.older;
    else
        lane.newest = f.older;
    if (f.older != ShellExtUtils::PathIndex::kNone)
        fresh[f.older].newer = f.newer;
    else
        lane.oldest = f.newer;
}

void FetchQueue::dropFresh(uint32_t slot) {
    unlink(slot);
    freshIndex.erase(fresh[slot].hash, slot, [this](uint32_t n) { return fresh[n].hash; });
    ShellExtUtils::releasePath(freshFolders, &fresh[slot].path);
    fresh.release(slot);
    // A drained queue gives back what a large folder made it hold, but keeps
    // one page, so that queueing one path at a time allocates nothing.
    if (freshIndex.size() == 0 && fresh.pageCount() > 1) {
        fresh.clear();
        freshIndex.clear();
        freshFolders.clear();
    }
}

bool FetchQueue::push(const std::string& path, bool urgent) {
    const uint32_t hash = ShellExtUtils::PathIndex::hashOf(path);
    const uint32_t queued = findFresh(path, hash);
    if (queued != ShellExtUtils::PathIndex::kNone) {
        if (!urgent || fresh[queued].urgent) return false;
        unlink(queued);
        fresh[queued].urgent = true;
        link(queued);
        return true;
    }
    if (!backoffs.empty() && backoffs.count(path) != 0) return false;
    if (size() >= kLimit) {
        if (!due.empty()) {
            dropRetry(backoffs.find(*std::prev(due.end())->second));
        } else {
            dropFresh(freshLane.empty() ? urgentLane.oldest : freshLane.oldest);
        }
    }
    const uint32_t slot = fresh.allocate();
    Fresh& f = fresh[slot];
    ShellExtUtils::assignPath(freshFolders, &f.path, path);
    f.hash = hash;
    f.urgent = urgent;
    link(slot);
    freshIndex.insert(hash, slot, [this](uint32_t n) { return fresh[n].hash; });
    return true;
}

bool FetchQueue::pop(long now, bool newestFirst, std::string* path) {
    if (freshIndex.size() != 0) {
        const uint32_t slot = !urgentLane.empty() ? urgentLane.newest
                              : newestFirst       ? freshLane.newest
                                                  : freshLane.oldest;
        ShellExtUtils::composePath(freshFolders, fresh[slot].path, path);
        dropFresh(slot);
        return true;
    }
    if (due.empty() || due.begin()->first > now) return false;
    auto it = backoffs.find(*due.begin()->second);
    *path = it->first;
    due.erase(it->second.slot);
    it->second.waiting = false;
    return true;
}

void FetchQueue::failed(const std::string& path, long now) {
    const uint32_t copy = findFresh(path, ShellExtUtils::PathIndex::hashOf(path));
    if (copy != ShellExtUtils::PathIndex::kNone) dropFresh(copy);
    auto [it, isNew] = backoffs.try_emplace(path);
    Retry& retry = it->second;
    if (retry.waiting) due.erase(retry.slot);
    retry.backoff = isNew ? kFirstBackoff : std::min(retry.backoff * 2, kMaxBackoff);
    retry.slot = due.emplace(now + retry.backoff, &it->first);
    retry.waiting = true;
    if (size() > kLimit) dropRetry(backoffs.find(*std::prev(due.end())->second));
}

void FetchQueue::succeeded(const std::string& path) {
    auto it = backoffs.find(path);
    if (it != backoffs.end() && !it->second.waiting) backoffs.erase(it);
}

void FetchQueue::forget(const std::string& path) {
    if (backoffs.empty()) return;  // the usual case: no hash of the path
    auto it = backoffs.find(path);
    if (it != backoffs.end()) dropRetry(it);
}

void FetchQueue::dropRetry(std::unordered_map<std::string, Retry>::iterator it) {
    if (it->second.waiting) due.erase(it->second.slot);
    backoffs.erase(it);
}

bool FetchQueue::nextDue(long* when) const {
    if (due.empty()) return false;
    *when = due.begin()->first;
    return true;
}

long FetchQueue::backoffOf(const std::string& path) const {
    auto it = backoffs.find(path);
    return it == backoffs.end() ? 0 : it->second.backoff;
}

// ---------------------------------------------------------------------------
// Server events

void ShellExtCache::processServerEvent(Json::Value& payload) {
    if (!payload.isObject()) {
        logMalformed("not an object", payload);
        return;
    }
    const Json::Value* event = ShellExtUtils::jsonMember(payload, "event");
    if (event == nullptr || !event->isString()) {
        logMalformed("\"event\" is missing or not a string", payload);
        return;
    }
    const std::string name = event->asString();

    if (name == "OverlayUpdate") {
        LKOverlay state = LK_OVERLAY_NONE;
        if (!readOverlay(payload, &state)) {
            logMalformed("\"overlay\" is not an unsigned 32-bit integer", payload);
            return;
        }
        std::string path;
        if (!readPath(payload, "path", &path)) {
            logMalformed("\"path\" is not a string", payload);
            return;
        }
        ShellExtLog::logit(false, LOG_DEBUG, "processServerEvent: %s,  %s", path.c_str(),
                           ShellExtUtils::overlayToString(state));
        if (fetcher != nullptr) fetcher->forgetRetry(path);
        if (setOverlay(path, state)) NativeUtils::updateOverlayForPath(path.c_str(), state);
        return;
    }
    if (name == "VirtualFileSystemMounted" || name == "VirtualFileSystemUnmounted") {
        std::string mountPath;
        if (!readPath(payload, "mountPath", &mountPath)) {
            logMalformed("\"mountPath\" is not a string", payload);
            return;
        }
        if (name == "VirtualFileSystemMounted") {
            ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemMounted: mountPath = %s",
                               mountPath.c_str());
            const std::string oldBase = NativeUtils::VFSMountPoint(mountPath.c_str());
            resetSpaceBasePath(oldBase.c_str(), mountPath.c_str());
            NativeUtils::setVFSMounted(true);
        } else {
            ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemUnmounted: mountPath = %s",
                               mountPath.c_str());
            NativeUtils::setVFSMounted(false);
        }
        return;
    }
    const Json::Value* spaceId = ShellExtUtils::jsonMember(payload, "spaceId");
    if (spaceId == nullptr) {
        ShellExtLog::logit(false, LOG_ERROR, "Unknown server event : '%s'", name.c_str());
        return;
    }
    unsigned id = 0;
    if (!ShellExtUtils::jsonUInt(*spaceId, &id)) {
        logMalformed("\"spaceId\" is not an unsigned 32-bit integer", payload);
        return;
    }
    if (name == "SpaceAdded" || name == "SpaceRenamed") {
        std::string path;
        if (!readPath(payload, "path", &path)) {
            logMalformed("\"path\" is not a string", payload);
            return;
        }
        const bool exists = file_exists(path);
        ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d path: %s %s",
                           name.c_str(), static_cast<int>(id), path.c_str(),
                           exists ? "" : "(Not in file system)");
        if (name == "SpaceRenamed") leaveSpace(id);
        if (addSpace(path, id) && fetcher != nullptr) fetcher->setReqest(path);
        return;
    }
    if (name == "SpaceDeleted") {
        ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d", name.c_str(),
                           static_cast<int>(id));
        leaveSpace(id);
        return;
    }
    ShellExtLog::logit(false, LOG_ERROR, "Unknown server event: '%s', spaceId: '%d'", name.c_str(),
                       static_cast<int>(id));
}

// ---------------------------------------------------------------------------
// LKDaemon

std::atomic<unsigned> LKDaemon::connect_attempts{0};

namespace {

std::atomic<LKDaemon::ThreadCreator> threadCreator{nullptr};

int createDetachedThread(void* (*entry)(void*), void* arg) {
    LKDaemon::ThreadCreator creator = threadCreator.load();
    if (creator != nullptr) return creator(entry, arg);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return error;
}

}  // namespace

void LKDaemon::setThreadCreatorForTesting(ThreadCreator creator) {
    threadCreator.store(creator);
}

LKDaemon::LKDaemon(const char* name, ShellExtCache* cache, const char* pipePath)
    : name(name), cache(cache) {
    con.setNamedPipe(pipePath);
    ShellExtLog::logit(false, LOG_INFO, "LKDaemon %s Created.", this->name.c_str());
}

LKDaemon::~LKDaemon() {
    ShellExtLog::logit(false, LOG_INFO, "LKDaemon %s Released.", name.c_str());
}

bool LKDaemon::start() {
    started.store(false);
    const int error = createDetachedThread(&LKDaemon::startDaemon, this);
    if (error != 0) {
        ShellExtLog::logit(false, LOG_ERROR, "LKDaemon %s thread could not be created: %s",
                           name.c_str(), strerror(error));
        return false;
    }
    threadCreated = true;
    for (int looks = 0; looks < kStartLooks && !started.load(); ++looks) usleep(kHandshakeSleepUs);
    if (!started.load()) {
        ShellExtLog::logit(false, LOG_INFO,
                           "LKDaemon thread was slow to start, may not be running");
    }
    return true;
}

void LKDaemon::stop() {
    stopRequested.store(true);
    con.shutdown();
    wakeupLK();
    if (!threadCreated) return;
    while (!finished.load()) usleep(kHandshakeSleepUs);
}

void LKDaemon::wakeupLK() {
    std::lock_guard<std::mutex> guard(waitLock);
    waitCondition.notify_all();
}

void* LKDaemon::startDaemon(void* worker) {
    static_cast<LKDaemon*>(worker)->run();
    return nullptr;
}

void LKDaemon::run() {
    finished.store(false);
    started.store(true);
    bool again = false;
    while (!stopRequested.load()) {
        if (again) {
            std::unique_lock<std::mutex> lock(waitLock);
            if (stopRequested.load()) break;
            if (!workArrived()) {
                ++waitCount;
                if (waitTime == 0) {
                    waitCondition.wait(lock);
                } else {
                    waitCondition.wait_for(lock, std::chrono::milliseconds(waitTime));
                }
            }
            lock.unlock();
            if (stopRequested.load()) break;
        }
        again = doWork();
    }
    finished.store(true);
}

void LKDaemon::reconnect() {
    if (con.connected()) return;
    con.http_connect();
    if (con.wasError()) {
        if (connect_attempts.load() < 3) {
            ShellExtLog::logit(false, LOG_INFO, "Connection error in %s: %s", name.c_str(),
                               con.getError().c_str());
        }
        ++connect_attempts;
    } else {
        connect_attempts.store(0);
    }
}

bool LKDaemon::checkHttpStatus() {
    if (con.wasError()) {
        ShellExtLog::logit(false, LOG_ERROR, "%s : %s", name.c_str(), con.getError().c_str());
        return false;
    }
    if (con.didTimeout()) {
        ShellExtLog::logit(false, LOG_ERROR, "%s : timedout (this should not be possible)",
                           name.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// LKObserver

LKObserver::LKObserver(ShellExtCache* cache, const char* pipePath, bool overlayEvents,
                       bool logBodies)
    : LKDaemon("LKObserver", cache, pipePath),
      logBodies(overlayEvents && logBodies),
      events(overlayEvents ? "overlay" : "menu") {
    waitTime = kResubscribeWaitMs;
}

bool LKObserver::doWork() {
    if (!stopRequested.load()) {
        if (!con.connected()) reconnect();
        if (con.connected()) {
            std::string target = "/sse?events=" + events;
            con.sendRequest(target, false, "GET", false);
            bool ok = checkHttpStatus();
            cache->offline.store(false);
            while (ok && !stopRequested.load()) {
                Json::Value event = con.readBody(logBodies);
                ok = checkHttpStatus();
                if (ok) cache->processServerEvent(event);
            }
        }
    }
    if (con.connected()) con.http_close();
    cache->setOffline();
    return true;
}

// ---------------------------------------------------------------------------
// LKFetcher

LKFetcher::LKFetcher(ShellExtCache* cache, const char* pipePath, bool logTraffic)
    : LKDaemon("LKFetcher", cache, pipePath), logTraffic(logTraffic) {
    con.setTimeout(kFetchTimeoutMs);
    waitTime = normalWaitTime;
}

void LKFetcher::setReqest(const std::string& path, bool urgent) {
    TableGuard guard(requestLock);
    requests.push(path, urgent);
    newRequests.store(true);
    // Only a fetcher waiting for work needs the wake-up; the first request
    // after it began waiting pays for it, the others find it woken. Busy or
    // in its quiet second, it looks at the queue by itself (newRequests).
    if (wantsWakeup.exchange(false)) wakeupLK();
}

void LKFetcher::handMiss(const std::string& path, bool urgent) {
    bool handedOver = false;
    {
        TableGuard guard(handedLock);
        if (handed.size() < kMaxHandedMisses) {
            handed.push_back(Miss{path, urgent});
            handedOver = true;
        }
    }
    if (!handedOver) {
        NativeUtils::rememberShownPath(path.c_str());
        setReqest(path, urgent);
        return;
    }
    newRequests.store(true);
    if (wantsWakeup.exchange(false)) wakeupLK();
}

void LKFetcher::takeMisses(std::vector<Miss>* misses) {
    {
        TableGuard guard(handedLock);
        misses->swap(handed);
    }
    for (const Miss& miss : *misses) NativeUtils::rememberShownPath(miss.path.c_str());
}

void LKFetcher::queueMissesLocked(std::vector<Miss>* misses) {
    for (const Miss& miss : *misses) requests.push(miss.path, miss.urgent);
    misses->clear();
}

void LKFetcher::forgetRetry(const std::string& path) {
    TableGuard guard(requestLock);
    requests.forget(path);
}

size_t LKFetcher::queuedCount() {
    size_t handedCount = 0;
    {
        TableGuard guard(handedLock);
        handedCount = handed.size();
    }
    TableGuard guard(requestLock);
    return requests.size() + handedCount;
}

size_t LKFetcher::retryCount() {
    TableGuard guard(requestLock);
    return requests.retryCount();
}

long LKFetcher::backoffOf(const std::string& path) {
    TableGuard guard(requestLock);
    return requests.backoffOf(path);
}

bool LKFetcher::doWork() {
    using std::chrono::steady_clock;
    waitTime = normalWaitTime;
    wantsWakeup.store(false);
    newRequests.store(false);
    const long startTime = static_cast<long>(NativeUtils::wallClock());
    if (nextPurge == 0) nextPurge = startTime + kPurgeAgeSeconds;
    if (stopRequested.load()) {
        if (con.connected() && con.wasError()) con.http_close();
        return true;
    }
    // The misses handed over are remembered and queued whatever this pass
    // does next (a quiet second, no connection).
    takeMisses(&takenMisses);
    if (!takenMisses.empty()) {
        TableGuard guard(requestLock);
        queueMissesLocked(&takenMisses);
    }
    // A failure is followed by a quiet second, whatever wakes the fetcher.
    const steady_clock::time_point passStart = steady_clock::now();
    if (passStart < quietUntil) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - passStart).count();
        waitTime = static_cast<unsigned>(std::max<long long>(1, left));
        return true;
    }
    if (!con.connected()) reconnect();
    if (!con.connected()) {
        wantsWakeup.store(true);  // the next request tries to connect again
        return true;
    }

    bool ok = true;
    std::string path;
    bool have = false;
    if (!stopRequested.load()) {
        TableGuard guard(requestLock);
        have = requests.pop(static_cast<long>(NativeUtils::wallClock()), failing, &path);
    }
    std::string next;
    while (have) {
        reconnect();
        ok = loadRequest(path);
        con.http_close();
        failing = !ok;
        takeMisses(&takenMisses);
        {
            // The misses handed over meanwhile, the outcome and the next path
            // in one hold.
            TableGuard guard(requestLock);
            queueMissesLocked(&takenMisses);
            if (ok) {
                requests.succeeded(path);
            } else {
                requests.failed(path, static_cast<long>(NativeUtils::wallClock()));
            }
            have = ok && !stopRequested.load() &&
                   requests.pop(static_cast<long>(NativeUtils::wallClock()), failing, &next);
        }
        if (!ok) {
            ShellExtLog::logit(false, LOG_INFO, "LoadRequest Failed: \"%s\"", path.c_str());
            waitTime = retryWaitTime;
            quietUntil = steady_clock::now() + std::chrono::milliseconds(retryWaitTime);
        }
        path.swap(next);
    }

    const long now = static_cast<long>(NativeUtils::wallClock());
    if (ok) {
        // Wake when the earliest failed path is due.
        long when = 0;
        bool waiting = false;
        {
            TableGuard guard(requestLock);
            waiting = requests.nextDue(&when);
        }
        if (waiting) {
            const long seconds = std::max(1L, when - now);
            waitTime = static_cast<unsigned>(
                std::min<long>(seconds * 1000, static_cast<long>(normalWaitTime)));
        }
    }
    if (now > nextPurge) {
        cache->purgeCache(now - kPurgeAgeSeconds);
        nextPurge = now + kPurgeAgeSeconds;
    }
    if (con.connected() && con.wasError()) con.http_close();
    // Set before the wait begins (run() then reads newRequests under
    // waitLock), so a request either finds this set and wakes the wait, or
    // is seen by that read and the wait is skipped.
    if (ok) wantsWakeup.store(true);
    return true;
}

bool LKFetcher::loadRequest(std::string& path) {
    // The stream may end while the reply is on its way: the cache then
    // forgets every state, and this one must not outlive the loss either.
    const unsigned long asked = cache->offlineCount();
    unsigned spaceId = 0;
    bool inSpace = false;
    const std::string root = cache->getSpace(path, &spaceId, &inSpace);
    if (!inSpace) return true;

    std::string relative = path.size() > root.size() ? path.substr(root.size()) : "/";
    std::string encoded;
    ShellExtUtils::setUrlEncodedPath(relative.c_str(), &encoded);
    std::string url =
        "/api/getFileOverlay?spaceId=" + std::to_string(spaceId) + "&filePath=" + encoded;

    Json::Value reply = con.sendRequest(url, true, "GET", logTraffic);
    const bool ok = checkHttpStatus();
    LKOverlay state = LK_OVERLAY_NONE;
    if (ok && reply.isObject() && reply.size() > 0 && readOverlay(reply, &state)) {
        // A path is fetched after the file manager was answered without a
        // state, so without an emblem: a first state without one either
        // changes nothing on screen and is not worth a redraw.
        bool known = false;
        const bool changed = cache->setOverlayAskedAt(path, state, asked, &known);
        if (changed && (known || NativeUtils::overlayIconName(state) != nullptr)) {
            NativeUtils::updateOverlayForPath(path.c_str(), state);
        }
    }
    return ok;
}
