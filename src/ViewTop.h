// A guess at which files of a folder are at the top of its view while the
// folder loads: the file managers show a folder sorted by name unless the
// user chose otherwise, and a window shows its first files. The emblem answer
// asks for those files' states first and has their redraws delivered while
// the load holds every other redraw back, so the folder appears with the
// emblems of the files on screen. A wrong guess (a view sorted otherwise, or
// scrolled) costs at most kMarksPerFolder early redraws per folder; those
// files' emblems then come with the others, after the load. Main thread only;
// no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ViewTop {

// The order of the file managers' name sort, near enough for the guess:
// ASCII letters without case, runs of digits by their value (file-9 before
// file-10), other bytes as they are; equal keys fall back to plain byte order.
bool nameLess(std::string_view a, std::string_view b);

// Whether a file of that name is hidden in a view by default (".name",
// "name~"): it is never on screen.
bool hiddenName(std::string_view name);

// The first names, in nameLess order, of the files asked about per folder.
class Guess {
  public:
    // Names kept per folder: more than a large window shows.
    static constexpr size_t kNames = 128;
    // Names reported as on top per folder. Files asked about in random
    // order bring about kNames * (1 + ln(N / kNames)) new first names, about
    // 900 for 50,000 files: the cap leaves room for that and bounds what a
    // view in another order (every name a new first one, when the files come
    // in falling order) can cost the load.
    static constexpr size_t kMarksPerFolder = 1024;
    // Folders followed at once (two windows loading side by side); the least
    // recently asked about is forgotten first.
    static constexpr size_t kFolders = 4;
    // A folder not asked about for this long is forgotten: a later load of
    // it is a new one.
    static constexpr int64_t kForgetUs = 10000000;

    // True when `name`, in `folder`, is among the kNames first names asked
    // about in that folder so far and the folder's reports are not spent. A
    // name already among them is true again without spending a report.
    // Hidden names are false. `nowUs` is a monotonic time.
    bool onTop(std::string_view folder, std::string_view name, int64_t nowUs);
    // Forgets every folder.
    void clear() { folders_.clear(); }

  private:
    struct Folder {
        std::string path;
        // The first names so far, a heap whose front is the last of them.
        std::vector<std::string> names;
        size_t marks = 0;
        int64_t lastUse = 0;
    };
    Folder& folderOf(std::string_view folder, int64_t nowUs);

    std::vector<Folder> folders_;  // at most kFolders
};

}  // namespace ViewTop
