// The fetcher's queue of paths: fresh ones in two lanes (urgent first),
// failed ones each waiting out a back-off of its own. Not thread-safe:
// LKFetcher's requestLock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "PathIndex.h"
#include "SlotPages.h"
#include "SplitPath.h"

// The fetcher's queue: fresh paths in the order they came, and paths whose
// fetch failed, each waiting out a back-off of its own before it is tried
// again. Fresh paths always go first, so failing paths cannot starve them.
// Not thread-safe: LKFetcher's requestLock guards it.
class FetchQueue {
  public:
    // Most paths waiting (fresh and failed together): as many as the overlay
    // cache keeps (SpaceTables::kOverlayLimit), since fetching more would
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
