// The one shared store of overlay state: the Space table (client identifier ->
// root), the overlay cache (path -> state and time of last use), the offline
// flag, the handling of the client's server events, and the two workers that
// feed it (the event-stream observer and the overlay fetcher).
// Thread safety: every ShellExtCache operation takes the lock it needs; it may
// be used from the main thread and both workers at once. A worker object is
// driven by its own thread; only start/stop/wakeupLK/setReqest are for others.
#pragma once

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "AdaptiveMutex.h"
#include "HttpCon.h"
#include "PathIndex.h"
#include "ShellExtUtils.h"
#include "SlotPages.h"
#include "SpaceRootIndex.h"
#include "SplitPath.h"

class LKObserver;
class LKFetcher;

// With len > 0: both strings are at least len bytes long and their first len
// bytes are equal. With len 0: the strings are equal as a whole.
bool binCompare(const char* a, const char* b, size_t len);

// access(path, F_OK) succeeds.
bool file_exists(std::string& path);

// The overlay cache's storage: path -> state and time of last use. Each entry
// is one record (the path as its folder's number and its name, the whole
// path's hash, the state, the time and the two links of the use order, most
// recent first) in pages that do not move, found through a PathIndex of
// record numbers by the whole path's hash; each folder's text is kept once
// (ShellExtUtils::FolderTable). About 51 bytes an entry for a name that
// fits in place; a lookup reads the index, then the one record and its
// folder's text. Entries are named by their record number (Handle), valid
// until erased.
// Not thread-safe: ShellExtCache's overlayCacheLock guards it.
class OverlayStore {
  public:
    using Handle = uint32_t;
    static constexpr Handle kNone = ShellExtUtils::PathIndex::kNone;

    OverlayStore() = default;
    OverlayStore(const OverlayStore&) = delete;
    OverlayStore& operator=(const OverlayStore&) = delete;

    // The entry of `path`, or kNone; its place in the order does not change.
    Handle find(std::string_view path) const;
    // The same for a path whose PathIndex::hashOf is `hash`.
    Handle find(std::string_view path, uint32_t hash) const;
    // Starts loading the index place of a path of that hash.
    void prefetch(uint32_t hash) const { index_.prefetch(hash); }
    // The entry of `path`, created (most recent, state 0, its time the
    // store's first) when absent; `*inserted` says which.
    Handle emplace(std::string_view path, bool* inserted);
    // Makes the entry the most recently used.
    void touch(Handle entry);
    void erase(Handle entry);
    // The least recently used entry, or kNone when empty.
    Handle oldest() const { return oldest_; }
    size_t size() const { return index_.size(); }
    // Erases every entry and frees the storage.
    void clear();

    // The entry's whole path, composed into *out.
    void pathOf(Handle entry, std::string* out) const {
        ShellExtUtils::composePath(folders_, records_[entry].path, out);
    }
    // The order of two entries' whole paths as texts (<0, 0, >0).
    int comparePaths(Handle a, Handle b) const {
        return ShellExtUtils::comparePaths(folders_, records_[a].path, records_[b].path);
    }
    unsigned state(Handle entry) const { return records_[entry].state; }
    // The entry's time of last use, in seconds (NativeUtils::wallClock()).
    // A record keeps it in 32 bits from the first time the store was given:
    // a time more than 68 years from that one reads back as its nearest.
    long lastUse(Handle entry) const { return firstTime_ + records_[entry].lastUse; }
    void set(Handle entry, unsigned state, long lastUse) {
        records_[entry].state = state;
        records_[entry].lastUse = sinceFirst(lastUse);
    }
    void setLastUse(Handle entry, long lastUse) { records_[entry].lastUse = sinceFirst(lastUse); }

    // Calls f(Handle) for every entry, from the least to the most recently
    // used; f must not add or erase entries.
    template <typename F>
    void forEach(F f) const {
        for (Handle e = oldest_; e != kNone; e = records_[e].newer) f(e);
    }

