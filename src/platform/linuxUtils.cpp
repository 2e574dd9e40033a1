#include "linuxUtils.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ShellExtLog.h"

namespace NativeUtils {
namespace {

std::atomic<bool> isSet{false};
// The disposition that initExtension replaced; written and read on the main
// thread by initExtension and finishExtension.
struct sigaction previousAction;

void signal_handler(int) {
    ShellExtLog::logit(false, LOG_INFO, "Broken Pipe signalled\n");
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

bool errorDialog(const std::string& title, const std::string& text, bool offerTryAgain) {
    ShellExtLog::logit(
        false, LOG_INFO,
        "Unexpected call to mailTo() assumed to be handled by the client directly. : "
        "\"%s\" : \"%s\"",
        title.c_str(), text.c_str());
    return false;
}

}  // namespace NativeUtils
