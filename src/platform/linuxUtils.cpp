#include "linuxUtils.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "PathIndex.h"
#include "ShellExtLog.h"
#include "SplitPath.h"

namespace NativeUtils {
namespace {

std::atomic<bool> isSet{false};
// The disposition that initExtension replaced; written and read on the main
// thread by initExtension and finishExtension.
struct sigaction previousAction;

void signal_handler(int) {
    ShellExtLog::logit(false, LOG_INFO, "Broken Pipe signalled\n");
}

// The paths the file manager asked about, in the order of their last showing:
// a fixed pool of kShownPathLimit slots linked from least to most recently
// shown, found through a PathIndex by the whole path's hash. Each slot keeps
// its path as folder and name, the folder's text once for all its slots. A
// hit moves one slot in the order; a new path past the limit takes the slot
// of the least recently shown one. Nothing is allocated on a hit, and on a
// miss only for a new folder or a name too long to be kept in place.
class ShownPaths {
  public:
    std::mutex lock;  // shownPathsLock: innermost

    // Caller holds lock.
    void remember(std::string_view path) {
        if (slots.empty()) slots.reserve(kShownPathLimit);
        const uint32_t hash = ShellExtUtils::PathIndex::hashOf(path);
        const uint32_t found = find(path, hash);
        if (found != kNone) {
            if (found != newest) {
                unlink(found);
                linkNewest(found);
            }
            return;
        }
        uint32_t slot;
        if (slots.size() < kShownPathLimit) {
            slot = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
        } else {
            slot = oldest;
            unlink(slot);
            index.erase(slots[slot].hash, slot, [this](uint32_t s) { return slots[s].hash; });
        }
        ShellExtUtils::assignPath(folders, &slots[slot].path, path);
        slots[slot].hash = hash;
        index.insert(hash, slot, [this](uint32_t s) { return slots[s].hash; });
        linkNewest(slot);
    }
    // Caller holds lock.
    bool contains(std::string_view path) const {
        return find(path, ShellExtUtils::PathIndex::hashOf(path)) != kNone;
    }
    // Calls f(path) from the least to the most recently shown; the view is
    // valid during the call. Caller holds lock.
    template <typename F>
    void forEach(F f) const {
        std::string path;
        for (uint32_t s = oldest; s != kNone; s = slots[s].newer) {
            ShellExtUtils::composePath(folders, slots[s].path, &path);
            f(std::string_view(path));
        }
    }
    size_t size() const { return slots.size(); }
    // Forgets every path. Caller holds lock.
    void clear() {
        std::vector<Slot>().swap(slots);
        folders.clear();
        index.clear();
        newest = oldest = kNone;
    }

  private:
    static constexpr uint32_t kNone = ShellExtUtils::PathIndex::kNone;

    struct Slot {
        ShellExtUtils::SplitPath path;
        uint32_t hash = 0;
        uint32_t newer = kNone;
        uint32_t older = kNone;
    };

    uint32_t find(std::string_view path, uint32_t hash) const {
        return index.find(hash, [&](uint32_t s) {
            return ShellExtUtils::samePath(folders, slots[s].path, path);
        });
    }
    void unlink(uint32_t s) {
        Slot& slot = slots[s];
        if (slot.newer != kNone)
            slots[slot.newer].older = slot.older;
        else
            newest = slot.older;
        if (slot.older != kNone)
            slots[slot.older].newer = slot.newer;
        else
            oldest = slot.newer;
        slot.newer = slot.older = kNone;
    }
    void linkNewest(uint32_t s) {
        slots[s].older = newest;
        slots[s].newer = kNone;
        if (newest != kNone) slots[newest].newer = s;
        newest = s;
        if (oldest == kNone) oldest = s;
    }

