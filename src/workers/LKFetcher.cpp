#include "LKFetcher.h"

#include <algorithm>

#include "JsonRead.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "SpaceTables.h"
#include "WallClock.h"
#include "linuxUtils.h"

namespace {

using ShellExtUtils::AdaptiveGuard;

}  // namespace

LKFetcher::LKFetcher(SpaceTables* cache, const char* pipePath, bool logTraffic)
    : LKFetcher(cache, pipePath, logTraffic, Timing()) {}

LKFetcher::LKFetcher(SpaceTables* cache, const char* pipePath, bool logTraffic,
                     const Timing& timing)
    : LKDaemon("LKFetcher", cache, pipePath), logTraffic(logTraffic), timing(timing) {
    con.setTimeout(timing.requestTimeoutMs);
    waitTime = timing.idleWaitMs;
}

void LKFetcher::setReqest(const std::string& path, bool urgent) {
    AdaptiveGuard guard(requestLock);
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
        AdaptiveGuard guard(handedLock);
        if (handed.size() < kMaxHandedMisses) {
            handed.push_back(Miss{path, urgent});
            handedOver = true;
        }
    }
    if (!handedOver) {
        ShownPaths::remember(path.c_str());
        setReqest(path, urgent);
        return;
    }
    newRequests.store(true);
    if (wantsWakeup.exchange(false)) wakeupLK();
}

void LKFetcher::takeMisses(std::vector<Miss>* misses) {
    {
        AdaptiveGuard guard(handedLock);
        misses->swap(handed);
    }
    for (const Miss& miss : *misses) ShownPaths::remember(miss.path.c_str());
}

void LKFetcher::queueMissesLocked(std::vector<Miss>* misses) {
    for (const Miss& miss : *misses) requests.push(miss.path, miss.urgent);
    misses->clear();
}

void LKFetcher::forgetRetry(const std::string& path) {
    AdaptiveGuard guard(requestLock);
    requests.forget(path);
}

size_t LKFetcher::queuedCount() {
    size_t handedCount = 0;
    {
        AdaptiveGuard guard(handedLock);
        handedCount = handed.size();
    }
    AdaptiveGuard guard(requestLock);
    return requests.size() + handedCount;
}

size_t LKFetcher::retryCount() {
    AdaptiveGuard guard(requestLock);
    return requests.retryCount();
}

long LKFetcher::backoffOf(const std::string& path) {
    AdaptiveGuard guard(requestLock);
    return requests.backoffOf(path);
}

bool LKFetcher::doWork() {
    using std::chrono::steady_clock;
    waitTime = timing.idleWaitMs;
    wantsWakeup.store(false);
    newRequests.store(false);
    const long startTime = static_cast<long>(NativeUtils::wallClock());
    if (nextPurge == 0) nextPurge = startTime + timing.purgeAgeSeconds;
    if (stopRequested.load()) {
        if (con.connected() && con.wasError()) con.http_close();
        return true;
    }
    // The misses handed over are remembered and queued whatever this pass
    // does next (a quiet second, no connection).
    takeMisses(&takenMisses);
    if (!takenMisses.empty()) {
        AdaptiveGuard guard(requestLock);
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

    const bool ok = fetchQueued();
    const long now = static_cast<long>(NativeUtils::wallClock());
    if (ok) waitForNextDue(now);
    if (now > nextPurge) {
        cache->purgeCache(now - timing.purgeAgeSeconds);
        nextPurge = now + timing.purgeAgeSeconds;
    }
    if (con.connected() && con.wasError()) con.http_close();
    // Set before the wait begins (run() then reads newRequests under
    // waitLock), so a request either finds this set and wakes the wait, or
    // is seen by that read and the wait is skipped.
    if (ok) wantsWakeup.store(true);
    return true;
}

bool LKFetcher::fetchQueued() {
    using std::chrono::steady_clock;
    bool ok = true;
    std::string path;
    bool have = false;
    if (!stopRequested.load()) {
        AdaptiveGuard guard(requestLock);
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
            AdaptiveGuard guard(requestLock);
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
            waitTime = timing.retryWaitMs;
            quietUntil = steady_clock::now() + std::chrono::milliseconds(timing.retryWaitMs);
        }
        path.swap(next);
    }

    return ok;
}

void LKFetcher::waitForNextDue(long now) {
    // Wake when the earliest failed path is due.
    long when = 0;
    bool waiting = false;
    {
        AdaptiveGuard guard(requestLock);
        waiting = requests.nextDue(&when);
    }
    if (waiting) {
        const long seconds = std::max(1L, when - now);
        waitTime = static_cast<unsigned>(
            std::min<long>(seconds * 1000, static_cast<long>(timing.idleWaitMs)));
    }
}

std::string LKFetcher::overlayTarget(unsigned spaceId, const std::string& root,
                                     const std::string& path) {
    const std::string relative = path.size() > root.size() ? path.substr(root.size()) : "/";
    std::string encoded;
    ShellExtUtils::setUrlEncodedPath(relative.c_str(), &encoded);
    return "/api/getFileOverlay?spaceId=" + std::to_string(spaceId) + "&filePath=" + encoded;
}

bool LKFetcher::readOverlayReply(const Json::Value& reply, LKOverlay* state) {
    unsigned overlay = 0;
    if (!reply.isObject() || reply.size() == 0 ||
        !ShellExtUtils::jsonOptionalUInt(reply, "overlay", &overlay)) {
        return false;
    }
    *state = static_cast<LKOverlay>(overlay);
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

    std::string url = overlayTarget(spaceId, root, path);
    cache->beginFetch(path);
    Json::Value reply = con.sendRequest(url, true, "GET", logTraffic);
    const bool ok = checkHttpStatus();
    LKOverlay state = LK_OVERLAY_NONE;
    if (ok && readOverlayReply(reply, &state)) {
        // Stored, and told to the tables' listener when it may change what
        // the file manager shows (SpaceTables::setOverlayAskedAt).
        cache->setOverlayAskedAt(path, state, asked);
    }
    return ok;
}
