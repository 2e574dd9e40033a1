// The one shared store of overlay state: the Space table (client identifier ->
// root), the overlay cache (path -> state and time of last use), the offline
// flag, the handling of the client's server events, and the two workers that
// feed it (the event-stream observer and the overlay fetcher).
// Thread safety: every ShellExtCache operation takes the lock it needs; it may
// be used from the main thread and both workers at once. A worker object is
// driven by its own thread; only start/stop/wakeupLK/setReqest are for others.
#pragma once

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "HttpCon.h"
#include "ShellExtUtils.h"

class LKObserver;
class LKFetcher;

// With len > 0: both strings are at least len bytes long and their first len
// bytes are equal. With len 0: the strings are equal as a whole.
bool binCompare(const char* a, const char* b, size_t len);

// access(path, F_OK) succeeds.
bool file_exists(std::string& path);

class ShellExtCache {
  public:
    // Offline, no workers, empty tables.
    ShellExtCache();
    // Stops and deletes the observer, then the fetcher; logs "ShellExtCache
    // releasing." and "ShellExtCache released.". Thread: main, holding sLock.
    ~ShellExtCache();
    ShellExtCache(const ShellExtCache&) = delete;
    ShellExtCache& operator=(const ShellExtCache&) = delete;

    // Creates and starts the observer and, with `forOverlays`, the fetcher.
    // Thread: main. Takes spaceTableLock for the whole creation.
    void initShellExtCache(const char* pipe, bool forOverlays);

    // The overlay query of the emblem provider: answers from memory; a Space
    // path without a cached state is queued on the fetcher and answered
    // LK_OVERLAY_NONE. While offline every query wakes the observer.
    // Thread: main (under sLock). Never waits for the client.
    LKOverlay getFileOverlay(const char* path);

    // Stores `root` under a new `id` and registers it through the Space hook
    // (after the lock). False, nothing changed, when `id` is known.
    // Thread: any. Takes spaceTableLock.
    bool addSpace(std::string& root, unsigned id);
    // Root and identifier of the Space containing `path` (lowest identifier
    // among nested Spaces); "" and *id = 0 when none. Takes spaceTableLock.
    std::string getSpace(std::string& path, unsigned* id);
    // Root stored under `id`; "" and *found = false when none.
    // Takes spaceTableLock.
    std::string findSpace(unsigned id, bool* found);
    // Whether some Space contains `path`. Takes spaceTableLock.
    bool haveSpace(const std::string& path);
    // Removes the Space, unregisters its root, drops every cached state whose
    // path begins with the root's text (a plain byte prefix) and requests a
    // redraw of each, after releasing the locks. Takes spaceTableLock, then
    // overlayCacheLock, one after the other.
    void leaveSpace(unsigned id);
    // Moves the roots lying under `oldBase` to lie under `newBase`; nothing
    // for an empty `oldBase`. Takes spaceTableLock.
    void resetSpaceBasePath(const char* oldBase, const char* newBase);

    // Stores `overlay` and the current time for `path`. True when the cache
    // did not already hold exactly that state for the path (a new entry or a
    // changed state): only then is a redraw worth asking for.
    // Takes overlayCacheLock.
    bool setOverlay(std::string& path, LKOverlay overlay);
    // Number of setOffline calls so far. A state asked of the client while
    // this was n belongs to that connection's life. Takes overlayCacheLock.
    unsigned long offlineCount();
    // setOverlay for a state asked of the client while offlineCount() was
    // `asked`; when setOffline has run since, the state is from before the
    // loss and is dropped (false). Takes overlayCacheLock.
    bool setOverlayAskedAt(std::string& path, LKOverlay overlay, unsigned long asked);
    // The cached state, refreshing the entry's time of last use; *found false
    // and LK_OVERLAY_NONE (nothing created) on a miss. Takes overlayCacheLock.
    LKOverlay getOverlay(std::string& path, bool* found);
    // Drops the entries last used before `olderThan` (seconds), without
    // redraws. Takes overlayCacheLock.
    void purgeCache(long olderThan);
    // Empties the Space table (unregistering each root after the lock) and
    // the overlay cache (a redraw per cached path, under overlayCacheLock),
    // then sets `offline`. Thread: the observer.
    void setOffline();
    // Registers every root again, in ascending identifier order, under
    // spaceTableLock.
    void reportSpaces();

    // Applies one event of the client's stream. Malformed payloads are logged
    // and ignored; nothing throws. Thread: the observer. Takes no lock itself.
    void processServerEvent(Json::Value& payload);

    // Number of cached states. Takes overlayCacheLock.
    size_t overlayCount();

    // False from the observer's subscription until its connection ends.
    std::atomic<bool> offline{true};

    // The workers, for tests and the facade; null before initShellExtCache.
    LKObserver* getObserver() const { return observer; }
    LKFetcher* getFetcher() const { return fetcher; }

  private:
    // The Space containing `path` (exact: only a root equal to it).
    // Caller holds spaceTableLock.
    std::map<unsigned, std::string>::iterator locateSpace(const char* path, bool exact);

    LKObserver* observer = nullptr;  // owned
    LKFetcher* fetcher = nullptr;    // owned
    // Caller holds overlayCacheLock.
    bool storeLocked(std::string& path, LKOverlay overlay);

