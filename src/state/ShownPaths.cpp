#include "ShownPaths.h"

#include <mutex>

#include "PathLru.h"
#include "ShellExtUtils.h"

namespace ShownPaths {
namespace {

struct Shown {
    std::mutex lock;  // shownPathsLock
    struct Nothing {};
    ShellExtUtils::PathLru<Nothing> paths;  // guarded by lock; at most kLimit
};

Shown& shown() {
    static Shown& memory = *new Shown;  // never destroyed, like the registry
    return memory;
}

}  // namespace

void remember(const char* path) {
    if (path == nullptr) return;
    Shown& s = shown();
    std::lock_guard<std::mutex> guard(s.lock);
    bool inserted = false;
    const auto entry = s.paths.emplace(path, &inserted);
    if (!inserted) {
        s.paths.touch(entry);
        return;
    }
    if (s.paths.size() > kLimit) s.paths.erase(s.paths.oldest());
}

bool contains(std::string_view path) {
    Shown& s = shown();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.paths.find(path) != s.paths.kNone;
}

size_t count() {
    Shown& s = shown();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.paths.size();
}

std::vector<std::string> inside(std::string_view root) {
    std::vector<std::string> found;
    Shown& s = shown();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string path;
    s.paths.forEach([&](auto entry) {
        s.paths.pathOf(entry, &path);
        if (ShellExtUtils::pathInRoot(root, path)) found.push_back(path);
    });
    return found;
}

void forget() {
    Shown& s = shown();
    std::lock_guard<std::mutex> guard(s.lock);
    s.paths.clear();
}

}  // namespace ShownPaths
