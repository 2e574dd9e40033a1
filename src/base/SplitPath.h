// Paths kept as their folder's number and their name, each folder's text
// once per table with a count of its paths: what the tables that hold many
// paths store per path. Not thread-safe: the owning table's lock guards them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PathIndex.h"
#include "PathText.h"

namespace ShellExtUtils {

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

}  // namespace ShellExtUtils