    std::map<std::string, std::pair<unsigned, long>> overlayCache;  // guarded by overlayCacheLock
    unsigned long offlineCalls = 0;                                 // guarded by overlayCacheLock
    std::mutex overlayCacheLock;
    std::map<unsigned, std::string> spaceTable;  // guarded by spaceTableLock
    std::mutex spaceTableLock;
};

// A background worker: one thread repeating doWork(), with a wait between
// passes that wakeupLK() and stop() cut short, and one connection to the
// client used by that thread alone.
class LKDaemon {
  public:
    // Sets up the fields and the connection's socket path; starts nothing.
    LKDaemon(const char* name, ShellExtCache* cache, const char* pipePath);
    // Thread: the owner, after stop() has returned.
    virtual ~LKDaemon();
    LKDaemon(const LKDaemon&) = delete;
    LKDaemon& operator=(const LKDaemon&) = delete;

    // Starts the thread and waits up to ~10 ms for it to enter its loop.
    // False (logged) when the system refuses to create the thread; stop() then
    // returns at once. Thread: owner.
    bool start();
    // Asks the thread to end (shutting its connection down, which ends a
    // blocked read within about a second) and returns once it left its loop.
    // Thread: owner. Returns at once when called again or after a failed start.
    void stop();
    // Ends a wait in progress; a wake-up during a pass is lost. Thread: any.
    // Takes waitLock (innermost of the worker's locks).
    void wakeupLK();

    const std::string& getName() const { return name; }
    bool isStarted() const { return started.load(); }
    bool isFinished() const { return finished.load(); }
    unsigned getWaitTime() const { return waitTime; }
    // Waits between passes begun so far (for tests).
    unsigned waitsBegun() const { return waitCount.load(); }

    // Consecutive failed connection attempts of all workers together.
    static std::atomic<unsigned> connect_attempts;

  protected:
    // One pass; true: wait up to waitTime before the next, false: go on at
    // once. Thread: the worker.
    virtual bool doWork() = 0;
    // Asked under waitLock just before a wait: true skips the wait, because
    // work arrived after the pass had stopped looking for it (a wake-up alone
    // is not remembered). Must not take a lock. Thread: the worker.
    virtual bool workArrived() { return false; }
    // Opens `con` when it is not open; logs the first three failures of a run
    // (across all workers). Thread: the worker.
    void reconnect();
    // True when `con` reports neither an error nor a time-out; otherwise logs
    // and returns false. Thread: the worker.
    bool checkHttpStatus();

    std::string name;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    unsigned waitTime = 120000;  // written and read by the worker thread only (and constructors)
    std::atomic<bool> stopRequested{false};
    ShellExtCache* cache;  // not owned
    ShellExtHttpCon con;

  private:
    static void* startDaemon(void* worker);
    void run();

    std::mutex waitLock;
    std::condition_variable waitCondition;
    std::atomic<unsigned> waitCount{0};
    bool threadCreated = false;  // owner's thread only

  public:
    // Test seam: replaces pthread_create for the next start() calls (null
    // restores it). Returns 0 or an errno value, like pthread_create.
    using ThreadCreator = int (*)(void* (*entry)(void*), void* arg);
    static void setThreadCreatorForTesting(ThreadCreator creator);
};

// Keeps the client's event stream open and applies each event to the cache;
// the cache goes offline whenever the stream ends.
class LKObserver : public LKDaemon {
  public:
    // overlayEvents: subscribe to "overlay" (and log bodies when asked) or to
    // "menu" (never logging bodies).
    LKObserver(ShellExtCache* cache, const char* pipePath, bool overlayEvents, bool logBodies);

    const std::string& getEvents() const { return events; }

  protected:
    // One subscription, from connecting to the end of the stream.
    bool doWork() override;

  private:
    bool logBodies;
    std::string events;
};

// Fetches the state of queued paths from the client, one request and one
// connection at a time, stores it and asks for a redraw; purges entries
// unused for ten minutes.
class LKFetcher : public LKDaemon {
  public:
    LKFetcher(ShellExtCache* cache, const char* pipePath, bool logTraffic);

    // Queues `path` unless the same text is queued, and wakes the fetcher.
    // Average constant time. Thread: any. Takes requestLock, and waitLock
    // inside it.
    void setReqest(std::string& path);

    // Number of queued paths. Takes requestLock.
    size_t queuedCount();

    static constexpr unsigned normalWaitTime = 60000;
    static constexpr unsigned retryWaitTime = 1000;

  protected:
    bool doWork() override;
    bool workArrived() override { return newRequests.load(); }

  private:
    // Fetches and stores the state of one path; false when the request failed.
    bool loadRequest(std::string& path);
    // Appends `path` unless it is queued. Caller holds requestLock.
    void enqueueLocked(const std::string& path);

    std::list<std::string> requests;  // guarded by requestLock; oldest first
    // The texts of `requests`, viewing the list's own strings (list nodes do
    // not move). Guarded by requestLock.
    std::unordered_set<std::string_view> queued;
    std::mutex requestLock;
    bool logTraffic;
    long nextPurge = 0;  // worker thread only; 0 until the first pass
    // setReqest was called since the current pass began.
    std::atomic<bool> newRequests{false};
};
