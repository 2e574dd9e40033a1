#include "ViewTop.h"

#include <algorithm>
#include <atomic>
#include <functional>

namespace ViewTop {

namespace {

// Written once at start, read by every comparison on any thread.
std::atomic<bool> g_caseBlind{true};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The place of a byte in the order, for two bytes that are not both digits:
// dots first, then digits, then every other byte as it is, letters without
// case when `caseBlind` (the file managers' key puts a mark below any text
// for a dot and another for a number).
unsigned rank(char c, bool caseBlind) {
    if (c == '.') return 0;
    if (isDigit(c)) return 1;
    if (caseBlind && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return 2u + static_cast<unsigned char>(c);
}

// Whether `c` ends a run of other bytes: a dot or a digit.
bool endsRun(char c) {
    return c == '.' || isDigit(c);
}

// The end of the run of digits that begins at `at`.
size_t digitsEnd(std::string_view text, size_t at) {
    while (at < text.size() && isDigit(text[at])) ++at;
    return at;
}

}  // namespace

bool nameLess(std::string_view a, std::string_view b) {
    const bool blind = g_caseBlind.load(std::memory_order_relaxed);
    // The names of a large folder mostly share a long start ("IMG_20240".."):
    // the order is decided at their first different byte when that byte
    // tells it alone: two bytes other than digits that differ as ranked, or
    // two digits whose runs are equally long from there (numbers of equally
    // many digits are in the order of their digits). Otherwise the names
    // are compared from the start.
    const size_t common = std::min(a.size(), b.size());
    size_t at = 0;
    while (at < common && a[at] == b[at]) ++at;
    if (at < common) {
        const bool digitA = isDigit(a[at]);
        const bool digitB = isDigit(b[at]);
        if (!digitA && !digitB) {
            const unsigned ra = rank(a[at], blind);
            const unsigned rb = rank(b[at], blind);
            if (ra != rb) return ra < rb;
        } else if (digitA && digitB && digitsEnd(a, at) - at == digitsEnd(b, at) - at) {
            return a[at] < b[at];
        }
    }
    size_t i = 0;
    size_t j = 0;
    // The first difference of case in the current run of bytes between
    // digits and dots: <0 when `a` has the small letter there. The file
    // managers sort each such run as a whole, so of two runs equal without
    // case the one with the small letter goes first ("file-2" before
    // "File-1"), before the rest of the names is looked at.
    int caseOrder = 0;
    // The first difference in leading zeros of two equal numbers: <0 when
    // `a` has fewer. It counts only once all else is equal ("x1" before "x01").
    int zerosOrder = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (caseOrder != 0) return caseOrder < 0;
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
            if (zerosOrder == 0 && fromA - i != fromB - j)
                zerosOrder = fromA - i < fromB - j ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const unsigned ra = rank(a[i], blind);
        const unsigned rb = rank(b[j], blind);
        if (ra != rb) {
            // Both runs end here, one at a dot, the other at a number.
            if (caseOrder != 0 && endsRun(a[i]) && endsRun(b[j])) return caseOrder < 0;
            return ra < rb;
        }
        // Equal but for case: the small letter is the greater byte.
        if (caseOrder == 0 && a[i] != b[j]) caseOrder = a[i] > b[j] ? -1 : 1;
        if (a[i] == '.' && caseOrder != 0) return caseOrder < 0;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        // One name ended, the shorter first; but a run equal but for case
        // that ends with it, the other going on with a dot or a number,
        // decides by its case first.
        if (caseOrder != 0 && endsRun(i < a.size() ? a[i] : b[j])) return caseOrder < 0;
        return i == a.size();
    }
    if (caseOrder != 0) return caseOrder < 0;
    if (zerosOrder != 0) return zerosOrder < 0;
    return a < b;
}

void setCaseBlind(bool caseBlind) {
    g_caseBlind.store(caseBlind, std::memory_order_relaxed);
}

bool caseBlind() {
    return g_caseBlind.load(std::memory_order_relaxed);
}

bool hiddenName(std::string_view name) {
    return name.empty() || name.front() == '.' || name.back() == '~';
}

bool viewLess(std::string_view a, std::string_view b) {
    const bool hiddenA = hiddenName(a);
    const bool hiddenB = hiddenName(b);
    if (hiddenA != hiddenB) return hiddenB;
    return nameLess(a, b);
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
