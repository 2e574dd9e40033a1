// The redraw hand-off: workers queue the paths whose emblem may have changed,
// and a callback of the default main context hands them to the file manager
// in bounded slices, holding them back while it loads a folder. It knows no
// file manager: a Target delivers each redraw. post, pending and queued may
// be called from any thread; everything else runs on the main thread.
#pragma once

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OrderedPathSet.h"
#include "PathIndex.h"
#include "RecentRedraws.h"
#include "ShellExtUtils.h"
#include "ViewTop.h"

// Distinct paths waiting for their redraw; a new path beyond is dropped, with
// one LOG_ERROR line until the queue has drained.
constexpr size_t kMaxPendingRedraws = 131072;
static_assert(kMaxPendingRedraws < ShellExtUtils::PathIndex::kSlotLimit,
              "held redraws are numbered within a PathIndex");
// Paths one main-loop callback delivers at most, and the time after which
// it stops early; the rest follows in the next callback, 5 ms later.
constexpr size_t kRedrawsPerCallback = 1000;
constexpr gint64 kCallbackBudgetUs = 4000;
// The file manager is inside a burst of update_file_info calls when it made at
// least kBurstCalls of them in the current and the previous window of
// kBurstWindowUs and the last one less than kBurstQuietUs ago. Redraws wait
// for the burst to end, kMaxHoldUs at most.
constexpr int kBurstCalls = 50;
constexpr gint64 kBurstWindowUs = 50000;
constexpr gint64 kBurstQuietUs = 30000;
constexpr gint64 kMaxHoldUs = 10000000;
// When a hold ends, one callback's worth of its redraws (the first names,
// the files likely on screen) goes at once; what remains waits
// kAfterReleaseUs more. A host that has just loaded a folder builds and draws
// its view right after the burst of calls, and each redraw delivered before
// the view is drawn costs it its re-handling of that file first.
constexpr gint64 kAfterReleaseUs = 250000;
// A path asked for again after kFreeRedraws redraws within kRepeatWindowUs
// (at least half that time, and at least the last 32,768 redraws) is a
// repeat: repeats are delivered at most kRepeatRedrawsPerSecond a second, with
// up to kRepeatBurst at once after a quiet time. Each redraw of a file on
// screen costs the file manager its own re-handling of that file, far more
// than the invalidation; a client that keeps changing the files of a large
// folder would otherwise keep its main thread busy for as long as it sends.
// Two redraws are free: a client that comes back announces its Space (a
// redraw of every shown file in it) and then each fetched state redraws the
// file again.
constexpr gint64 kRepeatWindowUs = 2000000;
constexpr int kRepeatRedrawsPerSecond = 1000;
constexpr int kRepeatBurst = 100;
constexpr unsigned kFreeRedraws = 2;
// Repeats also wait while the host is busy: when the main loop comes back to
// the hand-off L later than its callback was due (L at least kLateCountsUs),
// no repeat goes for kRepeatCostFactor times L; a later lateness makes the
// pause longer, up to kMaxRepeatPauseUs from its start. The host's re-handling of a
// redrawn file runs between the hand-off's callbacks, so repeats then take
// about a tenth of its main thread, however much each costs it (a file on
// screen whose emblem changes costs a file manager that draws without a GPU
// tens of milliseconds: a client that keeps changing the files of a folder
// that fits on screen would otherwise stall it every few callbacks), and a
// host that is never idle still gets its last states within the cap.
constexpr int kRepeatCostFactor = 9;
constexpr gint64 kMaxRepeatPauseUs = 2000000;
// Lateness below this is a timer's granularity and the scheduler's noise.
constexpr gint64 kLateCountsUs = 10000;

