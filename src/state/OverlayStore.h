// The overlay cache's storage: path -> state and time of last use, in the
// order of last use. Not thread-safe: SpaceTables's overlayCacheLock guards
// it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "PathLru.h"

// The entries of a ShellExtUtils::PathLru: about 51 bytes an entry for a
// name that fits in place. A lookup reads the index, then the one record and
// its folder's text. Entries are named by their record number (Handle), valid
// until erased.
class OverlayStore {
  public:
    using Handle = uint32_t;
    static constexpr Handle kNone = ShellExtUtils::PathIndex::kNone;

    OverlayStore() = default;
    OverlayStore(const OverlayStore&) = delete;
    OverlayStore& operator=(const OverlayStore&) = delete;

    // The entry of `path`, or kNone; its place in the order does not change.
    Handle find(std::string_view path) const { return entries_.find(path); }
    // The same for a path whose PathIndex::hashOf is `hash`.
    Handle find(std::string_view path, uint32_t hash) const { return entries_.find(path, hash); }
    // Starts loading the index place of a path of that hash.
    void prefetch(uint32_t hash) const { entries_.prefetch(hash); }
    // The entry of `path`, created (most recent, state 0, its time the
    // store's first) when absent; `*inserted` says which.
    Handle emplace(std::string_view path, bool* inserted) {
        return entries_.emplace(path, inserted);
    }
    // Makes the entry the most recently used.
    void touch(Handle entry) { entries_.touch(entry); }
    void erase(Handle entry) { entries_.erase(entry); }
    // The least recently used entry, or kNone when empty.
    Handle oldest() const { return entries_.oldest(); }
    size_t size() const { return entries_.size(); }
    // Erases every entry and frees the storage.
    void clear() { entries_.clear(); }

    // The entry's whole path, composed into *out.
    void pathOf(Handle entry, std::string* out) const { entries_.pathOf(entry, out); }
    // The order of two entries' whole paths as texts (<0, 0, >0).
    int comparePaths(Handle a, Handle b) const { return entries_.comparePaths(a, b); }
    unsigned state(Handle entry) const { return entries_.value(entry).state; }
    // The entry's time of last use, in seconds (NativeUtils::wallClock()).
    // A record keeps it in 32 bits from the first time the store was given:
    // a time more than 68 years from that one reads back as its nearest.
    long lastUse(Handle entry) const { return firstTime_ + entries_.value(entry).lastUse; }
    void set(Handle entry, unsigned state, long lastUse) {
        entries_.value(entry).state = state;
        entries_.value(entry).lastUse = sinceFirst(lastUse);
    }
    void setLastUse(Handle entry, long lastUse) {
        entries_.value(entry).lastUse = sinceFirst(lastUse);
    }

    // Calls f(Handle) for every entry, from the least to the most recently
    // used; f must not add or erase entries.
    template <typename F>
    void forEach(F f) const {
        entries_.forEach(f);
    }

  private:
    struct StateAndUse {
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

    ShellExtUtils::PathLru<StateAndUse> entries_;
    long firstTime_ = 0;  // the first time given; kept through clear()
    bool timed_ = false;
};
