// Shared helpers: the overlay states and their log names, the process-wide
// registry of Space roots that the emblem provider consults, the path
// functions (last name, URL encoding) and the storage of the tables that hold
// many paths (text blocks, record pages, hash indexes, paths kept as folder
// and name). The registry functions take spaceListLock inside and may be
// called from any thread; the path functions and overlayToString touch no
// shared state; each table's storage is guarded by its owner's lock.
#pragma once

#include <json/value.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The state of one file as the client reports it; the wire carries the
// number. 4 is a gap in the numbering and has no enumerator. LK_MAX_OVERLAY
// counts the values 0-10 and is never a state. The fixed underlying type makes
// every 32-bit number the client sends a valid value, named or not: without
// it, values above 15 would lie outside the enum. The rows, with their log
// names and emblems, are in overlay_states.def.
enum LKOverlay : unsigned {
#define LK_STATE(value, enumerator, logName, emblem, colour) enumerator = value,
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
};

namespace ShellExtUtils {

// Space roots with the identifiers stored under each, for containment
// lookups that do not walk the roots: a path is tested against its own
// prefixes that end before a "/" (or at its end), and only for the lengths
// that some root has, each a hash lookup. A root may hold several
// identifiers, and the same identifier may be stored more than once (the
// registry stores 0 for each name). Not thread-safe: its owner's lock guards
// it.
class SpaceRootIndex {
  public:
    SpaceRootIndex() = default;
    SpaceRootIndex(const SpaceRootIndex&) = delete;
    SpaceRootIndex& operator=(const SpaceRootIndex&) = delete;

    void add(const std::string& root, unsigned id);
    // Takes out one instance of `id` under `root`; nothing when absent.
    void remove(const std::string& root, unsigned id);
    // Whether `root` holds some identifier.
    bool hasRoot(std::string_view root) const;
    // The lowest identifier among the roots that contain `path` (the root
    // itself or the root followed by "/"), with that root; false, outputs
    // untouched, when no root contains it. Cost: one step per "/" of the path
    // and a hash lookup per length some root has, whatever the number of
    // roots. `root` may be null; its view refers to the index's storage.
    bool find(std::string_view path, unsigned* id, std::string_view* root) const;
    void clear();
    bool empty() const { return roots.empty(); }

  private:
    // root -> identifiers; nodes do not move, so `byText` may view the keys.
    std::map<std::string, std::multiset<unsigned>, std::less<>> roots;
    std::unordered_map<std::string_view, const std::multiset<unsigned>*> byText;
    // lengths[n]: number of roots n bytes long.
    std::vector<unsigned> lengths;
};

// A mutex for a table that the file manager's main thread shares with a
// worker, each holder keeping it for one table operation: a thread that
// finds it held first spins for a short, bounded while (glibc's adaptive
// mutex: at most its spin count, 100 pauses by default, a few microseconds)
// and only then sleeps in the kernel. So the main thread seldom sleeps behind
// a worker that is about to let go, and seldom pays the system call that
// wakes a worker sleeping behind it. Same contract as std::mutex (lock_guard
// works); not recursive. Thread: any.
class AdaptiveMutex {
  public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_;
};

// A path's text in one block of exactly its size (NUL-terminated), for the
// tables that hold many paths: 16 bytes beside the block, where a std::string
// takes 32 and a block of its own beyond 15 bytes. assign() reuses the block
// when the new text fits. Not thread-safe: its owner's lock guards it.
class PathText {
  public:
    PathText() = default;
    PathText(PathText&& other) noexcept { *this = std::move(other); }
    PathText& operator=(PathText&& other) noexcept {
        text_ = std::move(other.text_);
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.length_ = other.capacity_ = 0;
        return *this;
    }

    void assign(std::string_view text);
    // Frees the block.
    void reset();
    std::string_view view() const { return {text_ ? text_.get() : "", length_}; }
    // NUL-terminated; "" when empty.
    const char* c_str() const { return text_ ? text_.get() : ""; }
    bool operator==(std::string_view other) const { return view() == other; }

  private:
    std::unique_ptr<char[]> text_;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;  // bytes of text_ less its NUL
};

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

// A file's name in 16 bytes: up to kInline bytes in place, a longer one in a
// block of exactly its size (not NUL-terminated). Most names of a folder fit
// in place, so a table that keeps paths as folder and name allocates nothing
// per path for them. Not thread-safe: its owner's lock guards it.
class NameText {
  public:
    static constexpr size_t kInline = 15;

