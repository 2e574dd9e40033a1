// Record storage by number, in pages that never move, for the tables that
// hold many paths. Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ShellExtUtils {

// Storage of fixed-size records by number, in pages that never move (a
// table's growth copies nothing and needs no second copy of the records at
// its peak); numbers of released records are reused first. Not thread-safe:
// its owner's lock guards it.
template <typename T>
class SlotPages {
  public:
    static constexpr uint32_t kPageSlots = 1024;

    // A record number, fresh (value-initialised) or released before.
    uint32_t allocate() {
        if (!free_.empty()) {
            const uint32_t slot = free_.back();
            free_.pop_back();
            return slot;
        }
        if (used_ % kPageSlots == 0) pages_.emplace_back(new T[kPageSlots]());
        return used_++;
    }
    // Resets the record and makes its number available again.
    void release(uint32_t slot) {
        (*this)[slot] = T();
        free_.push_back(slot);
    }
    T& operator[](uint32_t slot) { return pages_[slot / kPageSlots][slot % kPageSlots]; }
    const T& operator[](uint32_t slot) const {
        return pages_[slot / kPageSlots][slot % kPageSlots];
    }
    size_t pageCount() const { return pages_.size(); }
    // Releases every page.
    void clear() {
        pages_.clear();
        free_.clear();
        free_.shrink_to_fit();
        used_ = 0;
    }

  private:
    std::vector<std::unique_ptr<T[]>> pages_;
    std::vector<uint32_t> free_;
    uint32_t used_ = 0;
};

}  // namespace ShellExtUtils
