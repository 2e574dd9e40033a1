#include "ShellExtProvider.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "OrderedPathSet.h"
#include "ShellExtAPI.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "SplitPath.h"
#include "ViewTop.h"
#include "linuxUtils.h"

std::atomic<bool> delayOverlayUpdate{true};

namespace {

// The file manager the module is loaded into; set by attachHost on the main
// thread before any provider call, read on the main thread only.
const ShellExtHostCalls* g_host = nullptr;
char* g_menuTitle = nullptr;  // allocated once, never freed
// The client's socket path, set by initialize; the workers' state. Main
// thread only.
std::string g_pipe;
bool g_started = false;

// ---------------------------------------------------------------------------
// Redraw hand-off. Workers queue paths; one timeout callback on the default
// main context drains the queue in slices. lock_ is innermost: nothing else
// is taken while it is held, and it is released before the host is called (a
// host may call updateFileInfo from inside its invalidation).
//
// What the main thread pays is bounded three ways:
// - a path queued again before its redraw ran is not queued twice, so the
//   queue holds at most one entry per distinct path, and at most
//   kMaxPendingRedraws of them;
// - one callback invalidates at most kRedrawsPerCallback paths and stops
//   early once kCallbackBudgetUs have passed; the rest waits for the next
//   callback, kBatchMs later, so input and drawing run in between;
// - while the host is inside a burst of update_file_info calls (a folder
//   loading; the calls that answer our own invalidations do not count),
//   redraws are held back, because each one makes the host ask for that file
//   again before the folder is shown; they are delivered once the calls have
//   paused for kBurstQuietUs, or after kMaxHoldUs at the latest, in name
//   order (the files at the top of a view sorted by name first), the first
//   redraws that waited when the hold began among them; after the first
//   slice of a released hold, the next waits kAfterReleaseUs, so that the
//   host draws the folder it has just loaded before it re-handles the files
//   off screen; redraws asked for in that pause, and those beyond a
//   callback's worth waiting in arrival order, join the name order too;
// - a path redrawn less than kRepeatWindowUs ago waits in a second queue,
//   drained at kRepeatRedrawsPerSecond: a client that keeps changing the
//   states of the files on screen makes the host re-handle at most that many
//   files a second, whatever it sends. A path's first kFreeRedraws redraws
//   in that time (a folder's fetched states, the redraws of a client that
//   went away and came back, a single pushed change) are not slowed.

std::atomic<gint64> maxHoldForTesting{0};

// The shared cache's states of paths about to be redrawn (the overlay
// facade's storedOverlays). Thread: main.
void storedStates(const std::string* paths, size_t count, LKOverlay* states, bool* found);

class RedrawHandOff {
  public:
    RedrawHandOff() = default;
    RedrawHandOff(const RedrawHandOff&) = delete;
    RedrawHandOff& operator=(const RedrawHandOff&) = delete;

    // The main loop does not run while static objects are destroyed; a
    // pending callback must not outlive the module's code.
    ~RedrawHandOff() { cancel(); }

