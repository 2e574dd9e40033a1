#include "SplitPath.h"

#include <algorithm>
#include <cstring>

#include "PathIndex.h"

namespace ShellExtUtils {

uint32_t FolderTable::acquire(std::string_view folder) {
    // The paths of a table come folder by folder: the last folder first.
    if (last_ < folders_.size() && folders_[last_].uses != 0 && folders_[last_].text == folder) {
        ++folders_[last_].uses;
        return last_;
    }
    const uint32_t hash = PathIndex::hashOf(folder);
    uint32_t number =
        index_.find(hash, [&](uint32_t candidate) { return folders_[candidate].text == folder; });
    if (number == kNone) {
        if (!free_.empty()) {
            number = free_.back();
            free_.pop_back();
        } else {
            number = static_cast<uint32_t>(folders_.size());
            folders_.emplace_back();
        }
        folders_[number].text.assign(folder);
        folders_[number].hash = hash;
        index_.insert(hash, number, [this](uint32_t n) { return folders_[n].hash; });
    }
    ++folders_[number].uses;
    last_ = number;
    return number;
}

void FolderTable::release(uint32_t folder) {
    Folder& f = folders_[folder];
    if (--f.uses != 0) return;
    index_.erase(f.hash, folder, [this](uint32_t n) { return folders_[n].hash; });
    // The text block stays for the next folder to take this number. The
    // last folder of many gives everything back.
    if (index_.size() == 0 && folders_.size() > 1) {
        clear();
        return;
    }
    free_.push_back(folder);
}

void FolderTable::clear() {
    std::vector<Folder>().swap(folders_);
    std::vector<uint32_t>().swap(free_);
    index_.clear();
}

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {path.substr(0, 0), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void assignPath(FolderTable& folders, SplitPath* record, std::string_view path) {
    const auto [folder, name] = splitPath(path);
    const uint32_t number = folders.acquire(folder);  // before the release: it may be the same
    if (record->folder != FolderTable::kNone) folders.release(record->folder);
    record->folder = number;
    record->name.assign(name);
}

void releasePath(FolderTable& folders, SplitPath* record) {
    if (record->folder != FolderTable::kNone) folders.release(record->folder);
    record->folder = FolderTable::kNone;
    record->name.reset();
}

bool samePath(const FolderTable& folders, const SplitPath& record, std::string_view path) {
    const std::string_view folder = folders.text(record.folder);
    const std::string_view name = record.name.view();
    return path.size() == folder.size() + name.size() &&
           path.compare(0, folder.size(), folder) == 0 && path.substr(folder.size()) == name;
}

void composePath(const FolderTable& folders, const SplitPath& record, std::string* out) {
    const std::string_view folder = folders.text(record.folder);
    const std::string_view name = record.name.view();
    out->reserve(folder.size() + name.size());
    out->assign(folder);
    out->append(name);
}

int comparePathsAcross(const FolderTable& folders, const SplitPath& a, const SplitPath& b) {
    // Two texts of two pieces each, compared as wholes, piece by piece.
    const std::string_view left[2] = {folders.text(a.folder), a.name.view()};
    const std::string_view right[2] = {folders.text(b.folder), b.name.view()};
    size_t l = 0, r = 0;      // the pieces being compared
    size_t lAt = 0, rAt = 0;  // offsets in them
    for (;;) {
        while (l < 2 && lAt == left[l].size()) ++l, lAt = 0;
        while (r < 2 && rAt == right[r].size()) ++r, rAt = 0;
        if (l == 2 || r == 2) return (l == 2 ? 0 : 1) - (r == 2 ? 0 : 1);
        const size_t n = std::min(left[l].size() - lAt, right[r].size() - rAt);
        const int order = memcmp(left[l].data() + lAt, right[r].data() + rAt, n);
        if (order != 0) return order;
        lAt += n;
        rAt += n;
    }
}

}  // namespace ShellExtUtils
