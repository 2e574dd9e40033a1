// An index of Space roots for containment lookups whose cost follows the
// path's depth, not the number of Spaces. Not thread-safe: the owner of an
// index guards it with its own lock.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

}  // namespace ShellExtUtils