    // Thread: any. Takes lock_. Queues `path` unless it is queued already;
    // the first path arms the callback kBatchMs ahead, at idle priority, and
    // the paths that follow join it: a burst of events costs the main loop
    // one wake-up per slice, not one per event.
    void post(const char* path) {
        size_t full = 0;  // the queue's size, when this request found it full first
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queuedLocked(path)) return;
            const size_t waiting = queue_.size() + held_.size() + repeats_.size();
            if (waiting >= kMaxPendingRedraws) {
                if (full_) return;
                full_ = true;
                full = waiting;
            } else {
                const gint64 now = g_get_monotonic_time();
                enqueueLocked(path, redrawnRecentlyLocked(path, now), now);
                return;
            }
        }
        ShellExtLog::logit(false, LOG_ERROR,
                           "Redraw queue full (%zu paths): further redraws dropped until it "
                           "drains",
                           full);
    }

    // Thread: main. Counts one update_file_info call of the host for the
    // burst test. The calls that answer this hand-off's own invalidations
    // (one per file invalidated, made later or, in some hosts, from inside
    // the invalidation) are not counted: the redraws of a large batch would
    // otherwise hold back the rest of that batch. Takes no lock. Returns the
    // monotonic time of the call; *answer tells whether it was taken for the
    // answer to an invalidation.
    gint64 noteInfoCall(bool* answer) {
        *answer = false;
        const gint64 now = g_get_monotonic_time();
        // An invalidated file the host did not ask for again (not shown, its
        // update in progress, or invalidated twice before it asked) must not
        // hide a later load's calls: what is still expected is forgotten
        // after kAnswerWaitUs without calls and without invalidations.
        if (now - std::max(lastAnyInfoCall_, lastSlice_) >= kAnswerWaitUs) answersExpected_ = 0;
        lastAnyInfoCall_ = now;
        if (answersExpected_ > 0) {
            --answersExpected_;
            *answer = true;
            return now;
        }
        if (now - windowStart_ >= kBurstWindowUs) {
            previousWindowCalls_ = now - windowStart_ < 2 * kBurstWindowUs ? windowCalls_ : 0;
            windowStart_ = now;
            windowCalls_ = 0;
        }
        ++windowCalls_;
        lastInfoCall_ = now;
        return now;
    }

    // Thread: main. The state of the file of `fileInfo` looked up just
    // before this hand-off invalidated it, for the call that answers the
    // invalidation: true once per invalidation, false when it was not looked
    // up (no stored state), was taken already, or more than kAnswerWaitUs
    // ago. Takes no lock.
    bool answerState(GObject* fileInfo, gint64 now, LKOverlay* state) {
        return answers_.take(fileInfo, now, state);
    }

    // Thread: any. Takes lock_.
    bool pending() {
        std::lock_guard<std::mutex> guard(lock_);
        return source_ != nullptr;
    }

    // Drops the queued paths, the kept states (releasing their file
    // objects) and the pending callbacks. Thread: main.
    void cancel() {
        dropAnswers();
        std::lock_guard<std::mutex> guard(lock_);
        queued_.clear();
        queue_.clear();
        held_.clear();
        repeats_.clear();
        holding_ = false;
        resumeAt_ = 0;
        full_ = false;
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
    }

    // Thread: any. Takes lock_.
    size_t queued() {
        std::lock_guard<std::mutex> guard(lock_);
        return queue_.size() + held_.size() + repeats_.size();
    }

    // Forgets the burst test's calls, the redrawn paths and the spent repeat
    // allowance, as at load. Thread: main, nothing queued.
    void resetHistory() {
        dropAnswers();
        std::lock_guard<std::mutex> guard(lock_);
        windowStart_ = lastInfoCall_ = lastAnyInfoCall_ = lastSlice_ = 0;
        windowCalls_ = previousWindowCalls_ = 0;
        answersExpected_ = 0;
        recent_.clear();
        older_.clear();
        generationStart_ = 0;
        repeatTokens_ = kRepeatBurst;
        lastRefill_ = 0;
        resumeAt_ = 0;
        heldTake_ = kRedrawsPerCallback;
    }

  private:
    // Thread: main; lock_ not held (a file object may be finalised).
    void dropAnswers() {
        answers_.clear();
        if (sweepSource_ != 0) {
            g_source_remove(sweepSource_);
            sweepSource_ = 0;
        }
    }

    // Thread: main. Drops the kept states once they are too old to be used,
    // so that their file objects are not held after the redraws have ended.
    static gboolean sweep(gpointer self) {
        auto* handOff = static_cast<RedrawHandOff*>(self);
        handOff->answers_.sweep(g_get_monotonic_time());
        if (!handOff->answers_.empty()) return G_SOURCE_CONTINUE;
        handOff->sweepSource_ = 0;
        return G_SOURCE_REMOVE;
    }

    // Whether `path` was redrawn kFreeRedraws times or more in the current
    // and the previous generation of redrawn paths together: less than
    // kRepeatWindowUs ago, or within the last kRecentPerGeneration redraws.
    // Thread: any; lock_ held.
    bool redrawnRecentlyLocked(std::string_view path, gint64 now) {
        rotateLocked(now);
        const uint64_t hash = std::hash<std::string_view>{}(path);
        return recent_.count(hash) + older_.count(hash) >= kFreeRedraws;
    }

    // Notes that the path hashed `hash` was redrawn. Thread: main; lock_ held.
    void noteRedrawnLocked(uint64_t hash, gint64 now) {
        rotateLocked(now);
        if (recent_.add(hash)) return;
        // Full: a new generation starts now.
        std::swap(recent_, older_);
        recent_.clear();
        generationStart_ = now;
        recent_.add(hash);
    }

    // Starts a new generation once the current one is half the window old;
    // one that is a whole window old is dropped too. Thread: any; lock_ held.
    void rotateLocked(gint64 now) {
        if (now - generationStart_ < kRepeatWindowUs / 2) return;
        if (now - generationStart_ >= kRepeatWindowUs) {
            older_.clear();
            recent_.clear();
        } else {
            std::swap(recent_, older_);
            recent_.clear();
        }
        generationStart_ = now;
    }

    // Whether `path` waits in one of the queues. Thread: any; lock_ held.
    bool queuedLocked(std::string_view path) const {
        return queued_.count(path) != 0 || held_.contains(path);
    }

    // Thread: any; lock_ held. A first redraw joins the name order (held_)
    // while the host loads a folder, in the pause after it, and once a
    // callback's worth waits in arrival order: the fetched states of a large
    // folder keep coming while the host builds its view, and in held_ a
    // path costs about 40 bytes, in queue_ over 100.
    void enqueueLocked(const char* path, bool repeat, gint64 now) {
        if (queue_.empty() && held_.empty() && repeats_.empty()) heldSince_ = now;
        if (!repeat && (holding_ || now < resumeAt_ || queue_.size() >= kRedrawsPerCallback)) {
            held_.insert(path);
        } else {
            std::deque<std::string>& into = repeat ? repeats_ : queue_;
            into.emplace_back(path);
            queued_.insert(std::string_view(into.back()));
        }
        if (source_ != nullptr) return;
        source_ = g_timeout_source_new(kBatchMs);
        g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
        g_source_set_callback(source_, &RedrawHandOff::flush, this, nullptr);
        g_source_attach(source_, nullptr);
    }

    // Thread: main. Whether the host has been calling update_file_info at
    // least kBurstCalls times in the current and the previous window, the
    // last call less than kBurstQuietUs ago.
    bool inBurst(gint64 now) const {
        return now - lastInfoCall_ < kBurstQuietUs &&
               windowCalls_ + previousWindowCalls_ >= kBurstCalls;
    }

    // Thread: main (the default main context). One slice: the first redraws
    // oldest first, then those that waited for a burst in name order, then
    // as many repeats as the allowance has.
    static gboolean flush(gpointer self) {
        auto* handOff = static_cast<RedrawHandOff*>(self);
        const gint64 now = g_get_monotonic_time();
        std::vector<std::string> slice;
        // slice[0, fromQueue) came from queue_, [fromQueue, firsts) from
        // held_, the rest from repeats_.
        size_t fromQueue = 0;
        size_t fromHeld = 0;
        size_t firsts = 0;
        bool released = false;  // this slice is the first after a hold
        {
            std::lock_guard<std::mutex> guard(handOff->lock_);
            const gint64 maxHold = maxHoldForTesting.load();
            const bool waiting =
                !handOff->queue_.empty() || !handOff->held_.empty() || !handOff->repeats_.empty();
            if (handOff->inBurst(now) &&
                now - handOff->heldSince_ < (maxHold > 0 ? maxHold : kMaxHoldUs) && waiting) {
                // The first redraws already waiting join the name order: at
                // the release the files at the top of the view go first.
                if (!handOff->holding_) handOff->holdQueuedLocked();
                handOff->holding_ = true;
                return G_SOURCE_CONTINUE;  // held: look again kBatchMs later
            }
            // The pause after a released hold's first slice.
            if (now < handOff->resumeAt_) return G_SOURCE_CONTINUE;
            released = handOff->holding_;
            handOff->holding_ = false;
            handOff->refillLocked(now);
            fromQueue = std::min(handOff->queue_.size(), kRedrawsPerCallback);
            // As many held paths as the last callbacks got through, not a
            // whole callback's worth that would go back into held_, each
            // taking and putting back costing its comparisons; the first
            // slice after a hold takes a whole worth, the files on screen.
            const size_t heldWorth = released ? kRedrawsPerCallback : handOff->heldTake_;
            fromHeld =
                std::min({handOff->held_.size(), kRedrawsPerCallback - fromQueue, heldWorth});
            firsts = fromQueue + fromHeld;
            // Repeats only once no first redraw waits behind this slice.
            const size_t repeats =
                handOff->held_.size() > fromHeld
                    ? 0
                    : std::min({handOff->repeats_.size(), kRedrawsPerCallback - firsts,
                                static_cast<size_t>(handOff->repeatTokens_)});
            slice.reserve(firsts + repeats);
            takeFront(handOff, handOff->queue_, fromQueue, &slice);
            takeFirst(handOff, fromHeld, &slice);
            takeFront(handOff, handOff->repeats_, repeats, &slice);
        }
        size_t done = 0;
        std::vector<uint64_t> redrawn;  // hashes of the paths the host had loaded
        redrawn.reserve(slice.size());
        size_t repeatsDone = 0;
        const gint64 deadline = now + kCallbackBudgetUs;
        // The states of the group of paths being invalidated, looked up
        // together before the first of them.
        LKOverlay states[kBudgetCheckEvery];
        bool found[kBudgetCheckEvery];
        for (; done < slice.size(); ++done) {
            const size_t inGroup = done % kBudgetCheckEvery;
            if (inGroup == 0) {
                if (done > 0 && g_get_monotonic_time() > deadline) break;
                storedStates(&slice[done], std::min(kBudgetCheckEvery, slice.size() - done), states,
                             found);
            }
            GObject* file = lookUp(slice[done].c_str());
            if (file == nullptr) continue;
            // Counted and kept before the call: a host may answer from
            // inside it.
            ++handOff->answersExpected_;
            if (found[inGroup]) handOff->answers_.add(file, states[inGroup], now);
            g_host->invalidate(file);
            if (!found[inGroup]) g_object_unref(file);
            redrawn.push_back(std::hash<std::string_view>{}(slice[done]));
            if (done >= firsts) ++repeatsDone;
        }
        handOff->lastSlice_ = g_get_monotonic_time();
        if (fromHeld > 0) {
            // The budget ran out inside the held paths: next time take what
            // fitted and one group more. Otherwise twice as many, up to a
            // whole worth.
            const size_t heldDone = done > fromQueue ? std::min(done - fromQueue, fromHeld) : 0;
            handOff->heldTake_ = heldDone < fromHeld
                                     ? heldDone + kBudgetCheckEvery
                                     : std::min(2 * handOff->heldTake_, kRedrawsPerCallback);
        }
        if (!handOff->answers_.empty() && handOff->sweepSource_ == 0) {
            handOff->sweepSource_ =
                g_timeout_add(static_cast<guint>(kAnswerWaitUs / 1000) + kBatchMs, sweep, handOff);
        }
        std::lock_guard<std::mutex> guard(handOff->lock_);
        // Only a file the host had loaded spends the allowance and counts as
        // redrawn: a path it does not show costs one lookup.
        handOff->repeatTokens_ -= static_cast<double>(repeatsDone);
        for (uint64_t hash : redrawn) handOff->noteRedrawnLocked(hash, handOff->lastSlice_);
        // What the budget left goes back to the front of its queue, unless
        // queued again meanwhile.
        for (size_t i = slice.size(); i > done; --i) {
            std::string& path = slice[i - 1];
            if (handOff->queuedLocked(path)) continue;
            if (i - 1 >= fromQueue && i - 1 < firsts) {
                handOff->held_.insert(path);
                continue;
            }
            std::deque<std::string>& back = i - 1 < firsts ? handOff->queue_ : handOff->repeats_;
            back.push_front(std::move(path));
            handOff->queued_.insert(std::string_view(back.front()));
        }
        if (!handOff->queue_.empty() || !handOff->held_.empty() || !handOff->repeats_.empty()) {
            handOff->heldSince_ = g_get_monotonic_time();
            if (released) handOff->resumeAt_ = handOff->heldSince_ + kAfterReleaseUs;
            return G_SOURCE_CONTINUE;
        }
        handOff->full_ = false;
        g_source_unref(handOff->source_);
        handOff->source_ = nullptr;
        return G_SOURCE_REMOVE;
    }

    // Moves the paths of queue_ into held_. Thread: main; lock_ held.
    void holdQueuedLocked() {
        for (std::string& path : queue_) {
            queued_.erase(std::string_view(path));
            held_.insert(path);
        }
        queue_.clear();
    }

    // Moves the first `count` paths of `from` to the end of `slice`.
    // Thread: main; lock_ held.
    static void takeFront(RedrawHandOff* handOff, std::deque<std::string>& from, size_t count,
                          std::vector<std::string>* slice) {
        for (size_t i = 0; i < count; ++i) {
            handOff->queued_.erase(std::string_view(from.front()));
            slice->push_back(std::move(from.front()));
            from.pop_front();
        }
    }

    // Moves the first `count` paths of held_, in name order, to the end of
    // `slice`. Thread: main; lock_ held.
    static void takeFirst(RedrawHandOff* handOff, size_t count, std::vector<std::string>* slice) {
        for (size_t i = 0; i < count; ++i) {
            slice->emplace_back();
            handOff->held_.takeFirst(&slice->back());
        }
    }

    // Adds the repeat allowance earned since the last refill, up to
    // kRepeatBurst. Thread: main; lock_ held.
    void refillLocked(gint64 now) {
        if (lastRefill_ != 0) {
            repeatTokens_ += static_cast<double>(now - lastRefill_) *
                             static_cast<double>(kRepeatRedrawsPerSecond) / 1e6;
        }
        repeatTokens_ = std::min(repeatTokens_, static_cast<double>(kRepeatBurst));
        lastRefill_ = now;
    }

    // The host's loaded object of the file at `path` (transfer full), or
    // null when it has not loaded that file.
    static GObject* lookUp(const char* path) {
        if (g_host == nullptr) return nullptr;
        GFile* location = g_file_new_for_path(path);
        if (location == nullptr) {
            ShellExtLog::logit(false, LOG_DEBUG, "g_file_new_for_path(%s) failed\n", path);
            return nullptr;
        }
        GObject* file = g_host->lookup(location);
        if (file == nullptr) {
            ShellExtLog::logit(false, LOG_DEBUG, "nautilus_file_info_lookup(%s) failed\n", path);
        }
        g_object_unref(location);
        return file;
    }

    static constexpr guint kBatchMs = 5;
    static constexpr size_t kBudgetCheckEvery = 32;
    static constexpr gint64 kAnswerWaitUs = 1000000;
    // Paths one generation of redrawn paths holds at most (two full
    // generations cost 512 KiB): a generation that fills ends early, so a
    // path counts as redrawn recently for at least the last that many
    // redraws.
    static constexpr size_t kRecentPerGeneration = 32768;

    // The paths redrawn in one generation, each a 30-bit tag of its hash
    // with how often it was redrawn (1 to 3, in the two low bits): open
    // addressing, linear probing from a place given by the tag, at least
    // twice as many slots as entries. The table starts at kFirstSlots and
    // doubles as the generation fills; emptying it frees the table, so a
    // folder's release costs its full size only while its redraws are
    // recent.
    class HashGeneration {
      public:
        // How often the path hashed `hash` was redrawn in this generation.
        unsigned count(uint64_t hash) const {
            if (entries_ == 0) return 0;
            return slots_[find(tagOf(hash))] & kCountBits;
        }
        // Counts one more redraw. False, counting nothing, when the
        // generation is full.
        bool add(uint64_t hash) {
            if (slots_.empty()) slots_.assign(kFirstSlots, 0);
            const uint32_t tag = tagOf(hash);
            size_t at = find(tag);
            if (slots_[at] != 0) {
                if ((slots_[at] & kCountBits) < kCountBits) ++slots_[at];
                return true;
            }
            if (entries_ >= kRecentPerGeneration) return false;
            if (2 * (entries_ + 1) > slots_.size()) {
                grow();
                at = find(tag);
            }
            slots_[at] = tag | 1;
            ++entries_;
            return true;
        }
        void clear() {
            std::vector<uint32_t>().swap(slots_);
            entries_ = 0;
        }

      private:
        static constexpr size_t kFirstSlots = 1024;
        static constexpr uint32_t kCountBits = 3;
        static_assert(2 * kRecentPerGeneration % kFirstSlots == 0,
                      "the table doubles up to twice a full generation's paths");
        // The tag is the hash's top 30 bits, and the place comes from the
        // tag: two paths are taken for one when their tags agree, about one
        // chance in 30,000 for a path among a full generation's.
        static uint32_t tagOf(uint64_t hash) {
            const auto tag = static_cast<uint32_t>(hash >> 32) & ~kCountBits;
            return tag != 0 ? tag : kCountBits + 1;  // 0: an empty slot
        }
        // The slot holding `tag`, or the empty slot where it would go:
        // linear probing from a place given by the tag. The table is never
        // more than half full, so an empty slot ends every probe.
        size_t find(uint32_t tag) const {
            const size_t mask = slots_.size() - 1;
            size_t at = (tag >> 2) & mask;
            while (slots_[at] != 0 && (slots_[at] & ~kCountBits) != tag) at = (at + 1) & mask;
            return at;
        }
        // Doubles the table, placing every entry again from its tag.
        void grow() {
            std::vector<uint32_t> old;
            old.swap(slots_);
            slots_.assign(2 * old.size(), 0);
            for (const uint32_t slot : old) {
                if (slot != 0) slots_[find(slot & ~kCountBits)] = slot;
            }
        }
        std::vector<uint32_t> slots_;
        size_t entries_ = 0;
    };

    // The states of the files the last slices invalidated, looked up in the
    // cache just before, for the host's calls that answer those
    // invalidations: they are spared the file's path (its name's copy, the
    // Space test) and the cache's lookup, whose index and records the
    // fetcher keeps writing from another core, and the group's lookups cost
    // less together than one by one. A state stored after the lookup queues
    // the path's redraw again, whose answer gets the newer state: an answer
    // from here is at most one redraw behind the cache. Kept by the host's
    // file object, whose reference is held until the entry is dropped, so
    // that no other file can come to have its address. Two generations of
    // at most kAnswersPerGeneration files (one slice's worth), a new one
    // begun when the current one is full or kAnswerWaitUs old; a generation
    // more than kAnswerWaitUs old is not used and is dropped at the next
    // call, addition or sweep. A file kept in the newer generation hides its
    // older entry. Main thread only; no lock.
    class AnswerStates {
      public:
        AnswerStates() = default;
        AnswerStates(const AnswerStates&) = delete;
        AnswerStates& operator=(const AnswerStates&) = delete;
        ~AnswerStates() { clear(); }

        // Keeps `file`, taking over the caller's reference, with `state`.
        void add(GObject* file, LKOverlay state, gint64 now) {
            if (!current_.entries.empty() && (current_.entries.size() >= kAnswersPerGeneration ||
                                              now - current_.start >= kAnswerWaitUs)) {
                std::swap(current_, previous_);
                current_.clear();
            }
            if (current_.entries.empty()) {
                current_.entries.reserve(kAnswersPerGeneration);
                current_.index.assign(2 * kIndexSlots, 0);
                current_.start = now;
            }
            const size_t at = current_.place(file);
            if (current_.index[at] != 0) {
                Entry& entry = current_.entries[current_.index[at] - 1];
                g_object_unref(file);  // the entry holds a reference already
                entry.state = state;
                entry.taken = false;
                return;
            }
            current_.entries.push_back(Entry{file, state, false});
            current_.index[at] = static_cast<uint16_t>(current_.entries.size());
        }
        // The kept state of `file`, once.
        bool take(GObject* file, gint64 now, LKOverlay* state) {
            if (empty()) return false;
            sweep(now);
            for (Generation* generation : {&current_, &previous_}) {
                if (generation->entries.empty()) continue;
                const uint16_t number = generation->index[generation->place(file)];
                if (number == 0) continue;
                Entry& entry = generation->entries[number - 1];
                if (entry.taken) return false;
                entry.taken = true;
                *state = entry.state;
                return true;
            }
            return false;
        }
        // Drops the generations more than kAnswerWaitUs old.
        void sweep(gint64 now) {
            for (Generation* generation : {&current_, &previous_}) {
                if (!generation->entries.empty() && now - generation->start >= kAnswerWaitUs) {
                    generation->clear();
                }
            }
        }
        bool empty() const { return current_.entries.empty() && previous_.entries.empty(); }
        // Drops every entry, releasing the references.
        void clear() {
            current_.clear();
            previous_.clear();
        }

      private:
        static constexpr size_t kAnswersPerGeneration = kRedrawsPerCallback;
        static constexpr size_t kIndexSlots = 1024;
        static_assert(kAnswersPerGeneration <= kIndexSlots && 2 * kIndexSlots <= UINT16_MAX,
                      "an index at most half full, numbered in 16 bits");
        struct Entry {
            GObject* file;  // a reference of ours
            LKOverlay state;
            bool taken;
        };
        struct Generation {
            std::vector<Entry> entries;
            // Entry number + 1, 0 for an empty place; linear probing.
            std::vector<uint16_t> index;
            gint64 start = 0;
            // The place of `file`, or the empty place where it would go.
            size_t place(const GObject* file) const {
                const size_t mask = index.size() - 1;
                const uint64_t address = reinterpret_cast<uintptr_t>(file);
                size_t at = static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> 40) & mask;
                while (index[at] != 0 && entries[index[at] - 1].file != file) at = (at + 1) & mask;
                return at;
            }
            void clear() {
                for (const Entry& entry : entries) g_object_unref(entry.file);
                std::vector<Entry>().swap(entries);
                std::vector<uint16_t>().swap(index);
                start = 0;
            }
        };
        Generation current_;
        Generation previous_;
    };

    std::mutex lock_;
    std::deque<std::string> queue_;  // guarded by lock_; first redraws, oldest first
    // Guarded by lock_: first redraws asked for while the host is inside a
    // burst (a folder loading), in a view's name order (ViewTop::viewLess):
    // a folder is shown sorted by name unless the user chose otherwise, so
    // the files at the top of the view, the ones on screen, get their
    // emblems first. They are found in it, not in queued_, and kept as folder and
    // name: a folder's files share its text, for the tens of thousands a
    // large folder's load holds.
    ShellExtUtils::OrderedPathSet held_{&ViewTop::viewLess};
    bool holding_ = false;             // guarded by lock_; the last callback held the redraws back
    gint64 resumeAt_ = 0;              // guarded by lock_; no slice before it (after a release)
    std::deque<std::string> repeats_;  // guarded by lock_; repeated redraws, oldest first
    // Guarded by lock_; views of the paths of queue_ and repeats_.
    std::unordered_set<std::string_view> queued_;
    // The paths redrawn in this generation and the one before; guarded by lock_.
    HashGeneration recent_;
    HashGeneration older_;
    gint64 generationStart_ = 0;          // guarded by lock_
    double repeatTokens_ = kRepeatBurst;  // guarded by lock_; repeats allowed now
    gint64 lastRefill_ = 0;               // guarded by lock_
    gint64 heldSince_ = 0;                // guarded by lock_; when the oldest was queued
    bool full_ = false;                   // guarded by lock_; the full line is written
    GSource* source_ = nullptr;           // guarded by lock_; the pending callback

    // The host's update_file_info calls; main thread only.
    gint64 windowStart_ = 0;
    int windowCalls_ = 0;
    int previousWindowCalls_ = 0;
    gint64 lastInfoCall_ = 0;
    gint64 lastAnyInfoCall_ = 0;
    long answersExpected_ = 0;  // calls still to come for this hand-off's invalidations
    gint64 lastSlice_ = 0;      // when the last slice was invalidated
    // Held paths a callback takes out (main thread only): about what the
    // budget let the last callbacks redraw.
    size_t heldTake_ = kRedrawsPerCallback;
    AnswerStates answers_;
    guint sweepSource_ = 0;  // main thread only; the sweep's timeout, or 0
};

