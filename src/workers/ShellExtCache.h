// The one shared cache of the process: the Space table and overlay cache
// (SpaceTables) with the two workers that feed them, the event-stream
// observer and the overlay fetcher, and the emblem query that reads them.
// This header offers the worker classes and the tables with it.
// Thread safety: the tables' operations take the locks they need; a worker
// object is driven by its own thread.
#pragma once

#include <json/value.h>

#include <string>

#include "FetchQueue.h"
#include "LKDaemon.h"
#include "LKFetcher.h"
#include "LKObserver.h"
#include "SpaceTables.h"

class ShellExtCache : public SpaceTables {
  public:
    // The workers' waits; the defaults are the contract's.
    struct Timings {
        unsigned resubscribeMs = LKObserver::kResubscribeWaitMs;
        LKFetcher::Timing fetch;
    };

    // Offline, no workers, empty tables.
    ShellExtCache();
    // Stops and deletes the observer, then the fetcher; logs "ShellExtCache
    // releasing." and "ShellExtCache released.". Thread: main, holding sLock.
    ~ShellExtCache();
    ShellExtCache(const ShellExtCache&) = delete;
    ShellExtCache& operator=(const ShellExtCache&) = delete;

    // Creates and starts the observer and, with `forOverlays`, the fetcher,
    // with `timings`. Thread: main. Takes spaceTableLock for the whole
    // creation.
    void initShellExtCache(const char* pipe, bool forOverlays, const Timings& timings);
    // With the default Timings.
    void initShellExtCache(const char* pipe, bool forOverlays);

    // The overlay query of the emblem provider for a file it shows: answers
    // from memory; a Space path without a cached state is handed to the
    // fetcher (as urgent with `urgent`: LKFetcher::handMiss), which remembers
    // it as shown (ShownPaths::remember) before it queues the fetch, so that
    // it is redrawn if its Space is registered again before the answer
    // counts, and is answered LK_OVERLAY_NONE. A path outside every Space,
    // or without a fetcher, is remembered here; one with a state is left to
    // the caller. *known, when given, tells whether the answer is a stored
    // state. While offline every query wakes the observer.
    // Thread: main (under sLock). Never waits for the client. The string
    // form spares the copy of the path.
    LKOverlay getFileOverlay(const char* path, bool urgent = false);
    LKOverlay getFileOverlay(const std::string& path, bool urgent = false, bool* known = nullptr);

    // Applies one event of the client's stream (ServerEvents::apply, with
    // this cache's fetcher). Thread: the observer.
    void processServerEvent(Json::Value& payload);

    // The workers, for tests and the facade; null before initShellExtCache.
    LKObserver* getObserver() const { return observer; }
    LKFetcher* getFetcher() const { return fetcher; }

  private:
    LKObserver* observer = nullptr;  // owned
    LKFetcher* fetcher = nullptr;    // owned
};