// What the main thread pays is bounded three ways:
// - a path queued again before its redraw ran is not queued twice, so the
//   queue holds at most one entry per distinct path, and at most
//   kMaxPendingRedraws of them;
// - one callback delivers at most kRedrawsPerCallback paths and stops
//   early once kCallbackBudgetUs have passed; the rest waits for the next
//   callback, Timing::batchMs later, so input and drawing run in between;
// - while the host is inside a burst of update_file_info calls (a folder
//   loading; the calls that answer our own redraws do not count), redraws
//   are held back, because each one makes the host ask for that file again
//   before the folder is shown; they are delivered once the calls have
//   paused for kBurstQuietUs, or after kMaxHoldUs at the latest, in name
//   order (the files at the top of a view sorted by name first), the first
//   redraws that waited when the hold began among them; after the first
//   slice of a released hold, the next waits kAfterReleaseUs, so that the
//   host draws the folder it has just loaded before it re-handles the files
//   off screen; redraws asked for in that pause, and those beyond a
//   callback's worth waiting in arrival order, join the name order too;
// - a path redrawn less than kRepeatWindowUs ago waits in a second queue,
//   drained at kRepeatRedrawsPerSecond, and not while the host is busy
//   (kRepeatCostFactor): a client that keeps changing the states of the
//   files on screen makes the host re-handle at most that many files a
//   second, in at most about a tenth of its time, whatever it sends. A
//   path's first kFreeRedraws redraws in that time (a folder's fetched
//   states, the redraws of a client that went away and came back, a single
//   pushed change) are not slowed.
//
// The lock of the queues is innermost: nothing else is taken while it is
// held, and it is released before the Target is called (a host may call its
// info provider from inside an invalidation).
class RedrawHandOff {
  public:
    // What comes with a redraw: the state just stored for the path, which
    // the host's answer may use as it is, or kLookUp: the state is to be
    // looked up (it was dropped, or the path's Space has just become known).
    // A state without a name is told as LK_MAX_OVERLAY, which has no emblem
    // either.
    // With kBlank, the file was last answered without an emblem of the
    // module's (its state was not known then): the state's emblem may be
    // added to it as it is, without the host asking for the file again. A
    // path told again while it waits keeps the kBlank of its first telling
    // (nothing was delivered in between), and loses it for kLookUp.
    using Told = uint32_t;
    static constexpr Told kLookUp = UINT32_MAX;
    static constexpr Told kBlank = Told{1} << 31;
    static Told told(LKOverlay state, bool blank = false) {
        return (state < LK_MAX_OVERLAY ? state : static_cast<Told>(LK_MAX_OVERLAY)) |
               (blank ? kBlank : 0);
    }
    static bool isBlank(Told told) { return told != kLookUp && (told & kBlank) != 0; }
    // The state told (not for kLookUp).
    static LKOverlay stateOf(Told told) { return static_cast<LKOverlay>(told & ~kBlank); }
    // What a waiting redraw that carried `waiting` carries once `told` is
    // told for it.
    static Told merged(Told waiting, Told told) {
        if (told == kLookUp) return kLookUp;
        if (waiting == kLookUp) return told & ~kBlank;
        return (told & ~kBlank) | (waiting & kBlank);
    }

    // How the redraws reach the file manager; every call runs on the main
    // thread, from the hand-off's callback, with no lock of the hand-off
    // held.
    class Target {
      public:
        // Delivers the redraw of `path` at `now` (the callback's monotonic
        // time) with what was told of its state, the last told before the
        // callback took it. True when the host shows the file: only then does
        // the redraw count for the repeat test and spend the repeat
        // allowance. A host that will call its info provider for the file (as
        // the answer to an invalidation) says so with expectAnswer() before
        // it invalidates.
        virtual bool deliver(const std::string& path, Told told, gint64 now) = 0;

      protected:
        ~Target() = default;
    };

    // The hand-off's waits; the defaults are the constants above, a test
    // shortens them.
    struct Timing {
        // How long a slice waits for the paths that follow its first.
        guint batchMs = 5;
        // How long a callback may deliver.
        gint64 callbackBudgetUs = kCallbackBudgetUs;
        // The burst test's window and quiet time, and the longest hold.
        gint64 burstWindowUs = kBurstWindowUs;
        gint64 burstQuietUs = kBurstQuietUs;
        gint64 maxHoldUs = kMaxHoldUs;
        // The pause after a released hold's first slice.
        gint64 afterReleaseUs = kAfterReleaseUs;
    };

    RedrawHandOff() = default;
    RedrawHandOff(const RedrawHandOff&) = delete;
    RedrawHandOff& operator=(const RedrawHandOff&) = delete;
    // The main loop does not run while static objects are destroyed; a
    // pending callback must not outlive the module's code.
    ~RedrawHandOff() { cancel(); }

    // The file manager the slices go to; none at first (a slice then
    // delivers nothing). Thread: main, before the first post.
    void setTarget(Target* target) { target_ = target; }

    // Queues `path` with `told`; a path queued already is not queued again,
    // but keeps what was told last (merged). The first path arms the
    // callback batchMs ahead, at idle priority, and the paths that follow
    // join it: a burst of events costs the main loop one wake-up per slice,
    // not one per event.
    // Never waits for the main thread. Thread: any. Takes the hand-off's
    // lock.
    void post(const char* path, Told told = kLookUp);

    // The file at `path` was just answered with an emblem of the module's: a
    // redraw waiting for it no longer carries kBlank, as the file shows an
    // emblem now (adding the one told would show two). Thread: main. Takes
    // the hand-off's lock.
    void answered(std::string_view path);

    // Counts one info-provider call of the host for the burst test and
    // returns its monotonic time. The calls that answer this hand-off's own
    // redraws (one per expectAnswer, made later or from inside the
    // invalidation) are not counted: the redraws of a large batch would
    // otherwise hold back the rest of that batch; *answer tells whether the
    // call was taken for such an answer. Thread: main. Takes no lock.
    gint64 noteInfoCall(bool* answer);
    // The host will call its info provider once for the file being
    // delivered. Thread: main, inside Target::deliver.
    void expectAnswer() { ++answersExpected_; }

    // True while redraws wait for the callback. Thread: any.
    bool pending();
    // Paths waiting for their redraw, first and repeated. Thread: any.
    size_t queued();
    // Drops the queued paths and the pending callback. Thread: main.
    void cancel();
    // Forgets the burst test's calls, which paths were redrawn and the spent
    // repeat allowance, as at load. Thread: main, nothing queued.
    void resetHistory();
    // Replaces the waits; a pending callback keeps its interval. Thread: main.
    // Takes the hand-off's lock.
    void setTiming(const Timing& timing);
    const Timing& timing() const { return timing_; }