RedrawHandOff redrawHandOff;

// The two services, constructed at load after the hand-off and destroyed in
// the reverse order at unload: the facade first, releasing the shared cache
// (whose workers may still ask for redraws) while the hand-off and the Space
// registry still exist.
ShellExtMenuAPI g_menuAPI;
ShellExtOverlayAPI g_overlayAPI;

void storedStates(const std::string* paths, size_t count, LKOverlay* states, bool* found) {
    g_overlayAPI.storedOverlays(paths, count, states, found);
}

// Owns one reference to a GObject until it is handed on.
class ObjectRef {
  public:
    explicit ObjectRef(GObject* object) : object_(object) {}
    ~ObjectRef() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    GObject* get() const { return object_; }
    GObject* release() {
        GObject* taken = object_;
        object_ = nullptr;
        return taken;
    }

  private:
    GObject* object_;
};

// The local path of a file-information object (g_free it), or null.
char* localPathOf(GObject* fileInfo) {
    GFile* location = g_host->location(fileInfo);
    if (location == nullptr) return nullptr;
    char* path = g_file_get_path(location);
    g_object_unref(location);
    return path;
}

// The folder of the last file asked about, and its local path: the files of
// one folder are asked about one after the other, and the host hands out one
// location object per folder, so its path is made once. A reference is held
// until another folder comes or shutdown; main thread only.
GFile* g_lastFolder = nullptr;
std::string g_lastFolderPath;
bool g_lastFolderLocal = false;
// The files likely at the top of each folder's view; main thread only.
ViewTop::Guess g_viewTop;

