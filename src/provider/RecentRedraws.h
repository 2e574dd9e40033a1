// Which paths the redraw hand-off redrew lately, and how often: the test
// that sends a path redrawn moments ago to the repeat queue. Paths are kept
// as tags of their hashes in two generations. Not thread-safe: the
// hand-off's lock guards it.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The paths redrawn in the current and the previous generation. A
// generation begins when the current one is half the window old (one a whole
// window old is dropped too) or when it is full.
class RecentRedraws {
  public:
    // Paths one generation holds at most (two full generations cost
    // 512 KiB): a generation that fills ends early, so a path counts as
    // redrawn recently for at least the last that many redraws.
    static constexpr size_t kPerGeneration = 32768;

    // `windowUs`: a path counts as recent less than this long after its
    // redraw (at least half that time, and at least kPerGeneration redraws).
    // `free`: the redraws a path gets within the window before it counts.
    RecentRedraws(gint64 windowUs, unsigned free) : windowUs_(windowUs), free_(free) {}

    // The hash of a path, as noteRedrawn takes it.
    static uint64_t hashOf(std::string_view path);
    // Whether `path` was redrawn `free` times or more in the two
    // generations, at `now` (monotonic microseconds).
    bool recent(std::string_view path, gint64 now);
    // Notes that the path hashed `hash` was redrawn at `now`.
    void noteRedrawn(uint64_t hash, gint64 now);
    // Forgets every path, as at the start.
    void clear();
    void setWindow(gint64 windowUs, unsigned free) {
        windowUs_ = windowUs;
        free_ = free;
    }

  private:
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
            if (entries_ >= kPerGeneration) return false;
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
        static_assert(2 * kPerGeneration % kFirstSlots == 0,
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

    void rotate(gint64 now);

    HashGeneration recent_;
    HashGeneration older_;
    gint64 generationStart_ = 0;
    gint64 windowUs_;
    unsigned free_;
};
