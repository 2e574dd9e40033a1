// The hash index of the tables that hold many paths: a path's hash to the
// number of the record that holds it, 4 bytes an entry. Not thread-safe: its
// owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace ShellExtUtils {

// An open-addressing hash index (linear probing) from a path to the number
// of the record that holds it; the records, their texts and their hashes live
// with the index's owner. 4 bytes an entry, the table between 30 and 70 %
// full; record numbers are below kSlotLimit. Beside the number an entry keeps
// its distance from its home place (up to 15; 15 means "15 or more") and the
// top 4 bits of the path's hash: a probe reads a record only for an entry of
// the same home and those bits, so a miss nearly always touches the index
// alone, and an erasure moves entries back without reading their records.
// Growing, and moving an entry 15 or more places from home, need the whole
// hash: the owner passes `hashOf(number)`, the hash it keeps with the record.
// Not thread-safe: its owner's lock guards it.
class PathIndex {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kSlotLimit = (1u << 24) - 1;

    static uint32_t hashOf(std::string_view path) {
        const size_t h = std::hash<std::string_view>{}(path);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    // The number stored for a path of this hash for which same(number) holds,
    // or kNone.
    template <typename Same>
    uint32_t find(uint32_t hash, Same same) const {
        if (count_ == 0) return kNone;
        const uint32_t tag = hash & kTagMask;
        uint32_t distance = 0;
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const uint32_t entry = table_[at];
            if (entry == 0) return kNone;
            if ((entry & kTagMask) == tag && distanceOf(entry) == std::min(distance, kFar)) {
                const uint32_t slot = (entry & kSlotMask) - 1;
                if (same(slot)) return slot;
            }
            ++distance;
        }
    }
    // Adds `slot` (< kSlotLimit) under `hash`; the caller has made sure that
    // its path is not indexed yet. Grows the table when needed.
    template <typename HashOf>
    void insert(uint32_t hash, uint32_t slot, HashOf hashOf) {
        if ((count_ + 1) * 100 > table_.size() * kMaxLoadPercent) grow(hashOf);
        place(hash, (hash & kTagMask) | (slot + 1));
        ++count_;
    }
    // Takes out the entry of `slot` under `hash`; nothing when absent.
    template <typename HashOf>
    void erase(uint32_t hash, uint32_t slot, HashOf hashOf) {
        if (count_ == 0) return;
        size_t hole = hash & mask_;
        while ((table_[hole] & kSlotMask) != slot + 1) {
            if (table_[hole] == 0) return;
            hole = (hole + 1) & mask_;
        }
        // Backward shift: move up every later entry of the run that may fill
        // the hole (its home does not lie cyclically in (hole, next]).
        size_t next = hole;
        for (;;) {
            next = (next + 1) & mask_;
            const uint32_t entry = table_[next];
            if (entry == 0) break;
            size_t distance = distanceOf(entry);
            if (distance == kFar)
                distance = (next - (hashOf((entry & kSlotMask) - 1) & mask_)) & mask_;
            const size_t home = (next - distance) & mask_;
            const bool homeBetween =
                hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!homeBetween) {
                table_[hole] = withDistance(entry, distance - ((next - hole) & mask_));
                hole = next;
            }
        }
        table_[hole] = 0;
        --count_;
    }
    // Starts loading the place where a path of this hash is looked for
    // first, for a lookup soon after.
    void prefetch(uint32_t hash) const {
        if (count_ != 0) __builtin_prefetch(&table_[hash & mask_]);
    }
    // Frees the table.
    void clear();
    size_t size() const { return count_; }

  private:
    // The index's first size, and its fullness: it doubles before an
    // insertion would fill it beyond kMaxLoadPercent.
    static constexpr size_t kFirstSize = 64;
    static constexpr size_t kMaxLoadPercent = 70;
    // An entry: the hash's top 4 bits, the distance (4 bits), the number + 1
    // (24 bits); 0 is empty.
    static constexpr uint32_t kSlotMask = kSlotLimit;
    static constexpr uint32_t kTagMask = 0xF0000000u;
    static constexpr int kDistanceShift = 24;
    static constexpr uint32_t kFar = 15;

    static uint32_t distanceOf(uint32_t entry) { return (entry >> kDistanceShift) & kFar; }
    static uint32_t withDistance(uint32_t entry, size_t distance) {
        const uint32_t d = static_cast<uint32_t>(std::min<size_t>(distance, kFar));
        return (entry & ~(kFar << kDistanceShift)) | (d << kDistanceShift);
    }
    // Puts `entry` (its distance ignored) at the first free place from the
    // home of `hash`.
    void place(uint32_t hash, uint32_t entry) {
        size_t at = hash & mask_;
        size_t distance = 0;
        while (table_[at] != 0) {
            at = (at + 1) & mask_;
            ++distance;
        }
        table_[at] = withDistance(entry, distance);
    }
    template <typename HashOf>
    void grow(HashOf hashOf) {
        std::vector<uint32_t> old;
        old.swap(table_);
        table_.assign(old.empty() ? kFirstSize : old.size() * 2, 0);
        mask_ = table_.size() - 1;
        for (const uint32_t entry : old) {
            if (entry != 0) place(hashOf((entry & kSlotMask) - 1), entry);
        }
    }

    std::vector<uint32_t> table_;
    size_t count_ = 0;
    size_t mask_ = 0;
};

}  // namespace ShellExtUtils