  private:
    struct Record {
        ShellExtUtils::SplitPath path;
        uint32_t hash = 0;
        Handle newer = kNone;
        Handle older = kNone;
        unsigned state = 0;
        int32_t lastUse = 0;  // seconds after firstTime_
    };
    int32_t sinceFirst(long time) {
        if (!timed_) {
            firstTime_ = time;
            timed_ = true;
        }
        const long since = time - firstTime_;
        return static_cast<int32_t>(std::clamp<long>(since, INT32_MIN, INT32_MAX));
    }
    void unlink(Handle entry);
    void linkNewest(Handle entry);

    ShellExtUtils::SlotPages<Record> records_;
    ShellExtUtils::FolderTable folders_;
    ShellExtUtils::PathIndex index_;
    Handle newest_ = kNone;
    Handle oldest_ = kNone;
    long firstTime_ = 0;  // the first time given; kept through clear()
    bool timed_ = false;
};

class ShellExtCache {
  public:
    // Most states the overlay cache holds. Past it the least recently used
    // entry is dropped, passing over the paths that the file manager shows
    // (the remembered shown paths, NativeUtils::kShownPathLimit of them).
    // Five times the shown paths and twice a 50,000-file folder; about 10 MB
    // at most for realistic paths (80-byte paths, 50 files to a folder: 101
    // bytes an entry).
    static constexpr size_t kOverlayLimit = 100000;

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

    // The overlay query of the emblem provider for a file it shows: answers
    // from memory; a Space path without a cached state is handed to the
    // fetcher (as urgent with `urgent`: LKFetcher::handMiss), which remembers
    // it as shown (NativeUtils::rememberShownPath) before it queues the fetch,
    // so that it is redrawn if its Space is registered again before the
    // answer counts, and is answered LK_OVERLAY_NONE. A path outside every
    // Space, or without a fetcher, is remembered here; one with a state is
    // left to the caller. *known,
    // when given, tells whether the answer is a stored state. While offline
    // every query wakes the observer.
    // Thread: main (under sLock). Never waits for the client. The string
    // form spares the copy of the path.
    LKOverlay getFileOverlay(const char* path, bool urgent = false);
    LKOverlay getFileOverlay(const std::string& path, bool urgent = false, bool* known = nullptr);

    // Stores `root` under a new `id` and registers it through the Space hook
    // (after the lock). False, nothing changed, when `id` is known.
    // Thread: any. Takes spaceTableLock.
    bool addSpace(std::string& root, unsigned id);
    // Root and identifier of the Space containing `path` (lowest identifier
    // among nested Spaces); "", *id = 0 and *found false when none. Every
    // identifier, 0 included, is a valid Space: tell "none" by `found`.
    // O(depth of the path), whatever the number of Spaces. Takes
    // spaceTableLock.
    std::string getSpace(const std::string& path, unsigned* id, bool* found = nullptr);
    // Root stored under `id`; "" and *found = false when none.
    // Takes spaceTableLock.
    std::string findSpace(unsigned id, bool* found);
    // Whether some Space contains `path`. Costs as getSpace. Takes
    // spaceTableLock.
    bool haveSpace(const std::string& path);
    // Removes the Space, unregisters its root unless another identifier
    // holds the same root, drops every cached state whose path begins with the
    // root's text (a plain byte prefix, found by a scan: Spaces leave rarely)
    // and requests a redraw of each, after releasing the locks; a file still
    // inside a Space is then fetched again. Takes spaceTableLock, then
    // overlayCacheLock, one after the other.
    void leaveSpace(unsigned id);
    // Moves the roots lying under `oldBase` to lie under `newBase`; nothing
    // for an empty `oldBase`. Takes spaceTableLock.
    void resetSpaceBasePath(const char* oldBase, const char* newBase);

