#include "FetchQueue.h"

#include <algorithm>
#include <iterator>

uint32_t FetchQueue::findFresh(std::string_view path, uint32_t hash) const {
    return freshIndex.find(hash, [&](uint32_t slot) {
        return ShellExtUtils::samePath(freshFolders, fresh[slot].path, path);
    });
}

void FetchQueue::link(uint32_t slot) {
    Fresh& f = fresh[slot];
    Lane& lane = laneOf(f);
    f.older = lane.newest;
    f.newer = ShellExtUtils::PathIndex::kNone;
    if (lane.newest != ShellExtUtils::PathIndex::kNone) fresh[lane.newest].newer = slot;
    lane.newest = slot;
    if (lane.oldest == ShellExtUtils::PathIndex::kNone) lane.oldest = slot;
}

void FetchQueue::unlink(uint32_t slot) {
    Fresh& f = fresh[slot];
    Lane& lane = laneOf(f);
    if (f.newer != ShellExtUtils::PathIndex::kNone)
        fresh[f.newer].older = f.older;
    else
        lane.newest = f.older;
    if (f.older != ShellExtUtils::PathIndex::kNone)
        fresh[f.older].newer = f.newer;
    else
        lane.oldest = f.newer;
}

void FetchQueue::dropFresh(uint32_t slot) {
    unlink(slot);
    freshIndex.erase(fresh[slot].hash, slot, [this](uint32_t n) { return fresh[n].hash; });
    ShellExtUtils::releasePath(freshFolders, &fresh[slot].path);
    fresh.release(slot);
    // A drained queue gives back what a large folder made it hold, but keeps
    // one page, so that queueing one path at a time allocates nothing.
    if (freshIndex.size() == 0 && fresh.pageCount() > 1) {
        fresh.clear();
        freshIndex.clear();
        freshFolders.clear();
    }
}

bool FetchQueue::push(const std::string& path, bool urgent) {
    const uint32_t hash = ShellExtUtils::PathIndex::hashOf(path);
    const uint32_t queued = findFresh(path, hash);
    if (queued != ShellExtUtils::PathIndex::kNone) {
        if (!urgent || fresh[queued].urgent) return false;
        unlink(queued);
        fresh[queued].urgent = true;
        link(queued);
        return true;
    }
    if (!backoffs.empty() && backoffs.count(path) != 0) return false;
    if (size() >= kLimit) {
        if (!due.empty()) {
            dropRetry(backoffs.find(*std::prev(due.end())->second));
        } else {
            dropFresh(freshLane.empty() ? urgentLane.oldest : freshLane.oldest);
        }
    }
    const uint32_t slot = fresh.allocate();
    Fresh& f = fresh[slot];
    ShellExtUtils::assignPath(freshFolders, &f.path, path);
    f.hash = hash;
    f.urgent = urgent;
    link(slot);
    freshIndex.insert(hash, slot, [this](uint32_t n) { return fresh[n].hash; });
    return true;
}

bool FetchQueue::pop(long now, bool newestFirst, std::string* path) {
    if (freshIndex.size() != 0) {
        const uint32_t slot = !urgentLane.empty() ? urgentLane.newest
                              : newestFirst       ? freshLane.newest
                                                  : freshLane.oldest;
        ShellExtUtils::composePath(freshFolders, fresh[slot].path, path);
        dropFresh(slot);
        return true;
    }
    if (due.empty() || due.begin()->first > now) return false;
    auto it = backoffs.find(*due.begin()->second);
    *path = it->first;
    due.erase(it->second.slot);
    it->second.waiting = false;
    return true;
}

void FetchQueue::failed(const std::string& path, long now) {
    const uint32_t copy = findFresh(path, ShellExtUtils::PathIndex::hashOf(path));
    if (copy != ShellExtUtils::PathIndex::kNone) dropFresh(copy);
    auto [it, isNew] = backoffs.try_emplace(path);
    Retry& retry = it->second;
    if (retry.waiting) due.erase(retry.slot);
    retry.backoff = isNew ? kFirstBackoff : std::min(retry.backoff * 2, kMaxBackoff);
    retry.slot = due.emplace(now + retry.backoff, &it->first);
    retry.waiting = true;
    if (size() > kLimit) dropRetry(backoffs.find(*std::prev(due.end())->second));
}

void FetchQueue::succeeded(const std::string& path) {
    auto it = backoffs.find(path);
    if (it != backoffs.end() && !it->second.waiting) backoffs.erase(it);
}

void FetchQueue::forget(const std::string& path) {
    if (backoffs.empty()) return;  // the usual case: no hash of the path
    auto it = backoffs.find(path);
    if (it != backoffs.end()) dropRetry(it);
}

void FetchQueue::dropRetry(std::unordered_map<std::string, Retry>::iterator it) {
    if (it->second.waiting) due.erase(it->second.slot);
    backoffs.erase(it);
}

bool FetchQueue::nextDue(long* when) const {
    if (due.empty()) return false;
    *when = due.begin()->first;
    return true;
}

long FetchQueue::backoffOf(const std::string& path) const {
    auto it = backoffs.find(path);
    return it == backoffs.end() ? 0 : it->second.backoff;
}