  private:
    // The slice a callback takes: [0, fromQueue) came from queue_,
    // [fromQueue, firsts) from held_, the rest from repeats_.
    struct Slice;

    static gboolean flush(gpointer self);
    // Notes that the callback runs `late` microseconds after it was due:
    // from kLateCountsUs on, repeats wait kRepeatCostFactor times that, a
    // pause kMaxRepeatPauseUs at most from its start.
    // Thread: main. Takes lock_.
    void noteLate(gint64 now, gint64 late);
    // Takes the next slice into *slice; false when the callback holds the
    // redraws back or pauses. Thread: main. Takes lock_.
    bool takeSlice(gint64 now, Slice* slice);
    // Delivers the slice within the budget and returns how many paths it
    // delivered; the hashes of the paths the host showed go to *redrawn.
    size_t deliverSlice(const Slice& slice, gint64 now, std::vector<uint64_t>* redrawn,
                        size_t* repeatsDone);
    // Notes what the slice did and puts back what it left; false when nothing
    // waits any more (the callback ends). Thread: main. Takes lock_.
    bool finishSlice(Slice* slice, size_t done, const std::vector<uint64_t>& redrawn,
                     size_t repeatsDone);

    // A redraw waiting in arrival order.
    struct Entry {
        std::string path;
        Told told;
    };
    // Thread: any; lock_ held. What the waiting redraw of `path` carries, for
    // the caller to read or change, or null when none waits.
    Told* waitingLocked(std::string_view path);
    bool queuedLocked(std::string_view path) { return waitingLocked(path) != nullptr; }
    void enqueueLocked(const char* path, Told told, bool repeat, gint64 now);
    // Thread: main; lock_ held.
    bool inBurst(gint64 now) const;
    void holdQueuedLocked();
    void refillLocked(gint64 now);
    void takeFront(std::deque<Entry>& from, size_t count, Slice* out);
    void takeFirst(size_t count, Slice* out);

    static constexpr size_t kBudgetCheckEvery = 32;
    // An expected answer not seen this long after the last call or slice is
    // forgotten (a file not shown, or invalidated twice before the host
    // asked): it must not hide a later load's calls.
    static constexpr gint64 kAnswerWaitUs = 1000000;

    Target* target_ = nullptr;  // main thread only
    Timing timing_;             // written under lock_ on the main thread

    std::mutex lock_;
    std::deque<Entry> queue_;  // guarded by lock_; first redraws, oldest first
    // Guarded by lock_: first redraws asked for while the host is inside a
    // burst (a folder loading), in a view's name order (ViewTop::viewLess):
    // a folder is shown sorted by name unless the user chose otherwise, so
    // the files at the top of the view, the ones on screen, get their
    // emblems first. They are found in it, not in queued_, and kept as folder
    // and name: a folder's files share its text, for the tens of thousands a
    // large folder's load holds, each with its Told as the tag.
    ShellExtUtils::OrderedPathSet held_{&ViewTop::viewLess};
    bool holding_ = false;       // guarded by lock_; the last callback held the redraws back
    gint64 resumeAt_ = 0;        // guarded by lock_; no slice before it (after a release)
    std::deque<Entry> repeats_;  // guarded by lock_; repeated redraws, oldest first
    // Guarded by lock_: the paths of queue_ and repeats_, each with its
    // entry's Told (a deque's elements stay where they are while others come
    // and go at its ends).
    std::unordered_map<std::string_view, Told*> queued_;
    // The paths redrawn lately; guarded by lock_.
    RecentRedraws recent_{kRepeatWindowUs, kFreeRedraws};
    double repeatTokens_ = kRepeatBurst;  // guarded by lock_; repeats allowed now
    gint64 lastRefill_ = 0;               // guarded by lock_
    gint64 repeatsResumeAt_ = 0;          // guarded by lock_; no repeat before it (host busy)
    gint64 repeatsPausedAt_ = 0;          // guarded by lock_; when that pause began
    gint64 heldSince_ = 0;                // guarded by lock_; when the oldest was queued
    bool full_ = false;                   // guarded by lock_; the full line is written
    GSource* source_ = nullptr;           // guarded by lock_; the pending callback

    // The host's update_file_info calls; main thread only.
    gint64 windowStart_ = 0;
    int windowCalls_ = 0;
    int previousWindowCalls_ = 0;
    gint64 lastInfoCall_ = 0;
    gint64 lastAnyInfoCall_ = 0;
    long answersExpected_ = 0;  // calls still to come for this hand-off's redraws
    gint64 lastSlice_ = 0;      // when the last slice was delivered
    gint64 callbackEnd_ = 0;    // when the last callback returned, 0 when none is armed
    // Held paths a callback takes out (main thread only): about what the
    // budget let the last callbacks redraw.
    size_t heldTake_ = kRedrawsPerCallback;
};