    // Stores `overlay` and the current time for `path`, as its most recent
    // use; beyond kOverlayLimit entries drops the least recently used one that
    // the file manager is not showing (no redraw). True when the cache did
    // not already hold exactly that state for the path (a new entry or a
    // changed state): only then is a redraw worth asking for.
    // Takes overlayCacheLock, and the shown paths' lock inside it.
    bool setOverlay(std::string& path, LKOverlay overlay);
    // Number of setOffline calls so far. A state asked of the client while
    // this was n belongs to that connection's life. Takes no lock (an atomic
    // counter, written under overlayCacheLock).
    unsigned long offlineCount();
    // setOverlay for a state asked of the client while offlineCount() was
    // `asked`; when setOffline has run since, the state is from before the
    // loss and is dropped (false). `*known` (may be null) says whether the
    // path already had a cached state; false when the state was dropped.
    // One hold of overlayCacheLock for the check and the store.
    bool setOverlayAskedAt(std::string& path, LKOverlay overlay, unsigned long asked,
                           bool* known = nullptr);
    // The cached state, refreshing the entry's time of last use; *found false
    // and LK_OVERLAY_NONE (nothing created) on a miss. Takes overlayCacheLock.
    LKOverlay getOverlay(const std::string& path, bool* found);
    // The cached states of `count` paths whose redraws are about to be
    // delivered: found[i] tells whether paths[i] is inside a Space and has a
    // stored state, states[i] is that state (LK_OVERLAY_NONE when not found).
    // A found entry's time of last use is refreshed as by getOverlay. Nothing
    // is remembered, created or fetched. Per group of up to 32 paths, one
    // hold of spaceTableLock, then one of overlayCacheLock in which the
    // group's index places are loaded together before the lookups.
    // Thread: any.
    void storedOverlays(const std::string* paths, size_t count, LKOverlay* states, bool* found);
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
    // The Space containing `path` (lowest identifier); false when none.
    // Caller holds spaceTableLock.
    bool locateSpace(std::string_view path, unsigned* id, std::string_view* root) const;

    LKObserver* observer = nullptr;  // owned
    LKFetcher* fetcher = nullptr;    // owned
    // `*inserted` (may be null): the path had no entry before. Caller holds
    // overlayCacheLock.
    bool storeLocked(std::string& path, LKOverlay overlay, bool* inserted = nullptr);

    // Drops least recently used entries beyond kOverlayLimit. Caller holds
    // overlayCacheLock.
    void evictLocked();
    // The state of a found entry, which becomes the most recently used, used
    // at `now`. Caller holds overlayCacheLock.
    LKOverlay usedStateLocked(OverlayStore::Handle entry, long now);

    OverlayStore overlayCache;  // guarded by overlayCacheLock
    // Written under overlayCacheLock; read without it by offlineCount.
    std::atomic<unsigned long> offlineCalls{0};
    ShellExtUtils::AdaptiveMutex overlayCacheLock;
    std::map<unsigned, std::string> spaceTable;  // guarded by spaceTableLock
    ShellExtUtils::SpaceRootIndex spaceRoots;    // spaceTable by root; guarded by spaceTableLock
    ShellExtUtils::AdaptiveMutex spaceTableLock;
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
    // blocked read or send at once) and returns once it left its loop.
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

// The fetcher's queue: fresh paths in the order they came, and paths whose
// fetch failed, each waiting out a back-off of its own before it is tried
// again. Fresh paths always go first, so failing paths cannot starve them.
// Not thread-safe: LKFetcher's requestLock guards it.
class FetchQueue {
  public:
    // Most paths waiting (fresh and failed together): as many as the overlay
    // cache keeps (ShellExtCache::kOverlayLimit), since fetching more would
    // only push earlier answers out of it; a folder of 50,000 files fits
    // twice. Past it the path that would wait longest goes.
    static constexpr size_t kLimit = 100000;
    // A failed path waits 1 s, then twice as long after each further
    // failure, up to 5 minutes; times in seconds of NativeUtils::wallClock().
    static constexpr long kFirstBackoff = 1;
    static constexpr long kMaxBackoff = 300;

