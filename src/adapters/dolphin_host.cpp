#include "dolphin_host.h"

#include "ShellExtLog.h"
#include "linuxUtils.h"

namespace {

DolphinHost::RedrawFn g_redraw = nullptr;  // main thread only

void hostRedrawPath(const char* path, bool known, LKOverlay state) {
    if (g_redraw != nullptr) g_redraw(path, known, state);
}

// Dolphin has no file objects: the emblem answer and the redraws go by path,
// and the menu is built through the menu plugin's own builder.
const ShellExtHostCalls kDolphinCalls = {
    nullptr, nullptr, nullptr, nullptr, nullptr,        nullptr, nullptr,
    nullptr, nullptr, nullptr, false,   hostRedrawPath, nullptr,
};

bool g_initialized = false;  // main thread only

}  // namespace

namespace DolphinHost {

void attach(RedrawFn redraw) {
    if (redraw != nullptr) g_redraw = redraw;
    if (g_initialized) return;
    g_initialized = true;
    ShellExtProvider::initialize(&kDolphinCalls);
}

void noteEventLoop(bool runsGlib) {
    static bool told = false;
    if (runsGlib || told) return;
    told = true;
    ShellExtLog::logit(false, LOG_ERROR,
                       "Dolphin's event loop does not run GLib's main context (QT_NO_GLIB?): "
                       "changed emblems show only when Dolphin asks for them again");
}

const char* emblemFor(const std::string& path, bool answer) {
    return ShellExtProvider::emblemForPath(path, answer);
}

const char* emblemOf(LKOverlay state) {
    return NativeUtils::overlayIconName(state);
}

const char* menuTitle() {
    const char* title = ShellExtProvider::menuTitle();
    return title != nullptr ? title : "Larkspire";
}

bool buildMenu(const std::vector<std::string>& paths, ShellExtProvider::MenuBuilder* builder) {
    return ShellExtProvider::buildMenu(paths, builder);
}

void choose(const ShellExtProvider::MenuChoice& choice) {
    ShellExtProvider::choose(choice);
}

}  // namespace DolphinHost
