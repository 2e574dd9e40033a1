#include "OrderedPathSet.h"

#include <algorithm>

#include "PathIndex.h"
#include "SplitPath.h"

namespace ShellExtUtils {

uint32_t OrderedPathSet::find(std::string_view path, uint32_t hash) const {
    return index_.find(hash,
                       [&](uint32_t e) { return samePath(folders_, entries_[e].path, path); });
}

bool OrderedPathSet::contains(std::string_view path) const {
    return find(path, PathIndex::hashOf(path)) != PathIndex::kNone;
}

uint32_t* OrderedPathSet::tagOf(std::string_view path) {
    const uint32_t held = find(path, PathIndex::hashOf(path));
    return held != PathIndex::kNone ? &entries_[held].tag : nullptr;
}

bool OrderedPathSet::insert(std::string_view path, uint32_t tag) {
    const uint32_t hash = PathIndex::hashOf(path);
    const uint32_t held = find(path, hash);
    if (held != PathIndex::kNone) {
        entries_[held].tag = tag;
        return false;
    }
    const uint32_t e = entries_.allocate();
    assignPath(folders_, &entries_[e].path, path);
    entries_[e].hash = hash;
    entries_[e].tag = tag;
    index_.insert(hash, e, [this](uint32_t n) { return entries_[n].hash; });
    heap_.push_back(e);
    std::push_heap(heap_.begin(), heap_.end(),
                   [this](uint32_t a, uint32_t b) { return later(a, b); });
    return true;
}

bool OrderedPathSet::takeFirst(std::string* out, uint32_t* tag) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(),
                  [this](uint32_t a, uint32_t b) { return later(a, b); });
    const uint32_t e = heap_.back();
    heap_.pop_back();
    Entry& entry = entries_[e];
    composePath(folders_, entry.path, out);
    if (tag != nullptr) *tag = entry.tag;
    index_.erase(entry.hash, e, [this](uint32_t n) { return entries_[n].hash; });
    releasePath(folders_, &entry.path);
    entries_.release(e);
    // Emptied after a large folder's load: give its storage back, keeping
    // one page so that one path at a time allocates nothing.
    if (heap_.empty() && entries_.pageCount() > 1) clear();
    return true;
}

void OrderedPathSet::clear() {
    entries_.clear();
    folders_.clear();
    index_.clear();
    std::vector<uint32_t>().swap(heap_);
}

}  // namespace ShellExtUtils