    // Queues `path` as fresh unless it is queued already or is backing off (a
    // failed path shown again keeps its back-off). An `urgent` path (a file
    // likely on screen) goes into the urgent lane, taken before every other;
    // one already queued moves there. When full, drops the failed path due
    // last, or else the oldest fresh one (the oldest urgent one when no other
    // is left). False when nothing was added or moved.
    bool push(const std::string& path, bool urgent = false);
    // The next path to fetch at `now`: the newest urgent path (of files
    // asked about in falling name order, the last asked is the likeliest on
    // screen), else a fresh path (the oldest, or with `newestFirst` the most
    // recent), or else the failed path due earliest, once due. False when
    // none is due.
    bool pop(long now, bool newestFirst, std::string* path);
    // The fetch of `path` (taken by pop) failed at `now`: it waits its next
    // back-off (a fresh copy queued meanwhile is taken out).
    void failed(const std::string& path, long now);
    // The fetch of `path` (taken by pop) is done: its back-off is forgotten.
    void succeeded(const std::string& path);
    // The client pushed a state for `path`: a pending retry and its back-off
    // are dropped (a later miss queues it fresh, starting at 1 s again).
    void forget(const std::string& path);

    // Seconds of the wall clock at which the earliest failed path is due;
    // false when none waits.
    bool nextDue(long* when) const;
    // The current back-off of `path` in seconds, 0 when it has none.
    long backoffOf(const std::string& path) const;
    size_t size() const { return freshIndex.size() + due.size(); }
    size_t retryCount() const { return due.size(); }

  private:
    struct Retry {
        long backoff = 0;
        bool waiting = false;  // in `due` (false while its fetch runs)
        std::multimap<long, const std::string*>::iterator slot;
    };
    void dropRetry(std::unordered_map<std::string, Retry>::iterator it);

    // A fresh path: its folder and name and the whole path's hash, linked
    // from oldest to newest in its lane.
    struct Fresh {
        ShellExtUtils::SplitPath path;
        uint32_t hash = 0;
        uint32_t newer = ShellExtUtils::PathIndex::kNone;
        uint32_t older = ShellExtUtils::PathIndex::kNone;
        bool urgent = false;
    };
    // The two ends of a lane's list of fresh paths.
    struct Lane {
        uint32_t oldest = ShellExtUtils::PathIndex::kNone;
        uint32_t newest = ShellExtUtils::PathIndex::kNone;
        bool empty() const { return oldest == ShellExtUtils::PathIndex::kNone; }
    };
    uint32_t findFresh(std::string_view path, uint32_t hash) const;
    Lane& laneOf(const Fresh& f) { return f.urgent ? urgentLane : freshLane; }
    void link(uint32_t slot);
    void unlink(uint32_t slot);
    // Unlinks and frees a fresh path's record.
    void dropFresh(uint32_t slot);

    // The fresh paths: about 57 bytes each for a name that fits in place,
    // each folder's text kept once in freshFolders.
    ShellExtUtils::SlotPages<Fresh> fresh;
    ShellExtUtils::FolderTable freshFolders;
    ShellExtUtils::PathIndex freshIndex;
    Lane freshLane;
    Lane urgentLane;
    std::unordered_map<std::string, Retry> backoffs;  // every path with a back-off
    std::multimap<long, const std::string*> due;  // waiting retries by due time; keys of backoffs
};

// Fetches the state of queued paths from the client, one request and one
// connection at a time, stores it and asks for a redraw; purges entries
// unused for ten minutes.
class LKFetcher : public LKDaemon {
  public:
    LKFetcher(ShellExtCache* cache, const char* pipePath, bool logTraffic);

    // Queues `path` unless the same text is queued, and has the fetcher look
    // at its queue: a fetcher waiting for work is woken (the first request
    // after its wait began takes waitLock to do so), a busy one, or one in
    // the quiet second after a failure, looks by itself once its pass or
    // its quiet time ends. An `urgent` path (a file likely on screen) is
    // fetched before the others (FetchQueue::push). Average constant time. Thread: any. Takes
    // requestLock, and waitLock inside it when the fetcher waits for work.
    void setReqest(const std::string& path, bool urgent = false);