    NameText() = default;
    ~NameText() { reset(); }
    NameText(NameText&& other) noexcept { *this = std::move(other); }
    NameText& operator=(NameText&& other) noexcept;
    NameText(const NameText&) = delete;
    NameText& operator=(const NameText&) = delete;

    void assign(std::string_view name);
    // Frees a block, leaving the empty name.
    void reset();
    std::string_view view() const {
        if (!onHeap()) return {bytes_, static_cast<unsigned char>(bytes_[kInline])};
        uint32_t length;
        memcpy(&length, bytes_ + sizeof(char*), sizeof length);
        return {heapText(), length};
    }
    bool operator==(std::string_view other) const { return view() == other; }

  private:
    static constexpr unsigned char kOnHeap = 0xFF;
    bool onHeap() const { return static_cast<unsigned char>(bytes_[kInline]) == kOnHeap; }
    char* heapText() const {
        char* text;
        memcpy(&text, bytes_, sizeof text);
        return text;
    }

    // In place: the text, then its length in bytes_[kInline]. On the heap:
    // the block's address, then its length (32 bits), and kOnHeap last.
    char bytes_[kInline + 1] = {};
};

// The folders of one table's paths, each text kept once with the number of
// the table's paths in it, released with its last path; a folder is named by
// a number, valid until released. A folder's text is the path up to and
// including its last "/" (splitPath). Not thread-safe: the owning table's
// lock guards it.
class FolderTable {
  public:
    static constexpr uint32_t kNone = PathIndex::kNone;

    FolderTable() = default;
    FolderTable(const FolderTable&) = delete;
    FolderTable& operator=(const FolderTable&) = delete;

    // The number of `folder`, added when absent; counts one more path in it.
    uint32_t acquire(std::string_view folder);
    // Counts one path less in the folder; the last one frees it.
    void release(uint32_t folder);
    std::string_view text(uint32_t folder) const { return folders_[folder].text.view(); }
    // Folders held.
    size_t size() const { return index_.size(); }
    // Frees every folder at once (the table drops all its paths).
    void clear();

  private:
    struct Folder {
        PathText text;
        uint32_t hash = 0;
        uint32_t uses = 0;
    };
    std::vector<Folder> folders_;
    std::vector<uint32_t> free_;
    PathIndex index_;
    uint32_t last_ = kNone;  // the folder acquired last, tried first
};

// A path as its folder's number in the owning table's FolderTable and its
// name: 20 bytes and, for a name longer than NameText::kInline, its block.
struct SplitPath {
    uint32_t folder = FolderTable::kNone;
    NameText name;
};

// The folder of `path` (up to and including its last "/", "" without one)
// and its name (the rest).
std::pair<std::string_view, std::string_view> splitPath(std::string_view path);

// The helpers that keep a SplitPath in step with its table's folders. Caller
// holds the owning table's lock.
//
// Makes `record` hold `path`, releasing the folder it held.
void assignPath(FolderTable& folders, SplitPath* record, std::string_view path);
// Releases the record's folder and name, leaving it empty.
void releasePath(FolderTable& folders, SplitPath* record);
// Whether the record holds exactly `path`.
bool samePath(const FolderTable& folders, const SplitPath& record, std::string_view path);
// The whole path, composed into *out.
void composePath(const FolderTable& folders, const SplitPath& record, std::string* out);
// The order of the two whole paths as texts (<0, 0, >0), as std::string's
// compare would give: the names alone when the folder is the same.
// comparePathsAcross is the part for two different folders.
int comparePathsAcross(const FolderTable& folders, const SplitPath& a, const SplitPath& b);
inline int comparePaths(const FolderTable& folders, const SplitPath& a, const SplitPath& b) {
    if (a.folder == b.folder) return a.name.view().compare(b.name.view());
    return comparePathsAcross(folders, a, b);
}

// An order of two names of one folder: true when `a` comes before `b`. It
// must be a strict weak order that tells any two different names apart.
using NameOrder = bool (*)(std::string_view a, std::string_view b);

// A set of paths handed out first to last, kept as folder and name: a
// PathIndex of the whole path's hash for membership in average constant
// time, a binary heap of record numbers for the order (an insertion or a
// take costs O(log n) comparisons of paths, mostly of names alone). About 40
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

