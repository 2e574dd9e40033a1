#include "RecentRedraws.h"

#include <functional>
#include <utility>

uint64_t RecentRedraws::hashOf(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

bool RecentRedraws::recent(std::string_view path, gint64 now) {
    rotate(now);
    const uint64_t hash = hashOf(path);
    return recent_.count(hash) + older_.count(hash) >= free_;
}

void RecentRedraws::noteRedrawn(uint64_t hash, gint64 now) {
    rotate(now);
    if (recent_.add(hash)) return;
    // Full: a new generation starts now.
    std::swap(recent_, older_);
    recent_.clear();
    generationStart_ = now;
    recent_.add(hash);
}

void RecentRedraws::rotate(gint64 now) {
    if (now - generationStart_ < windowUs_ / 2) return;
    if (now - generationStart_ >= windowUs_) {
        older_.clear();
        recent_.clear();
    } else {
        std::swap(recent_, older_);
        recent_.clear();
    }
    generationStart_ = now;
}

void RecentRedraws::clear() {
    recent_.clear();
    older_.clear();
    generationStart_ = 0;
}