    // Hands the fetcher a path the emblem query missed: at the start of its
    // next pass, or after the fetch it is making, the fetcher remembers it
    // as shown (NativeUtils::rememberShownPath) and then queues it as
    // setReqest does. The caller's share is one copy of the path, so the
    // cold tables of the shown paths and of the queue are not the main
    // thread's. When kMaxHandedMisses paths already wait, the caller does
    // both itself. Never waits for the client. Thread: any. Takes
    // handedLock, then (after it) waitLock when the fetcher waits for work;
    // shownPathsLock and requestLock when the hand-off is full.
    void handMiss(const std::string& path, bool urgent);
    static constexpr size_t kMaxHandedMisses = 4096;

    // The client pushed a state for `path`: its pending retry and back-off
    // go (FetchQueue::forget). Thread: any. Takes requestLock.
    void forgetRetry(const std::string& path);

    // Number of queued paths (fresh and failed), and of misses handed over
    // and not yet queued. Takes handedLock, then requestLock.
    size_t queuedCount();
    // Number of failed paths waiting for a retry. Takes requestLock.
    size_t retryCount();
    // The current back-off of `path` in seconds, 0 when none. Takes requestLock.
    long backoffOf(const std::string& path);

    static constexpr unsigned normalWaitTime = 60000;
    // After a failed request nothing at all is sent for this long, so that a
    // client failing every request gets about one request a second.
    static constexpr unsigned retryWaitTime = 1000;

  protected:
    bool doWork() override;
    bool workArrived() override { return newRequests.load(); }

  private:
    // Fetches and stores the state of one path; false when the request failed.
    bool loadRequest(std::string& path);
    struct Miss {
        std::string path;
        bool urgent;
    };
    // Takes the handed misses into *misses and remembers each as shown; the
    // caller queues them. Worker only. Takes handedLock, then shownPathsLock.
    void takeMisses(std::vector<Miss>* misses);
    // Queues what takeMisses took and empties it. Worker only; requestLock
    // held.
    void queueMissesLocked(std::vector<Miss>* misses);

    // Guarded by handedLock: the misses handed over, oldest first, at most
    // kMaxHandedMisses.
    std::vector<Miss> handed;
    ShellExtUtils::AdaptiveMutex handedLock;
    std::vector<Miss> takenMisses;  // worker only; swapped with `handed`

    FetchQueue requests;  // guarded by requestLock
    ShellExtUtils::AdaptiveMutex requestLock;
    // Nothing is sent before this (a failure's quiet second). Worker only.
    std::chrono::steady_clock::time_point quietUntil;
    // The last request failed: fresh paths are then taken newest first, since
    // the file shown last is the likeliest to be on screen, and a run of
    // failing paths queued before it must not hold it back. Worker only.
    bool failing = false;
    bool logTraffic;
    long nextPurge = 0;  // worker thread only; 0 until the first pass
    // setReqest was called since the current pass began.
    std::atomic<bool> newRequests{false};
    // The fetcher ended a pass with nothing left to fetch and is about to
    // wait, or waits, for new work: the next setReqest must wake it. Cleared
    // by that setReqest and at the start of every pass; not set when the
    // wait is a failure's quiet time, which no request may cut short.
    std::atomic<bool> wantsWakeup{false};
};

static_assert(FetchQueue::kLimit == ShellExtCache::kOverlayLimit,
              "the fetch queue holds no more paths than the cache keeps states");
// The cache's records (one more than the limit while an eviction runs) and the
// fetch queue's are numbered within a PathIndex's range.
static_assert(ShellExtCache::kOverlayLimit + 1 < ShellExtUtils::PathIndex::kSlotLimit,
              "overlay records are numbered within a PathIndex");
