// A set of paths handed out in an order (bytes, or a folder's names in a
// view's order), kept as folder and name. Not thread-safe: its owner's lock
// guards it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PathIndex.h"
#include "SlotPages.h"
#include "SplitPath.h"

namespace ShellExtUtils {

// An order of two names of one folder: true when `a` comes before `b`. It
// must be a strict weak order that tells any two different names apart.
using NameOrder = bool (*)(std::string_view a, std::string_view b);

// A set of paths handed out first to last, each with a 32-bit tag of its
// owner's, kept as folder and name: a
// PathIndex of the whole path's hash for membership in average constant
// time, a binary heap of record numbers for the order (an insertion or a
// take costs O(log n) comparisons of paths, mostly of names alone). About 44
// bytes a path of a shared folder with a name that fits in place, where a
// std::set of std::string takes about 160. Not thread-safe: its owner's lock
// guards it.
class OrderedPathSet {
  public:
    // Without `nameOrder`, the paths come in the byte order of their whole
    // texts (so a folder's files in byte order of their names). With it,
    // folder by folder in the byte order of the folders' texts, and each
    // folder's files in that order of their names.
    explicit OrderedPathSet(NameOrder nameOrder = nullptr) : nameOrder_(nameOrder) {}
    OrderedPathSet(const OrderedPathSet&) = delete;
    OrderedPathSet& operator=(const OrderedPathSet&) = delete;

    // Adds `path` with `tag`; false when it is held already, whose tag then
    // becomes `tag`.
    bool insert(std::string_view path, uint32_t tag = 0);
    bool contains(std::string_view path) const;
    // The tag of `path`, for the caller to read or change, or null when it is
    // not held. Valid until the next insertion, take or clear.
    uint32_t* tagOf(std::string_view path);
    // Moves the first path into *out and its tag into *tag (may be null);
    // false, both untouched, when empty.
    bool takeFirst(std::string* out, uint32_t* tag = nullptr);
    size_t size() const { return index_.size(); }
    bool empty() const { return index_.size() == 0; }
    // Drops every path and frees the storage.
    void clear();

  private:
    uint32_t find(std::string_view path, uint32_t hash) const;
    // The heap's order: true when record a's path comes after b's.
    bool later(uint32_t a, uint32_t b) const {
        const SplitPath& x = entries_[a].path;
        const SplitPath& y = entries_[b].path;
        if (nameOrder_ == nullptr) return comparePaths(folders_, x, y) > 0;
        if (x.folder != y.folder) return folders_.text(x.folder) > folders_.text(y.folder);
        return nameOrder_(y.name.view(), x.name.view());
    }

    struct Entry {
        SplitPath path;
        uint32_t hash = 0;
        uint32_t tag = 0;
    };
    SlotPages<Entry> entries_;
    FolderTable folders_;
    PathIndex index_;
    std::vector<uint32_t> heap_;  // record numbers, the first path on top
    NameOrder nameOrder_;
};

}  // namespace ShellExtUtils
