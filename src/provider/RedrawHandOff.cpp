#include "RedrawHandOff.h"

#include <algorithm>

#include "ShellExtLog.h"

struct RedrawHandOff::Slice {
    std::vector<std::string> paths;
    std::vector<Told> told;  // what was told with each path
    size_t fromQueue = 0;
    size_t fromHeld = 0;
    size_t firsts = 0;
    bool released = false;  // the first slice after a hold
};

void RedrawHandOff::post(const char* path, Told told) {
    size_t full = 0;  // the queue's size, when this request found it full first
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (Told* waiting = waitingLocked(path)) {
            *waiting = merged(*waiting, told);
            return;
        }
        const size_t count = queue_.size() + held_.size() + repeats_.size();
        if (count >= kMaxPendingRedraws) {
            if (full_) return;
            full_ = true;
            full = count;
        } else {
            const gint64 now = g_get_monotonic_time();
            enqueueLocked(path, told, recent_.recent(path, now), now);
            return;
        }
    }
    ShellExtLog::logit(false, LOG_ERROR,
                       "Redraw queue full (%zu paths): further redraws dropped until it "
                       "drains",
                       full);
}

gint64 RedrawHandOff::noteInfoCall(bool* answer) {
    *answer = false;
    const gint64 now = g_get_monotonic_time();
    // An invalidated file the host did not ask for again (not shown, its
    // update in progress, or invalidated twice before it asked) must not
    // hide a later load's calls: what is still expected is forgotten after
    // kAnswerWaitUs without calls and without invalidations.
    if (now - std::max(lastAnyInfoCall_, lastSlice_) >= kAnswerWaitUs) answersExpected_ = 0;
    lastAnyInfoCall_ = now;
    if (answersExpected_ > 0) {
        --answersExpected_;
        *answer = true;
        return now;
    }
    if (now - windowStart_ >= timing_.burstWindowUs) {
        previousWindowCalls_ = now - windowStart_ < 2 * timing_.burstWindowUs ? windowCalls_ : 0;
        windowStart_ = now;
        windowCalls_ = 0;
    }
    ++windowCalls_;
    lastInfoCall_ = now;
    return now;
}

bool RedrawHandOff::pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return source_ != nullptr;
}

void RedrawHandOff::answered(std::string_view path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty() && held_.empty() && repeats_.empty()) return;
    Told* waiting = waitingLocked(path);
    if (waiting != nullptr && *waiting != kLookUp) *waiting &= ~kBlank;
}

size_t RedrawHandOff::queued() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size() + held_.size() + repeats_.size();
}

void RedrawHandOff::cancel() {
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
    callbackEnd_ = 0;
}

void RedrawHandOff::setTiming(const Timing& timing) {
    std::lock_guard<std::mutex> guard(lock_);
    timing_ = timing;
}

void RedrawHandOff::resetHistory() {
    std::lock_guard<std::mutex> guard(lock_);
    windowStart_ = lastInfoCall_ = lastAnyInfoCall_ = lastSlice_ = 0;
    windowCalls_ = previousWindowCalls_ = 0;
    answersExpected_ = 0;
    recent_.clear();
    repeatTokens_ = kRepeatBurst;
    lastRefill_ = 0;
    repeatsResumeAt_ = repeatsPausedAt_ = 0;
    resumeAt_ = 0;
    heldTake_ = kRedrawsPerCallback;
}

RedrawHandOff::Told* RedrawHandOff::waitingLocked(std::string_view path) {
    const auto it = queued_.find(path);
    if (it != queued_.end()) return it->second;
    return held_.tagOf(path);
}

// A first redraw joins the name order (held_) while the host loads a folder,
// in the pause after it, and once a callback's worth waits in arrival order:
// the fetched states of a large folder keep coming while the host builds its
// view, and in held_ a path costs about 40 bytes, in queue_ over 100.
void RedrawHandOff::enqueueLocked(const char* path, Told told, bool repeat, gint64 now) {
    if (queue_.empty() && held_.empty() && repeats_.empty()) heldSince_ = now;
    if (!repeat && (holding_ || now < resumeAt_ || queue_.size() >= kRedrawsPerCallback)) {
        held_.insert(path, told);
    } else {
        std::deque<Entry>& into = repeat ? repeats_ : queue_;
        into.push_back(Entry{path, told});
        queued_.emplace(std::string_view(into.back().path), &into.back().told);
    }
    if (source_ != nullptr) return;
    source_ = g_timeout_source_new(timing_.batchMs);
    g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source_, &RedrawHandOff::flush, this, nullptr);
    g_source_attach(source_, nullptr);
}

