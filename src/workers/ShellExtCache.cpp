#include "ShellExtCache.h"

#include "ServerEvents.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"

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
    initShellExtCache(pipe, forOverlays, Timings());
}

void ShellExtCache::initShellExtCache(const char* pipe, bool forOverlays, const Timings& timings) {
    ShellExtUtils::AdaptiveGuard guard(spaceTableLock);
    const bool verbose = ShellExtLog::getLoggingLevel() > 1;
    // Both workers exist before either runs: the observer's thread reads
    // `fetcher` when a Space arrives, so it must not change under it.
    LKObserver* newObserver = nullptr;
    LKFetcher* newFetcher = nullptr;
    if (observer == nullptr)
        observer = newObserver =
            new LKObserver(this, pipe, forOverlays, verbose, timings.resubscribeMs);
    if (forOverlays && fetcher == nullptr)
        fetcher = newFetcher = new LKFetcher(this, pipe, verbose, timings.fetch);
    if (newObserver != nullptr) newObserver->setFetcher(fetcher);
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
        ShownPaths::remember(path.c_str());
        return LK_OVERLAY_NONE;
    }
    bool found = false;
    LKOverlay overlay = getOverlay(path, &found);
    if (known != nullptr) *known = found;
    if (!found) {
        if (fetcher != nullptr) {
            fetcher->handMiss(path, urgent);
        } else {
            ShownPaths::remember(path.c_str());
            ShellExtLog::logit(false, LOG_ERROR, "getFileOverlay(): fetcher is NULL");
        }
    }
    return overlay;
}

void ShellExtCache::processServerEvent(Json::Value& payload) {
    ServerEvents::apply(*this, fetcher, payload);
}
