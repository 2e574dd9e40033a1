// A guess at which files of a folder are at the top of its view while the
// folder loads: the file managers show a folder sorted by name unless the
// user chose otherwise, and a window shows its first files. The emblem answer
// has those files' states fetched first, so that a large folder appears with
// the emblems of the files on screen. A wrong guess (a view sorted
// otherwise, or scrolled) only changes the order in which the folder's
// states are fetched. The guess is the main thread's only; the name orders
// may be used from any thread. No lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ViewTop {

// The order of the file managers' name sort (GLib's file name key), near
// enough for the guess: dots before everything, then runs of digits by their
// value (file-9 before file-10), then the other bytes as they are, ASCII
// letters without case (or by their bytes, see setCaseBlind). Without case,
// of two runs of bytes between digits and dots that are equal but for case,
// the one with the first small letter goes first, before anything after the
// run counts (file-2 before File-1). Of names equal in all else, fewer
// leading zeros first (x1 before x01), then plain byte order. Thread: any.
bool nameLess(std::string_view a, std::string_view b);

// Whether nameLess sorts letters without case, as the collation of most
// locales does ("apple" before "Banana"; the default), or by their bytes, as
// the C locale's does ("Banana" before "apple"). Set on the main thread
// before the workers start, from the locale the file manager runs in;
// changing it while a sorted table holds names leaves that table's order
// undefined.
void setCaseBlind(bool caseBlind);
bool caseBlind();

// Whether a file of that name is hidden in a view by default (".name",
// "name~"): it is never on screen.
bool hiddenName(std::string_view name);

// The order of a folder's files in a view sorted by name, near enough: the
// shown names in nameLess order, then the hidden ones, never on screen, in
// that order too. A strict weak order that tells any two names apart.
bool viewLess(std::string_view a, std::string_view b);

// The first names, in nameLess order, of the files asked about per folder.
class Guess {
  public:
    // Names kept per folder: more than a large window shows.
    static constexpr size_t kNames = 128;
    // Folders followed at once (two windows loading side by side); the least
    // recently asked about is forgotten first.
    static constexpr size_t kFolders = 4;
    // A folder not asked about for this long is forgotten: a later load of
    // it is a new one.
    static constexpr int64_t kForgetUs = 10000000;

    // True when `name`, in `folder`, is among the kNames first names asked
    // about in that folder so far (a name already among them is true again).
    // Hidden names are false. Files asked about in random order make about
    // kNames * (1 + ln(N / kNames)) names true, about 900 of 50,000; in
    // falling order every name is. Cost: one comparison for a name after the
    // kNames first, a hash of the name and a heap step of log2(kNames)
    // comparisons for one among them. `nowUs` is a monotonic time.
    bool onTop(std::string_view folder, std::string_view name, int64_t nowUs);
    // Forgets every folder.
    void clear() { folders_.clear(); }

  private:
    struct Folder {
        std::string path;
        // The first names so far, a heap whose front is the last of them,
        // and the names' hashes in no order, for the test of a name kept.
        std::vector<std::string> names;
        std::vector<uint64_t> hashes;
        int64_t lastUse = 0;
    };
    Folder& folderOf(std::string_view folder, int64_t nowUs);

    std::vector<Folder> folders_;  // at most kFolders
};

}  // namespace ViewTop