// Whether the host has been calling update_file_info at least kBurstCalls
// times in the current and the previous window, the last call less than
// kBurstQuietUs ago.
bool RedrawHandOff::inBurst(gint64 now) const {
    return now - lastInfoCall_ < timing_.burstQuietUs &&
           windowCalls_ + previousWindowCalls_ >= kBurstCalls;
}

// One slice: the first redraws oldest first, then those that waited for a
// burst in name order, then as many repeats as the allowance has.
gboolean RedrawHandOff::flush(gpointer self) {
    auto* handOff = static_cast<RedrawHandOff*>(self);
    const gint64 now = g_get_monotonic_time();
    const gint64 late = handOff->callbackEnd_ != 0
                            ? now - handOff->callbackEnd_ - gint64{handOff->timing_.batchMs} * 1000
                            : 0;
    Slice slice;
    bool again = true;
    const bool taken = handOff->takeSlice(now, &slice);
    // After the slice is taken: the callback that ends a pause delivers its
    // repeats before lateness begins the next.
    handOff->noteLate(now, late);
    if (taken) {
        std::vector<uint64_t> redrawn;  // hashes of the paths the host showed
        size_t repeatsDone = 0;
        const size_t done = handOff->deliverSlice(slice, now, &redrawn, &repeatsDone);
        again = handOff->finishSlice(&slice, done, redrawn, repeatsDone);
    }
    handOff->callbackEnd_ = again ? g_get_monotonic_time() : 0;
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void RedrawHandOff::noteLate(gint64 now, gint64 late) {
    if (late < kLateCountsUs) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A later lateness makes a pause longer, up to kMaxRepeatPauseUs from its
    // start: a host that is never idle gets a slice of repeats after each.
    if (now >= repeatsResumeAt_) repeatsPausedAt_ = now;
    repeatsResumeAt_ = std::min(std::max(repeatsResumeAt_, now + kRepeatCostFactor * late),
                                repeatsPausedAt_ + kMaxRepeatPauseUs);
}

bool RedrawHandOff::takeSlice(gint64 now, Slice* slice) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool waiting = !queue_.empty() || !held_.empty() || !repeats_.empty();
    if (inBurst(now) && now - heldSince_ < timing_.maxHoldUs && waiting) {
        // The first redraws already waiting join the name order: at the
        // release the files at the top of the view go first.
        if (!holding_) holdQueuedLocked();
        holding_ = true;
        return false;  // held: look again batchMs later
    }
    // The pause after a released hold's first slice.
    if (now < resumeAt_) return false;
    slice->released = holding_;
    holding_ = false;
    refillLocked(now);
    slice->fromQueue = std::min(queue_.size(), kRedrawsPerCallback);
    // As many held paths as the last callbacks got through, not a whole
    // callback's worth that would go back into held_, each taking and putting
    // back costing its comparisons; the first slice after a hold takes a
    // whole worth, the files on screen.
    const size_t heldWorth = slice->released ? kRedrawsPerCallback : heldTake_;
    slice->fromHeld = std::min({held_.size(), kRedrawsPerCallback - slice->fromQueue, heldWorth});
    slice->firsts = slice->fromQueue + slice->fromHeld;
    // Repeats only once no first redraw waits behind this slice, and not
    // while the host is busy.
    const size_t repeats = held_.size() > slice->fromHeld || now < repeatsResumeAt_
                               ? 0
                               : std::min({repeats_.size(), kRedrawsPerCallback - slice->firsts,
                                           static_cast<size_t>(repeatTokens_)});
    slice->paths.reserve(slice->firsts + repeats);
    slice->told.reserve(slice->firsts + repeats);
    takeFront(queue_, slice->fromQueue, slice);
    takeFirst(slice->fromHeld, slice);
    takeFront(repeats_, repeats, slice);
    return true;
}

