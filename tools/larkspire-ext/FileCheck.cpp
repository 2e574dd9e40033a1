#include "FileCheck.h"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "Exchange.h"
#include "IconTheme.h"
#include "LKFetcher.h"
#include "MenuJudge.h"
#include "Printable.h"
#include "ShellExtAPI.h"
#include "ShellExtUtils.h"
#include "SpaceRootIndex.h"
#include "Utf8.h"
#include "linuxUtils.h"

namespace {

const char* const kSection = "file";

// The Space of `path` by the module's rule; false when none holds it.
bool spaceOf(const std::vector<AnnouncedSpace>& spaces, const std::string& path, unsigned* id,
             std::string* root) {
    ShellExtUtils::SpaceRootIndex index;
    for (const AnnouncedSpace& space : spaces) index.add(space.root, space.id);
    std::string_view found;
    if (!index.find(path, id, &found)) return false;
    *root = std::string(found);
    return true;
}

void checkState(const FileCheckContext& context, const std::string& path, unsigned id,
                const std::string& root, Findings* out) {
    const Exchange reply =
        exchange(context.socketPath, "GET", LKFetcher::overlayTarget(id, root, path), nullptr,
                 kFetchTimeoutMs);
    LKOverlay state = LK_OVERLAY_NONE;
    if (!reply.succeeded() || !reply.parsed || !LKFetcher::readOverlayReply(reply.json, &state)) {
        const std::string why =
            reply.timedOut
                ? "no answer within " + std::to_string(kFetchTimeoutMs) + " ms (asked twice)"
            : !reply.connected ? reply.connectError
            : !reply.error.empty()
                ? shortened(reply.error, 200)
                : "a reply the module does not take: \"" + shortened(reply.body, 200) + "\"";
        out->add(kSection, "file.state", Verdict::Fail,
                 "the client gave no state for it: " + why + "; the module shows no emblem",
                 "larkspire-ext check-client tells the client's developers more; restarting "
                 "the client may help");
        return;
    }
    out->add(kSection, "file.state", Verdict::Ok,
             "state " + std::to_string(state) + " (" + ShellExtUtils::overlayToString(state) +
                 "), in " + std::to_string(static_cast<long>(reply.ms)) + " ms");
    const char* emblem = NativeUtils::overlayIconName(state);
    if (emblem == nullptr) {
        out->add(kSection, "file.emblem", Verdict::Info, "that state has no emblem");
        return;
    }
    const IconLookup icon = findHicolorIcon(context.iconBases, emblem);
    if (icon.path.empty()) {
        out->add(kSection, "file.emblem", Verdict::Fail,
                 std::string("emblem ") + emblem + ": not found in the icon theme",
                 "sudo apt-get install larkspire-emblems (or cmake --install BUILD)");
    } else {
        out->add(kSection, "file.emblem", Verdict::Ok,
                 std::string("emblem ") + emblem + ": " + icon.path);
    }
}

void checkMenu(const FileCheckContext& context, const std::string& path, Findings* out) {
    if (!ShellExtUtils::isValidUtf8(path)) {
        out->add(kSection, "file.menu", Verdict::Info,
                 "its name is not UTF-8: the module leaves it out of a menu query, so it has no "
                 "menu");
        return;
    }
    Json::Value selection(Json::arrayValue);
    selection.append(path);
    Json::Value body = menuQueryBody(true, false);
    body["selection"] = selection;
    const Exchange reply =
        exchange(context.socketPath, "POST", "/api/contextMenuItems", &body, kMenuTimeoutMs);
    if (!reply.succeeded()) {
        out->add(
            kSection, "file.menu", Verdict::Fail,
            "the client gave no menu: " +
                (reply.timedOut
                     ? "no answer within " + std::to_string(kMenuTimeoutMs) + " ms (asked twice)"
                     : shortened(reply.error.empty() ? reply.connectError : reply.error, 200)),
            "larkspire-ext check-client tells the client's developers more");
        return;
    }
    const MenuReply menu = readMenuReply(reply.body, false);
    if (!menu.ok || !menu.isArray) {
        out->add(kSection, "file.menu", Verdict::Fail,
                 "the client's menu reply gives no menu: \"" + shortened(reply.body, 200) + "\"",
                 "larkspire-ext check-client tells the client's developers more");
        return;
    }
    if (menu.items.empty()) {
        out->add(kSection, "file.menu", Verdict::Info,
                 "the client offers no menu item for it (no Larkspire entry)");
        return;
    }
    Finding& finding = out->add(
        kSection, "file.menu", Verdict::Ok,
        "Larkspire menu: " + std::to_string(menu.items.size()) + " item(s) (nothing chosen)");
    for (const ExtMenuItem& item : menu.items) {
        finding.details.push_back(item.submenu.empty() ? item.title
                                                       : item.submenu + " > " + item.title);
    }
}

}  // namespace

void checkFile(const FileCheckContext& context, Findings* out) {
    g_autofree char* canonical = g_canonicalize_filename(context.path.c_str(), nullptr);
    const std::string path = canonical;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        out->add(kSection, "file.path", Verdict::Fail, printable(path) + ": no such file",
                 "give the path of a file inside a Space");
        return;
    }
    out->add(kSection, "file.path", Verdict::Ok, printable(path));
    unsigned id = 0;
    std::string root;
    if (!spaceOf(context.spaces, path, &id, &root)) {
        char buffer[PATH_MAX];
        const std::string real = realpath(path.c_str(), buffer) ? buffer : path;
        unsigned realId = 0;
        std::string realRoot;
        if (real != path && spaceOf(context.spaces, real, &realId, &realRoot)) {
            out->add(kSection, "file.space", Verdict::Fail,
                     "it is reached through a symbolic link; its real path " + printable(real) +
                         " is in Space " + std::to_string(realId),
                     "open it in the file manager under " + printable(realRoot) +
                         ": emblems show only there");
        } else {
            out->add(kSection, "file.space", Verdict::Fail,
                     context.reached ? "it is in no Space the client announced"
                                     : "no Space is known: the client was not reached (above)",
                     "only files inside a Space have emblems and the menu");
        }
        return;
    }
    out->add(kSection, "file.space", Verdict::Ok,
             "in Space " + std::to_string(id) + " (" + printable(root) + ")");
    checkState(context, path, id, root, out);
    checkMenu(context, path, out);
}