    std::vector<Slot> slots;  // at most kShownPathLimit, reserved at once
    ShellExtUtils::FolderTable folders;
    ShellExtUtils::PathIndex index;
    uint32_t newest = kNone;
    uint32_t oldest = kNone;
};

ShownPaths& shownPaths() {
    static ShownPaths& paths = *new ShownPaths;  // never destroyed, like the registry
    return paths;
}

}  // namespace

void initExtension() {
    if (isSet.exchange(true)) return;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, &previousAction);
}

void finishExtension() {
    if (!isSet.exchange(false)) return;
    struct sigaction current;
    memset(&current, 0, sizeof(current));
    if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
    // Someone else's handler installed after ours stays.
    if (current.sa_handler == signal_handler) sigaction(SIGPIPE, &previousAction, nullptr);
}

void activateExtension() {}
void deactivateExtension() {}

void finderSyncAddSpace(const char* path) {
    // Keyed by the whole root: two roots never share an entry.
    ShellExtLog::logit(false, LOG_INFO, "addSpace(\"%s\", \"%s\")", path, path);
    ShellExtUtils::addSpace(path, path);

    std::vector<std::string> inside;
    {
        ShownPaths& shown = shownPaths();
        std::lock_guard<std::mutex> guard(shown.lock);
        shown.forEach([&](std::string_view candidate) {
            if (ShellExtUtils::pathInRoot(path, candidate)) inside.emplace_back(candidate);
        });
    }
    for (const std::string& candidate : inside)
        updateOverlayForPath(candidate.c_str(), LK_OVERLAY_NONE);
}

void rememberShownPath(const char* path) {
    if (path == nullptr) return;
    ShownPaths& shown = shownPaths();
    std::lock_guard<std::mutex> guard(shown.lock);
    shown.remember(path);
}

size_t shownPathCount() {
    ShownPaths& shown = shownPaths();
    std::lock_guard<std::mutex> guard(shown.lock);
    return shown.size();
}

bool isShownPath(std::string_view path) {
    ShownPaths& shown = shownPaths();
    std::lock_guard<std::mutex> guard(shown.lock);
    return shown.contains(path);
}

void forgetShownPathsForTesting() {
    ShownPaths& shown = shownPaths();
    std::lock_guard<std::mutex> guard(shown.lock);
    shown.clear();
}

void finderSyncRemoveSpace(const char* path) {
    ShellExtLog::logit(false, LOG_INFO, "removeSpace(\"%s\")", path);
    ShellExtUtils::removeSpace(path);
}

void setVFSMounted(bool) {}

const char* VFSMountPoint(const char*) {
    return "";
}

const char* overlayIconName(LKOverlay state) {
    switch (state) {
#define LK_STATE(value, enumerator, logName, emblem, colour) \
    case enumerator:                                         \
        return emblem[0] != '\0' ? emblem : nullptr;
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
    }
    return nullptr;  // 4, anything above 11, and a negative int arriving above them
}

namespace {
bool (*g_errorDialogAnswer)(const std::string&, const std::string&, bool) = nullptr;
}

bool errorDialog(const std::string& title, const std::string& text, bool offerTryAgain) {
    ShellExtLog::logit(
        false, LOG_INFO,
        "Unexpected call to mailTo() assumed to be handled by the client directly. : "
        "\"%s\" : \"%s\"",
        title.c_str(), text.c_str());
    return g_errorDialogAnswer != nullptr && g_errorDialogAnswer(title, text, offerTryAgain);
}

void setErrorDialogAnswerForTesting(bool (*answer)(const std::string&, const std::string&, bool)) {
    g_errorDialogAnswer = answer;
}

namespace {
std::atomic<OverlayRefreshHook> refreshHook{nullptr};
}

void setOverlayRefreshHook(OverlayRefreshHook hook) {
    refreshHook.store(hook);
}

void updateOverlayForPath(const char* path, LKOverlay state) {
    if (OverlayRefreshHook hook = refreshHook.load()) hook(path, state);
}

void clearOverlayForPath(const char* path) {
    updateOverlayForPath(path, LK_OVERLAY_NONE);
}

}  // namespace NativeUtils