void forgetLastFolder() {
    g_clear_object(&g_lastFolder);
    g_lastFolderPath.clear();
    g_lastFolderLocal = false;
}

// The local path of a file-information object into `path`, or false when it
// has none. The same as its location's path, built from its folder's path
// and its name: a location of its own costs the host a new object per call.
// Thread: main.
bool shownPathOf(GObject* fileInfo, std::string* path) {
    auto ownLocation = [&] {
        char* whole = localPathOf(fileInfo);
        if (whole == nullptr) return false;
        path->assign(whole);
        g_free(whole);
        return true;
    };
    GFile* folder = g_host->parentLocation != nullptr ? g_host->parentLocation(fileInfo) : nullptr;
    if (folder == nullptr) return ownLocation();  // the root, or a host without the call
    if (folder != g_lastFolder) {
        forgetLastFolder();
        g_lastFolder = G_FILE(g_object_ref(folder));
        if (char* folderPath = g_file_get_path(folder)) {
            g_lastFolderPath = folderPath;
            g_lastFolderLocal = true;
            g_free(folderPath);
        }
    }
    g_object_unref(folder);
    // A folder without a local path may still hold files with one (a search,
    // the recent files): the file's own location says it.
    if (!g_lastFolderLocal) return ownLocation();
    char* name = g_host->name(fileInfo);
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) {
        g_free(name);
        return ownLocation();
    }
    path->assign(g_lastFolderPath);
    if (path->back() != '/') path->push_back('/');
    path->append(name);
    g_free(name);
    return true;
}

