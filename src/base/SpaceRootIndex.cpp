#include "SpaceRootIndex.h"

#include <algorithm>

namespace ShellExtUtils {

void SpaceRootIndex::add(const std::string& root, unsigned id) {
    auto [it, inserted] = roots.try_emplace(root);
    it->second.insert(id);
    if (!inserted) return;
    byText.emplace(it->first, &it->second);
    if (lengths.size() <= root.size()) lengths.resize(root.size() + 1, 0);
    ++lengths[root.size()];
}

void SpaceRootIndex::remove(const std::string& root, unsigned id) {
    auto it = roots.find(root);
    if (it == roots.end()) return;
    auto one = it->second.find(id);
    if (one == it->second.end()) return;
    it->second.erase(one);
    if (!it->second.empty()) return;
    byText.erase(it->first);
    --lengths[root.size()];
    roots.erase(it);
    while (!lengths.empty() && lengths.back() == 0) lengths.pop_back();
}

bool SpaceRootIndex::hasRoot(std::string_view root) const {
    return byText.count(root) != 0;
}

bool SpaceRootIndex::find(std::string_view path, unsigned* id, std::string_view* root) const {
    if (byText.empty()) return false;
    bool found = false;
    unsigned best = 0;
    std::string_view bestRoot;
    const size_t longest = std::min(path.size(), lengths.size() - 1);
    // A root of length n contains the path when the path begins with it and
    // has "/" or its end at n. n = 0 only for the empty path.
    auto tryLength = [&](size_t n) {
        if (lengths[n] == 0) return;
        auto hit = byText.find(path.substr(0, n));
        if (hit == byText.end()) return;
        const unsigned lowest = *hit->second->begin();
        if (!found || lowest < best) {
            found = true;
            best = lowest;
            bestRoot = hit->first;
        }
    };
    for (size_t n = 1; n <= longest; ++n) {
        if (n < path.size() && path[n] == '/') tryLength(n);
    }
    if (path.size() < lengths.size()) tryLength(path.size());
    if (!found) return false;
    if (id != nullptr) *id = best;
    if (root != nullptr) *root = bestRoot;
    return true;
}

void SpaceRootIndex::clear() {
    byText.clear();
    roots.clear();
    lengths.clear();
}

}  // namespace ShellExtUtils
