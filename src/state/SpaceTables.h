// The Space table (client identifier -> root) and the overlay cache (path ->
// state and time of last use) with the offline flag: the one shared store of
// overlay state, which the workers feed and the emblem query reads. It tells
// a StateListener which paths' states changed.
// Thread safety: every operation takes the lock it needs; the main thread and
// both workers may use the tables at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "AdaptiveMutex.h"
#include "OverlayStore.h"
#include "ShellExtUtils.h"
#include "ShownPaths.h"
#include "SpaceRootIndex.h"
#include "StateListener.h"

// With len > 0: both strings are at least len bytes long and their first len
// bytes are equal. With len 0: the strings are equal as a whole.
bool binCompare(const char* a, const char* b, size_t len);

// access(path, F_OK) succeeds.
bool file_exists(std::string& path);

class SpaceTables {
  public:
    // Most states the overlay cache holds. Past it the least recently used
    // entry is dropped, passing over the paths that the file manager shows
    // (the remembered shown paths, ShownPaths::kLimit of them).
    // Five times the shown paths and twice a 50,000-file folder; about 10 MB
    // at most for realistic paths (80-byte paths, 50 files to a folder: 101
    // bytes an entry).
    static constexpr size_t kOverlayLimit = 100000;

    // Offline, empty tables, nobody told.
    SpaceTables() = default;
    SpaceTables(const SpaceTables&) = delete;
    SpaceTables& operator=(const SpaceTables&) = delete;

    // Whom the tables tell which paths may show another emblem (null:
    // nobody); it must outlive the tables. Thread: owner, before the workers
    // start.
    void setListener(StateListener* listener) { this->listener = listener; }

    // Stores `root` under a new `id`, registers it through the Space hook
    // (after the lock) and tells the remembered shown paths inside it
    // (ShownPaths) as cleared. False, nothing changed, when `id` is known.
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
    // and tells each as cleared, after releasing the locks; a file still
    // inside a Space is then fetched again. Takes spaceTableLock, then
    // overlayCacheLock, one after the other.
    void leaveSpace(unsigned id);
    // Moves the roots lying under `oldBase` to lie under `newBase`; nothing
    // for an empty `oldBase`. Takes spaceTableLock.
    void resetSpaceBasePath(const char* oldBase, const char* newBase);

    // Stores `overlay` and the current time for `path`, as its most recent
    // use; beyond kOverlayLimit entries drops the least recently used one that
    // the file manager is not showing (untold). True when the cache did not
    // already hold exactly that state for the path (a new entry or a changed
    // state): only then is the state told (stateStored, under the lock).
    // Takes overlayCacheLock, and the shown paths' lock inside it.
    bool setOverlay(std::string& path, LKOverlay overlay);
    // Number of setOffline calls so far. A state asked of the client while
    // this was n belongs to that connection's life. Takes no lock (an atomic
    // counter, written under overlayCacheLock).
    unsigned long offlineCount();
    // setOverlay for a state asked of the client while offlineCount() was
    // `asked`; when setOffline has run since, the state is from before the
    // loss and is dropped (false), and so is a state pushed for the path
    // since beginFetch. `*known` (may be null) says whether the
    // path already had a cached state; false when the state was dropped. A
    // path's first state without an emblem is stored but not told: the file
    // was answered without one. One hold of overlayCacheLock for the check,
    // the store and the telling.
    bool setOverlayAskedAt(std::string& path, LKOverlay overlay, unsigned long asked,
                           bool* known = nullptr);
    // The fetcher is about to ask the client for `path`: a state pushed for
    // it (setOverlay) before the answer is stored makes setOverlayAskedAt
    // drop that answer, which the client gave from what it had when asked.
    // One fetch at a time. Takes overlayCacheLock.
    void beginFetch(const std::string& path);
    // The cached state, refreshing the entry's time of last use; *found false
    // and LK_OVERLAY_NONE (nothing created) on a miss. Takes overlayCacheLock.
    LKOverlay getOverlay(const std::string& path, bool* found);
    // Drops the entries last used before `olderThan` (seconds), without
    // redraws. Takes overlayCacheLock.
    void purgeCache(long olderThan);
    // Empties the Space table (unregistering each root after the lock) and
    // the overlay cache (each cached path told as cleared, in key order,
    // under overlayCacheLock), then sets `offline`. Thread: the observer.
    void setOffline();
    // Registers every root again, in ascending identifier order, and tells
    // the remembered shown paths inside each as cleared, under
    // spaceTableLock.
    void reportSpaces();

    // Number of cached states. Takes overlayCacheLock.
    size_t overlayCount();

    // False from the observer's subscription until its connection ends.
    std::atomic<bool> offline{true};

  private:
    // Registers `root` through the Space hook and tells the remembered shown
    // paths inside it as cleared.
    void registerRoot(const std::string& root);
    // The Space containing `path` (lowest identifier); false when none.
    // Caller holds spaceTableLock.
    bool locateSpace(std::string_view path, unsigned* id, std::string_view* root) const;

    // `*inserted` (may be null): the path had no entry before. Caller holds
    // overlayCacheLock.
    bool storeLocked(std::string& path, LKOverlay overlay, bool* inserted = nullptr);

    // Drops least recently used entries beyond kOverlayLimit. Caller holds
    // overlayCacheLock.
    void evictLocked();
    // The state of a found entry, which becomes the most recently used, used
    // at `now`. Caller holds overlayCacheLock.
    LKOverlay usedStateLocked(OverlayStore::Handle entry, long now);

    StateListener* listener = nullptr;  // set before the workers start
    OverlayStore overlayCache;          // guarded by overlayCacheLock
    // Written under overlayCacheLock; read without it by offlineCount.
    std::atomic<unsigned long> offlineCalls{0};
    // The path of the fetch begun last, and whether a state was pushed for
    // it since; guarded by overlayCacheLock.
    std::string fetching;
    bool fetchingPushed = false;
    ShellExtUtils::AdaptiveMutex overlayCacheLock;
    std::map<unsigned, std::string> spaceTable;  // guarded by spaceTableLock
    ShellExtUtils::SpaceRootIndex spaceRoots;    // spaceTable by root; guarded by spaceTableLock

  protected:
    // The owner of the workers holds it while it creates them.
    ShellExtUtils::AdaptiveMutex spaceTableLock;
};

// The cache's records (one more than the limit while an eviction runs) are
// numbered within a PathIndex's range.
static_assert(SpaceTables::kOverlayLimit + 1 < ShellExtUtils::PathIndex::kSlotLimit,
              "overlay records are numbered within a PathIndex");