// What an action item carries to post its own choice: the item's id and the
// selection its menu was built for, shared by the items of one menu. Later
// queries replace g_menuAPI's list and selection, never these. Owned by the
// item's "activate" handler and freed with it, when the item is finalised.
// The file manager's extension library never releases the items appended to
// a menu, so the selection is held weakly: the menu client keeps the last
// kKeptMenuSelections alive, and an item cannot keep one for ever.
struct MenuChoice {
    std::string id;
    std::weak_ptr<const Json::Value> selection;
};

void freeMenuChoice(gpointer data, GClosure*) {
    delete static_cast<MenuChoice*>(data);
}

// Runs when the user chooses one of the client's items.
void menuActionCB(GObject*, gpointer user_data) {
    const auto* choice = static_cast<const MenuChoice*>(user_data);
    if (const std::shared_ptr<const Json::Value> selection = choice->selection.lock()) {
        g_menuAPI.performAction(choice->id, *selection, false);
    } else {
        ShellExtLog::logit(false, LOG_ERROR,
                           "performMenuItemAction() : the item's menu is older than the last "
                           "%zu; nothing sent.",
                           kKeptMenuSelections);
    }
}

// `base`, or `base` + "." + `index` for a host that needs unique names.
std::string itemName(const char* base, unsigned index) {
    std::string name = base;
    if (g_host->uniqueItemNames) name += "." + std::to_string(index);
    return name;
}

