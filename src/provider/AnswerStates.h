// The states told with the redraws of the file objects the redraw hand-off
// invalidated, kept for the file manager's calls that answer those
// invalidations. Main thread only; no lock. It holds a reference to each
// file object it keeps.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ShellExtUtils.h"

// The states of the files the last slices invalidated, as the cache told
// them with their redraws, for the host's calls that answer those
// invalidations: they are spared the file's path (its name's copy, the
// Space test) and the cache's lookup, whose index and records the fetcher
// keeps writing from another core. A state stored after the slice took the
// path queues its redraw again, whose answer gets the newer state: an answer
// from here is at most one redraw behind the cache. Kept by the host's
// file object, whose reference is held until the entry is dropped, so
// that no other file can come to have its address. Two generations of
// at most kAnswersPerGeneration files (one slice's worth), a new one
// begun when the current one is full or kKeepUs old; a generation
// more than kKeepUs old is not used and is dropped at the next
// call, addition or sweep. A file kept in the newer generation hides its
// older entry. Main thread only; no lock.
class AnswerStates {
  public:
    // How long a kept state may answer after its file was invalidated.
    static constexpr gint64 kKeepUs = 1000000;

    AnswerStates() = default;
    AnswerStates(const AnswerStates&) = delete;
    AnswerStates& operator=(const AnswerStates&) = delete;
    ~AnswerStates() { clear(); }

    // Keeps `file`, taking over the caller's reference, with `state`, at
    // `now` (monotonic microseconds).
    void add(GObject* file, LKOverlay state, gint64 now);
    // The kept state of `file`, once: false when none is kept, it was taken
    // already, or it is more than kKeepUs old.
    bool take(GObject* file, gint64 now, LKOverlay* state);
    // Drops the generations more than kKeepUs old.
    void sweep(gint64 now);
    bool empty() const { return current_.entries.empty() && previous_.entries.empty(); }
    // Drops every entry, releasing the references.
    void clear();

  private:
    static constexpr size_t kAnswersPerGeneration = 1000;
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
        size_t place(const GObject* file) const;
        // Drops the entries, releasing their references.
        void clear();
    };
    Generation current_;
    Generation previous_;
};
