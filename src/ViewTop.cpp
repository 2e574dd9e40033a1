#include "ViewTop.h"

#include <algorithm>
#include <functional>

namespace ViewTop {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The end of the run of digits that begins at `at`.
size_t digitsEnd(std::string_view text, size_t at) {
    while (at < text.size() && isDigit(text[at])) ++at;
    return at;
}

}  // namespace

bool nameLess(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Two numbers: the one with fewer digits, leading zeros aside, is
            // smaller; of equally long ones, the digits tell.
            size_t fromA = i;
            size_t fromB = j;
            while (fromA < a.size() && a[fromA] == '0') ++fromA;
            while (fromB < b.size() && b[fromB] == '0') ++fromB;
            const size_t endA = digitsEnd(a, fromA);
            const size_t endB = digitsEnd(b, fromB);
            if (endA - fromA != endB - fromB) return endA - fromA < endB - fromB;
            const int digits = a.substr(fromA, endA - fromA).compare(b.substr(fromB, endB - fromB));
            if (digits != 0) return digits < 0;
            i = endA;
            j = endB;
            continue;
        }
        const auto ca = static_cast<unsigned char>(folded(a[i]));
        const auto cb = static_cast<unsigned char>(folded(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size() && i == a.size();
    return a < b;
}

bool hiddenName(std::string_view name) {
    return name.empty() || name.front() == '.' || name.back() == '~';
}

Guess::Folder& Guess::folderOf(std::string_view folder, int64_t nowUs) {
    auto known = std::find_if(folders_.begin(), folders_.end(),
                              [&](const Folder& f) { return f.path == folder; });
    if (known == folders_.end()) {
        if (folders_.size() >= kFolders) folders_.pop_back();
        folders_.insert(folders_.begin(), Folder{std::string(folder), {}, {}, nowUs});
        return folders_.front();
    }
    if (known != folders_.begin()) std::rotate(folders_.begin(), known, known + 1);
    Folder& f = folders_.front();
    if (nowUs - f.lastUse >= kForgetUs) {
        f.names.clear();
        f.hashes.clear();
    }
    f.lastUse = nowUs;
    return f;
}

bool Guess::onTop(std::string_view folder, std::string_view name, int64_t nowUs) {
    if (hiddenName(name)) return false;
    Folder& f = folderOf(folder, nowUs);
    std::vector<std::string>& names = f.names;
    // Most calls, once the folder has kNames names: a name after the last.
    if (names.size() == kNames && nameLess(names.front(), name)) return false;
    // A name kept already (or, once in billions, one whose hash a kept name
    // has: it is then taken for on top).
    const uint64_t hash = std::hash<std::string_view>{}(name);
    if (std::find(f.hashes.begin(), f.hashes.end(), hash) != f.hashes.end()) return true;
    const auto less = [](const std::string& x, const std::string& y) { return nameLess(x, y); };
    if (names.size() < kNames) {
        names.emplace_back(name);
        f.hashes.push_back(hash);
    } else {
        // The last of the first names makes room.
        const uint64_t last = std::hash<std::string_view>{}(names.front());
        auto kept = std::find(f.hashes.begin(), f.hashes.end(), last);
        if (kept != f.hashes.end()) f.hashes.erase(kept);
        f.hashes.push_back(hash);
        std::pop_heap(names.begin(), names.end(), less);
        names.back().assign(name);
    }
    std::push_heap(names.begin(), names.end(), less);
    return true;
}

}  // namespace ViewTop
