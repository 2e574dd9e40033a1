// The paths the file manager has shown, the most recent kLimit of them: when
// a Space becomes known, the shown paths inside it are redrawn, so that files
// shown before their Space was known (client started late, or restarted) get
// their emblems; and the overlay cache keeps the states of shown paths. One
// process-wide memory. Thread: any; every function takes shownPathsLock,
// which is taken under overlayCacheLock and under spaceTableLock, and under
// which nothing else is taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "PathIndex.h"

namespace ShownPaths {

// Paths remembered at most; a new one beyond takes the place of the least
// recently shown.
constexpr size_t kLimit = 20000;
static_assert(kLimit < ShellExtUtils::PathIndex::kSlotLimit,
              "shown paths are numbered within a PathIndex");

// Remembers `path` (null: nothing) as the most recently shown. Nothing is
// allocated for a path remembered already, and for a new one only for a new
// folder or a name too long to be kept in place.
void remember(const char* path);
// Whether `path` is remembered.
bool contains(std::string_view path);
// Number of remembered paths.
size_t count();
// The remembered paths that lie in the Space rooted at `root`
// (ShellExtUtils::pathInRoot), from the least to the most recently shown.
std::vector<std::string> inside(std::string_view root);
// Forgets every path, as at load.
void forget();

}  // namespace ShownPaths