void refreshHook(const char* path, LKOverlay state) {
    updateFileOverlay(path, state);
}

}  // namespace

bool redrawPending() {
    return redrawHandOff.pending();
}

size_t queuedRedraws() {
    return redrawHandOff.queued();
}

void setMaxRedrawHoldForTesting(gint64 us) {
    maxHoldForTesting.store(us);
}

void resetRedrawHistoryForTesting() {
    redrawHandOff.resetHistory();
}

void updateFileOverlay(const char* path, LKOverlay) {
    if (delayOverlayUpdate.load()) {
        ShellExtLog::logit(false, LOG_DEBUG, "Early updateFileOverlay() call ignored");
        return;
    }
    if (path == nullptr) {
        ShellExtLog::logit(false, LOG_INFO, "updateFileOverlay() called with nullptr path");
        return;
    }
    redrawHandOff.post(path);
}

namespace ShellExtProvider {

void attachHost(const ShellExtHostCalls* host) {
    g_host = host;
    NativeUtils::setOverlayRefreshHook(&refreshHook);
}

void initialize(const ShellExtHostCalls* host) {
    attachHost(host);
    g_pipe = NativeUtils::getNamedPipe(nullptr, nullptr);
    g_menuAPI.init(g_pipe.c_str());
    if (g_menuTitle == nullptr) {
        g_menuTitle = strdup(ShellExtUtils::getMainMenuTitle());
        g_menuTitle[0] = static_cast<char>(toupper(static_cast<unsigned char>(g_menuTitle[0])));
    }
}

void ensureStarted() {
    if (g_started) return;
    g_started = true;
    // The views' name sort follows the locale's collation: letters without
    // case in most locales, by their bytes in the C locale.
    ViewTop::setCaseBlind(g_utf8_collate("a", "B") < 0);
    NativeUtils::initExtension();
    g_overlayAPI.init(g_pipe.c_str());
}

bool started() {
    return g_started;
}

void shutdown() {
    if (!g_started) return;
    g_started = false;
    // Stopping the observer empties the cache, which queues a redraw per
    // cached path: they are dropped with the pending callback afterwards.
    g_overlayAPI.release();
    redrawHandOff.cancel();
    forgetLastFolder();
    g_viewTop.clear();
    NativeUtils::finishExtension();
}

const char* menuTitle() {
    return g_menuTitle;
}

void updateFileInfo(GObject* fileInfo) {
    ensureStarted();
    bool answer = false;
    const gint64 now = redrawHandOff.noteInfoCall(&answer);
    // A call that answers a redraw of ours takes the state looked up for the
    // file just before its invalidation: the file's path is not needed, and
    // the file was remembered as shown when it was first asked about.
    LKOverlay kept = LK_OVERLAY_NONE;
    if (redrawHandOff.answerState(fileInfo, now, &kept)) {
        if (const char* name = NativeUtils::overlayIconName(kept))
            g_host->addEmblem(fileInfo, name);
        delayOverlayUpdate.store(false);
        return;
    }
    // One buffer, reused: the main thread's only caller.
    static std::string path;
    if (shownPathOf(fileInfo, &path)) {
        // A file outside every Space is remembered as shown, then tested
        // again: a Space registered in between either finds it remembered
        // (and redraws it) or is found here. A file inside one whose state is
        // not known is remembered by the fetcher the overlay query hands it
        // to, before its fetch is queued.
        bool inSpace = ShellExtUtils::isInSpace(path.c_str());
        if (!inSpace) {
            ShownPaths::remember(path.c_str());
            inSpace = ShellExtUtils::isInSpace(path.c_str());
        }
        if (inSpace) {
            // The files at the top of their folder's view are fetched first,
            // so that a large folder appears with their emblems.
            const auto [folder, name] = ShellExtUtils::splitPath(path);
            const bool onTop = g_viewTop.onTop(folder, name, now);
            bool known = false;
            const LKOverlay state = g_overlayAPI.getFileOverlay(path, onTop, &known);
            // A file answered from its state is remembered too (so that a
            // flood does not push its state out of the cache), except in a
            // call that answers a redraw of ours: that file was remembered
            // when it was first asked about, and at a large folder's release
            // each such call would replace the oldest remembered path.
            if (known && !answer) ShownPaths::remember(path.c_str());
            // A state without emblem gets no emblem call: an empty name
            // only makes the file manager warn.
            if (const char* name = NativeUtils::overlayIconName(state)) {
                g_host->addEmblem(fileInfo, name);
            }
        }
    }
    delayOverlayUpdate.store(false);
}

GList* fileItems(GList* files) {
    ensureStarted();
    std::vector<std::string> paths;
    for (GList* node = files; node != nullptr; node = node->next) {
        if (char* path = localPathOf(G_OBJECT(node->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    if (paths.empty()) return nullptr;
    if (!g_menuAPI.setMenuItems(paths, true, false) || g_menuAPI.menuItemCount() == 0) {
        return nullptr;
    }

    // setSubmenu and appendItem take their own references; every reference
    // made here is released once handed on, except the root item's, which
    // goes to the caller with the returned list.
    const char* title = g_menuTitle != nullptr ? g_menuTitle : "Larkspire";
    ObjectRef root(g_host->newMenuItem("LKExtension::root", title, ""));
    ObjectRef rootMenu(g_host->newMenu());
    g_host->setSubmenu(root.get(), rootMenu.get());

    const std::weak_ptr<const Json::Value> selection = g_menuAPI.selectionHandle();
    GObject* groupMenu = nullptr;  // owned by its submenu item
    const char* groupTitle = nullptr;
    unsigned submenus = 0;
    for (unsigned i = 0; i < g_menuAPI.menuItemCount(); ++i) {
        const char* label = g_menuAPI.getMenuItemTitle(i);
        const char* submenu = g_menuAPI.getMenuItemSubmenu(i);
        ObjectRef action(
            g_host->newMenuItem(itemName("LKExtension::menuAction", i).c_str(), label, ""));
        g_signal_connect_data(action.get(), "activate", G_CALLBACK(menuActionCB),
                              new MenuChoice{g_menuAPI.getMenuItemId(i), selection},
                              &freeMenuChoice, GConnectFlags(0));
        if (submenu == nullptr) {
            g_host->appendItem(rootMenu.get(), action.get());
            continue;
        }
        if (groupTitle != nullptr && strcmp(groupTitle, submenu) != 0) groupTitle = nullptr;
        if (groupTitle == nullptr) {
            ObjectRef menu(g_host->newMenu());
            ObjectRef item(g_host->newMenuItem(itemName("LKExtension::submenu", submenus++).c_str(),
                                               submenu, ""));
            g_host->setSubmenu(item.get(), menu.get());
            g_host->appendItem(rootMenu.get(), item.get());
            groupMenu = menu.get();  // the submenu item keeps it alive
            groupTitle = submenu;
        }
        g_host->appendItem(groupMenu, action.get());
    }
    return g_list_append(nullptr, root.release());
}

}  // namespace ShellExtProvider