size_t RedrawHandOff::deliverSlice(const Slice& slice, gint64 now, std::vector<uint64_t>* redrawn,
                                   size_t* repeatsDone) {
    const std::vector<std::string>& paths = slice.paths;
    redrawn->reserve(paths.size());
    const gint64 deadline = now + timing_.callbackBudgetUs;
    size_t done = 0;
    for (; done < paths.size(); ++done) {
        if (done > 0 && done % kBudgetCheckEvery == 0 && g_get_monotonic_time() > deadline) break;
        if (target_ == nullptr || !target_->deliver(paths[done], slice.told[done], now)) continue;
        redrawn->push_back(RecentRedraws::hashOf(paths[done]));
        if (done >= slice.firsts) ++*repeatsDone;
    }
    return done;
}

bool RedrawHandOff::finishSlice(Slice* slice, size_t done, const std::vector<uint64_t>& redrawn,
                                size_t repeatsDone) {
    lastSlice_ = g_get_monotonic_time();
    if (slice->fromHeld > 0) {
        // The budget ran out inside the held paths: next time take what
        // fitted and one group more. Otherwise twice as many, up to a whole
        // worth.
        const size_t heldDone =
            done > slice->fromQueue ? std::min(done - slice->fromQueue, slice->fromHeld) : 0;
        heldTake_ = heldDone < slice->fromHeld ? heldDone + kBudgetCheckEvery
                                               : std::min(2 * heldTake_, kRedrawsPerCallback);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Only a file the host showed spends the allowance and counts as
    // redrawn: a path it does not show costs one lookup.
    repeatTokens_ -= static_cast<double>(repeatsDone);
    for (uint64_t hash : redrawn) recent_.noteRedrawn(hash, lastSlice_);
    // What the budget left goes back to the front of its queue, unless
    // queued again meanwhile.
    std::vector<std::string>& paths = slice->paths;
    for (size_t i = paths.size(); i > done; --i) {
        std::string& path = paths[i - 1];
        const Told told = slice->told[i - 1];
        if (queuedLocked(path)) continue;  // queued again, with what was told since
        if (i - 1 >= slice->fromQueue && i - 1 < slice->firsts) {
            held_.insert(path, told);
            continue;
        }
        std::deque<Entry>& back = i - 1 < slice->firsts ? queue_ : repeats_;
        back.push_front(Entry{std::move(path), told});
        queued_.emplace(std::string_view(back.front().path), &back.front().told);
    }
    if (!queue_.empty() || !held_.empty() || !repeats_.empty()) {
        heldSince_ = g_get_monotonic_time();
        if (slice->released) resumeAt_ = heldSince_ + timing_.afterReleaseUs;
        return true;
    }
    // The host re-handles these repeats after this callback: one more
    // callback tells how long that took, for the repeats that come next.
    if (repeatsDone > 0) return true;
    full_ = false;
    g_source_unref(source_);
    source_ = nullptr;
    return false;
}

void RedrawHandOff::holdQueuedLocked() {
    for (Entry& entry : queue_) {
        queued_.erase(std::string_view(entry.path));
        held_.insert(entry.path, entry.told);
    }
    queue_.clear();
}

void RedrawHandOff::takeFront(std::deque<Entry>& from, size_t count, Slice* out) {
    for (size_t i = 0; i < count; ++i) {
        queued_.erase(std::string_view(from.front().path));
        out->paths.push_back(std::move(from.front().path));
        out->told.push_back(from.front().told);
        from.pop_front();
    }
}

void RedrawHandOff::takeFirst(size_t count, Slice* out) {
    for (size_t i = 0; i < count; ++i) {
        out->paths.emplace_back();
        out->told.push_back(kLookUp);
        held_.takeFirst(&out->paths.back(), &out->told.back());
    }
}

// Adds the repeat allowance earned since the last refill, up to kRepeatBurst.
void RedrawHandOff::refillLocked(gint64 now) {
    if (lastRefill_ != 0) {
        repeatTokens_ += static_cast<double>(now - lastRefill_) *
                         static_cast<double>(kRepeatRedrawsPerSecond) / 1e6;
    }
    repeatTokens_ = std::min(repeatTokens_, static_cast<double>(kRepeatBurst));
    lastRefill_ = now;
}