    // Adds `path`; false, nothing changed, when it is held already.
    bool insert(std::string_view path);
    bool contains(std::string_view path) const;
    // Moves the first path into *out; false, *out untouched, when empty.
    bool takeFirst(std::string* out);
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
    };
    SlotPages<Entry> entries_;
    FolderTable folders_;
    PathIndex index_;
    std::vector<uint32_t> heap_;  // record numbers, the first path on top
    NameOrder nameOrder_;
};

// The registry: Space name -> root followed by one backslash, with an index of
// the roots for isInSpace. Guarded by spaceListLock, the innermost lock of the
// module: nothing else is taken while it is held.
class SpaceRegistry {
  public:
    // Stores `value` under `name`, replacing an existing entry. Caller holds
    // spaceListLock.
    void set(const std::string& name, std::string value);
    // Erases the entry of `name`; nothing when there is none. Caller holds
    // spaceListLock.
    void erase(const std::string& name);
    // The stored value of `name`, or null. Caller holds spaceListLock.
    const std::string* find(const std::string& name) const;
    // Whether some registered root contains `path`. Caller holds spaceListLock.
    bool contains(std::string_view path) const { return index.find(path, nullptr, nullptr); }
    // For tests and the module's own reset.
    void clear();
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

  private:
    std::map<std::string, std::string> entries;
    SpaceRootIndex index;  // the values less their backslash
};

extern SpaceRegistry& spaceList;
extern std::mutex spaceListLock;

// The log name of a state ("LK_OVERLAY_NONE" ...), "unknown" for 4 and for
// every value without a name. Thread: any; no lock.
const char* overlayToString(LKOverlay value);

// Stores `path` + "\" (unless it already ends in a backslash; an empty path
// becomes "\") under `name`, replacing an existing entry. Thread: any. Takes
// spaceListLock.
void addSpace(const std::string& name, std::string path);

// Erases the entry of `name`; nothing when there is none. Thread: any. Takes
// spaceListLock.
void removeSpace(const std::string& name);

// The stored value of `name`, or "" when there is none (never null). The
// pointer refers to the registry's storage and stays valid until that entry is
// replaced or erased. Thread: any. Takes spaceListLock.
const char* lookupSpace(const char* name);

// True when `path` equals a registered root (the stored value without its
// trailing backslash) or continues one with "/"; an empty root holds only the
// empty path. False for a null path and when the registry is empty.
// Thread: any (the emblem provider calls it on the main thread for every file
// shown). Takes spaceListLock.
bool isInSpace(const char* path);

// True when `path` lies in the Space rooted at `root`: it equals the root or
// continues it with "/". An empty root holds only the empty path. The one
// containment test of the Space table, the registry and the shown paths.
bool pathInRoot(std::string_view root, std::string_view path);

// Pointer into `path` just after its last backslash, or `path` itself when it
// holds none; a path ending in a backslash gives the empty name.
const char* lastNameOfPath(const char* path);

// Ends `path` right after its last backslash (the backslash stays); a path
// without one is left unchanged.
void removeLastNameOfPath(char* path);

// Clears *out and fills it with the percent-encoded `path`: letters, digits
// and ! ' ( ) * - . / _ ~ pass, every other byte becomes %XX (upper-case hex).
void setUrlEncodedPath(const char* path, std::string* out);

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
// JsonCpp's writer turns every byte outside this into U+FFFD.
bool isValidUtf8(const std::string& text);
// The length of the well-formed UTF-8 sequence that begins at `p` (before
// `end`), or 0 when there is none: a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a code point above U+10FFFF.
size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

// The lower-case product word, "larkspire".
const char* getMainMenuTitle();

// Readers for JSON from outside (the client's replies and events). JsonCpp
// throws on a type mismatch; these never do. Thread: any.
//
// The member `key` of `object`, or null when `object` is not an object or has
// no such member.
const Json::Value* jsonMember(const Json::Value& object, const char* key);
// The text of a member: a string's contents, a number's or a boolean's JSON
// text (7 gives "7"); "" when absent, null, an array or an object.
std::string jsonText(const Json::Value& object, const char* key);
// A boolean member: true/false, a number (non-zero is true); false when
// absent, null, a string, an array or an object.
bool jsonBool(const Json::Value& object, const char* key);
// True, with *out set, when `value` is an integer (or an integral real) in
// 0..4294967295; false for booleans, strings, arrays, objects, negative,
// fractional and out-of-range numbers.
bool jsonUInt(const Json::Value& value, unsigned* out);

}  // namespace ShellExtUtils
