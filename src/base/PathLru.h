// Paths in the order of their last use, each with a value: the storage of
// the overlay cache (a state and a time per path) and of the remembered shown
// paths. Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PathIndex.h"
#include "SlotPages.h"
#include "SplitPath.h"

namespace ShellExtUtils {

// Each entry is one record (the path as its folder's number and its name,
// the whole path's hash, the two links of the use order, most recent first,
// and the Value) in pages that do not move, found through a PathIndex of
// record numbers by the whole path's hash; each folder's text is kept once
// (FolderTable). A lookup reads the index, then the one record and its
// folder's text. Entries are named by their record number (Handle), valid
// until erased. Nothing is dropped by itself: the owner decides what goes
// (oldest() and erase()). Value must be default-constructible; an empty one
// costs nothing.
template <typename Value>
class PathLru {
  public:
    using Handle = uint32_t;
    static constexpr Handle kNone = PathIndex::kNone;

    PathLru() = default;
    PathLru(const PathLru&) = delete;
    PathLru& operator=(const PathLru&) = delete;

    // The entry of `path`, or kNone; its place in the order does not change.
    Handle find(std::string_view path) const { return find(path, PathIndex::hashOf(path)); }
    // The same for a path whose PathIndex::hashOf is `hash`.
    Handle find(std::string_view path, uint32_t hash) const {
        return index_.find(hash,
                           [&](Handle e) { return samePath(folders_, records_[e].path, path); });
    }
    // Starts loading the index place of a path of that hash.
    void prefetch(uint32_t hash) const { index_.prefetch(hash); }
    // The entry of `path`, created as the most recent with a Value() when
    // absent; `*inserted` says which. A found entry keeps its place.
    Handle emplace(std::string_view path, bool* inserted) {
        const uint32_t hash = PathIndex::hashOf(path);
        Handle e = find(path, hash);
        *inserted = e == kNone;
        if (e != kNone) return e;
        e = records_.allocate();
        Record& record = records_[e];
        assignPath(folders_, &record.path, path);
        record.hash = hash;
        index_.insert(hash, e, [this](Handle n) { return records_[n].hash; });
        linkNewest(e);
        return e;
    }
    // Makes the entry the most recently used.
    void touch(Handle entry) {
        if (entry == newest_) return;
        unlink(entry);
        linkNewest(entry);
    }
    void erase(Handle entry) {
        unlink(entry);
        index_.erase(records_[entry].hash, entry, [this](Handle n) { return records_[n].hash; });
        releasePath(folders_, &records_[entry].path);
        records_.release(entry);
    }
    // The least recently used entry, or kNone when empty.
    Handle oldest() const { return oldest_; }
    size_t size() const { return index_.size(); }
    // Erases every entry and frees the storage.
    void clear() {
        index_.clear();
        records_.clear();
        folders_.clear();
        newest_ = oldest_ = kNone;
    }

    Value& value(Handle entry) { return records_[entry]; }
    const Value& value(Handle entry) const { return records_[entry]; }
    // The entry's whole path, composed into *out.
    void pathOf(Handle entry, std::string* out) const {
        composePath(folders_, records_[entry].path, out);
    }
    // The order of two entries' whole paths as texts (<0, 0, >0).
    int comparePaths(Handle a, Handle b) const {
        return ShellExtUtils::comparePaths(folders_, records_[a].path, records_[b].path);
    }
    // Calls f(Handle) for every entry, from the least to the most recently
    // used; f must not add or erase entries.
    template <typename F>
    void forEach(F f) const {
        for (Handle e = oldest_; e != kNone; e = records_[e].newer) f(e);
    }

  private:
    // The Value as a base: an empty one takes no room.
    struct Record : Value {
        SplitPath path;
        uint32_t hash = 0;
        Handle newer = kNone;
        Handle older = kNone;
    };
    void unlink(Handle entry) {
        Record& r = records_[entry];
        if (r.newer != kNone)
            records_[r.newer].older = r.older;
        else
            newest_ = r.older;
        if (r.older != kNone)
            records_[r.older].newer = r.newer;
        else
            oldest_ = r.newer;
        r.newer = r.older = kNone;
    }
    void linkNewest(Handle entry) {
        Record& r = records_[entry];
        r.newer = kNone;
        r.older = newest_;
        if (newest_ != kNone) records_[newest_].newer = entry;
        newest_ = entry;
        if (oldest_ == kNone) oldest_ = entry;
    }

    SlotPages<Record> records_;
    FolderTable folders_;
    PathIndex index_;
    Handle newest_ = kNone;
    Handle oldest_ = kNone;
};

}  // namespace ShellExtUtils
