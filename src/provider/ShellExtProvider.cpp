#include "ShellExtProvider.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "AnswerStates.h"
#include "OrderedPathSet.h"
#include "RedrawHandOff.h"
#include "ShellExtAPI.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "SplitPath.h"
#include "StateListener.h"
#include "ViewTop.h"
#include "linuxUtils.h"

std::atomic<bool> delayOverlayUpdate{true};

namespace {

// The file manager the module is loaded into; set by attachHost on the main
// thread before any provider call, read on the main thread only.
const ShellExtHostCalls* g_host = nullptr;
char* g_menuTitle = nullptr;  // allocated once, never freed
// The client's socket path, set by initialize; the workers' state. Main
// thread only.
std::string g_pipe;
bool g_started = false;

RedrawHandOff redrawHandOff;
// The states kept for the host's answers to the hand-off's invalidations,
// and the timeout that lets them go; main thread only.
AnswerStates answers;
guint answerSweep = 0;

// The two services, constructed at load after the hand-off and destroyed in
// the reverse order at unload: the facade first, releasing the shared cache
// (whose workers may still ask for redraws) while the hand-off and the Space
// registry still exist.
ShellExtMenuAPI g_menuAPI;
ShellExtOverlayAPI g_overlayAPI;

// Drops the kept states once they are too old to be used, so that their
// file objects are not held after the redraws have ended.
gboolean sweepAnswers(gpointer) {
    answers.sweep(g_get_monotonic_time());
    if (!answers.empty()) return G_SOURCE_CONTINUE;
    answerSweep = 0;
    return G_SOURCE_REMOVE;
}

// Drops every kept state, releasing its file object. Thread: main.
void dropAnswers() {
    answers.clear();
    if (answerSweep != 0) {
        g_source_remove(answerSweep);
        answerSweep = 0;
    }
}

// The host's loaded object of the file at `path` (transfer full), or null
// when it has not loaded that file.
GObject* lookUp(const char* path) {
    if (g_host == nullptr) return nullptr;
    GFile* location = g_file_new_for_path(path);
    if (location == nullptr) {
        ShellExtLog::logit(false, LOG_DEBUG, "g_file_new_for_path(%s) failed\n", path);
        return nullptr;
    }
    GObject* file = g_host->lookup(location);
    if (file == nullptr) {
        ShellExtLog::logit(false, LOG_DEBUG, "nautilus_file_info_lookup(%s) failed\n", path);
    }
    g_object_unref(location);
    return file;
}

// The hand-off's way to the host: for a host of file objects, the
// invalidation of the object the host has loaded for a path, with the state
// told for it kept for the host's answer; for a host of paths, the path and
// the state told with it.
class HostTarget final : public RedrawHandOff::Target {
  public:
    bool deliver(const std::string& path, RedrawHandOff::Told told, gint64 now) override {
        const bool stored = told != RedrawHandOff::kLookUp;
        const auto state = stored ? static_cast<LKOverlay>(told) : LK_OVERLAY_NONE;
        if (g_host != nullptr && g_host->redrawPath != nullptr) {
            // A host of paths answers from inside the call and tells its
            // answers apart itself: every path counts as shown.
            g_host->redrawPath(path.c_str(), stored, state);
            return true;
        }
        GObject* file = lookUp(path.c_str());
        if (file == nullptr) return false;
        // Counted and kept before the call: a host may answer from inside it.
        redrawHandOff.expectAnswer();
        if (stored) {
            answers.add(file, state, now);
            if (answerSweep == 0) {
                answerSweep = g_timeout_add(static_cast<guint>(AnswerStates::kKeepUs / 1000) + 5,
                                            sweepAnswers, nullptr);
            }
        }
        g_host->invalidate(file);
        if (!stored) g_object_unref(file);
        return true;
    }
};

// What the shared cache tells: each path whose emblem may have changed goes
// to the redraw hand-off, with its new state when it has one.
class RedrawListener final : public StateListener {
  public:
    void stateStored(const std::string& path, LKOverlay state) override {
        updateFileOverlay(path.c_str(), state, true);
    }
    void stateCleared(const std::string& path) override {
        updateFileOverlay(path.c_str(), LK_OVERLAY_NONE, false);
    }
};

HostTarget hostTarget;
RedrawListener redrawListener;

// Owns one reference to a GObject until it is handed on.
class ObjectRef {
  public:
    explicit ObjectRef(GObject* object) : object_(object) {}
    ~ObjectRef() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    GObject* get() const { return object_; }
    GObject* release() {
        GObject* taken = object_;
        object_ = nullptr;
        return taken;
    }

  private:
    GObject* object_;
};

// The local path of a file-information object (g_free it), or null.
char* localPathOf(GObject* fileInfo) {
    GFile* location = g_host->location(fileInfo);
    if (location == nullptr) return nullptr;
    char* path = g_file_get_path(location);
    g_object_unref(location);
    return path;
}

// The folder of the last file asked about, and its local path: the files of
// one folder are asked about one after the other, and the host hands out one
// location object per folder, so its path is made once. A reference is held
// until another folder comes or shutdown; main thread only.
GFile* g_lastFolder = nullptr;
std::string g_lastFolderPath;
bool g_lastFolderLocal = false;
// The files likely at the top of each folder's view; main thread only.
ViewTop::Guess g_viewTop;

void forgetLastFolder() {
    g_clear_object(&g_lastFolder);
    g_lastFolderPath.clear();
    g_lastFolderLocal = false;
}

// The local path of a file-information object into `path`, or false when it
// has none. The same as its location's path, built from its folder's path
// and its name: a location of its own costs the host a new object per call.
// Thread: main.
bool shownPathOf(GObject* fileInfo, std::string* path) {
    auto ownLocation = [&] {
        char* whole = localPathOf(fileInfo);
        if (whole == nullptr) return false;
        path->assign(whole);
        g_free(whole);
        return true;
    };
    GFile* folder = g_host->parentLocation != nullptr ? g_host->parentLocation(fileInfo) : nullptr;
    if (folder == nullptr) return ownLocation();  // the root, or a host without the call
    if (folder != g_lastFolder) {
        forgetLastFolder();
        g_lastFolder = G_FILE(g_object_ref(folder));
        if (char* folderPath = g_file_get_path(folder)) {
            g_lastFolderPath = folderPath;
            g_lastFolderLocal = true;
            g_free(folderPath);
        }
    }
    g_object_unref(folder);
    // A folder without a local path may still hold files with one (a search,
    // the recent files): the file's own location says it.
    if (!g_lastFolderLocal) return ownLocation();
    char* name = g_host->name(fileInfo);
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) {
        g_free(name);
        return ownLocation();
    }
    path->assign(g_lastFolderPath);
    if (path->back() != '/') path->push_back('/');
    path->append(name);
    g_free(name);
    return true;
}

// `base`, or `base` + "." + `index` for a host that needs unique names.
std::string itemName(const char* base, unsigned index) {
    std::string name = base;
    if (g_host->uniqueItemNames) name += "." + std::to_string(index);
    return name;
}

// The state to show for the shown file at the local path `path`, asked about
// at `now` (`answer`: in a call that answers a redraw of ours): remembers the
// path as shown and, inside a Space, asks the facade, which hands a miss to
// the fetcher. Thread: main.
LKOverlay stateOfShown(const std::string& path, gint64 now, bool answer) {
    // A file outside every Space is remembered as shown, then tested again:
    // a Space registered in between either finds it remembered (and redraws
    // it) or is found here. A file inside one whose state is not known is
    // remembered by the fetcher the overlay query hands it to, before its
    // fetch is queued.
    bool inSpace = ShellExtUtils::isInSpace(path.c_str());
    if (!inSpace) {
        ShownPaths::remember(path.c_str());
        inSpace = ShellExtUtils::isInSpace(path.c_str());
    }
    if (!inSpace) return LK_OVERLAY_NONE;
    // The files at the top of their folder's view are fetched first, so
    // that a large folder appears with their emblems.
    const auto [folder, name] = ShellExtUtils::splitPath(path);
    const bool onTop = g_viewTop.onTop(folder, name, now);
    bool known = false;
    const LKOverlay state = g_overlayAPI.getFileOverlay(path, onTop, &known);
    // A file answered from its state is remembered too (so that a flood
    // does not push its state out of the cache), except in a call that
    // answers a redraw of ours: that file was remembered when it was first
    // asked about, and at a large folder's release each such call would
    // replace the oldest remembered path.
    if (known && !answer) ShownPaths::remember(path.c_str());
    return state;
}

void freeMenuChoice(gpointer data, GClosure*) {
    delete static_cast<ShellExtProvider::MenuChoice*>(data);
}

// Runs when the user chooses one of the client's items.
void menuActionCB(GObject*, gpointer user_data) {
    ShellExtProvider::choose(*static_cast<const ShellExtProvider::MenuChoice*>(user_data));
}

// Builds the menu of a host of file objects through the host table. Each
// action item's "activate" handler owns the item's MenuChoice, freed when the
// item is finalised; the file manager's extension library never releases the
// items appended to a menu, which is why a choice holds its selection weakly.
// Thread: main.
class GObjectMenuBuilder : public ShellExtProvider::MenuBuilder {
  public:
    GObjectMenuBuilder() = default;
    GObjectMenuBuilder(const GObjectMenuBuilder&) = delete;
    GObjectMenuBuilder& operator=(const GObjectMenuBuilder&) = delete;
    ~GObjectMenuBuilder() override {
        if (root_ != nullptr) g_object_unref(root_);
    }
    // The root menu, made at the first item; the builder keeps its reference.
    GObject* root() {
        if (root_ == nullptr) root_ = g_host->newMenu();
        return root_;
    }

    void* addSubmenu(const char* title, unsigned index) override {
        ObjectRef menu(g_host->newMenu());
        ObjectRef item(
            g_host->newMenuItem(itemName("LKExtension::submenu", index).c_str(), title, ""));
        g_host->setSubmenu(item.get(), menu.get());
        g_host->appendItem(root(), item.get());
        return menu.get();  // the submenu item keeps it alive
    }

    void addAction(void* menu, const char* label, unsigned index,
                   std::unique_ptr<ShellExtProvider::MenuChoice> choice) override {
        ObjectRef action(
            g_host->newMenuItem(itemName("LKExtension::menuAction", index).c_str(), label, ""));
        g_signal_connect_data(action.get(), "activate", G_CALLBACK(menuActionCB), choice.release(),
                              &freeMenuChoice, GConnectFlags(0));
        g_host->appendItem(menu != nullptr ? static_cast<GObject*>(menu) : root(), action.get());
    }

  private:
    GObject* root_ = nullptr;
};

}  // namespace

bool redrawPending() {
    return redrawHandOff.pending();
}

size_t queuedRedraws() {
    return redrawHandOff.queued();
}

void setMaxRedrawHoldForTesting(gint64 us) {
    redrawHandOff.setMaxHold(us);
}

void resetRedrawHistoryForTesting() {
    dropAnswers();
    redrawHandOff.resetHistory();
}

void updateFileOverlay(const char* path, LKOverlay state, bool stored) {
    if (delayOverlayUpdate.load()) {
        ShellExtLog::logit(false, LOG_DEBUG, "Early updateFileOverlay() call ignored");
        return;
    }
    if (path == nullptr) {
        ShellExtLog::logit(false, LOG_INFO, "updateFileOverlay() called with nullptr path");
        return;
    }
    redrawHandOff.post(path, stored ? RedrawHandOff::told(state) : RedrawHandOff::kLookUp);
}

namespace ShellExtProvider {

void attachHost(const ShellExtHostCalls* host) {
    g_host = host;
    redrawHandOff.setTarget(&hostTarget);
    g_overlayAPI.setListener(&redrawListener);
}

StateListener* listener() {
    return &redrawListener;
}

void initialize(const ShellExtHostCalls* host) {
    attachHost(host);
    g_pipe = NativeUtils::getNamedPipe(nullptr, nullptr);
    g_menuAPI.init(g_pipe.c_str());
    if (g_menuTitle == nullptr) {
        g_menuTitle = strdup(ShellExtUtils::getMainMenuTitle());
        g_menuTitle[0] = static_cast<char>(toupper(static_cast<unsigned char>(g_menuTitle[0])));
    }
}

void ensureStarted() {
    if (g_started) return;
    g_started = true;
    // The views' name sort follows the locale's collation: letters without
    // case in most locales, by their bytes in the C locale.
    ViewTop::setCaseBlind(g_utf8_collate("a", "B") < 0);
    NativeUtils::initExtension();
    g_overlayAPI.init(g_pipe.c_str());
}

bool started() {
    return g_started;
}

void shutdown() {
    if (!g_started) return;
    g_started = false;
    // Stopping the observer empties the cache, which queues a redraw per
    // cached path: they are dropped with the pending callback afterwards.
    g_overlayAPI.release();
    redrawHandOff.cancel();
    dropAnswers();
    forgetLastFolder();
    g_viewTop.clear();
    NativeUtils::finishExtension();
}

const char* menuTitle() {
    return g_menuTitle;
}

void updateFileInfo(GObject* fileInfo) {
    ensureStarted();
    bool answer = false;
    const gint64 now = redrawHandOff.noteInfoCall(&answer);
    // A call that answers a redraw of ours takes the state told with that
    // redraw: the file's path is not needed, and the file was remembered as
    // shown when it was first asked about.
    LKOverlay kept = LK_OVERLAY_NONE;
    if (answers.take(fileInfo, now, &kept)) {
        if (const char* name = NativeUtils::overlayIconName(kept))
            g_host->addEmblem(fileInfo, name);
        delayOverlayUpdate.store(false);
        return;
    }
    // One buffer, reused: the main thread's only caller. A state without
    // emblem gets no emblem call: an empty name only makes the host warn.
    static std::string path;
    if (shownPathOf(fileInfo, &path)) {
        if (const char* name = NativeUtils::overlayIconName(stateOfShown(path, now, answer)))
            g_host->addEmblem(fileInfo, name);
    }
    delayOverlayUpdate.store(false);
}

const char* emblemForPath(const std::string& path, bool answer) {
    ensureStarted();
    bool counted = false;
    const gint64 now = answer ? g_get_monotonic_time() : redrawHandOff.noteInfoCall(&counted);
    const char* name = NativeUtils::overlayIconName(stateOfShown(path, now, answer || counted));
    delayOverlayUpdate.store(false);
    return name;
}

void choose(const MenuChoice& choice) {
    if (const std::shared_ptr<const Json::Value> selection = choice.selection.lock()) {
        g_menuAPI.performAction(choice.id, *selection, false);
    } else {
        ShellExtLog::logit(false, LOG_ERROR,
                           "performMenuItemAction() : the item's menu is older than the last "
                           "%zu; nothing sent.",
                           kKeptMenuSelections);
    }
}

bool buildMenu(const std::vector<std::string>& paths, MenuBuilder* builder) {
    ensureStarted();
    if (paths.empty()) return false;
    if (!g_menuAPI.setMenuItems(paths, true, false) || g_menuAPI.menuItemCount() == 0) {
        return false;
    }
    const std::weak_ptr<const Json::Value> selection = g_menuAPI.selectionHandle();
    void* groupMenu = nullptr;  // the builder's handle of the open submenu
    const char* groupTitle = nullptr;
    unsigned submenus = 0;
    for (unsigned i = 0; i < g_menuAPI.menuItemCount(); ++i) {
        const char* label = g_menuAPI.getMenuItemTitle(i);
        const char* submenu = g_menuAPI.getMenuItemSubmenu(i);
        auto choice =
            std::make_unique<MenuChoice>(MenuChoice{g_menuAPI.getMenuItemId(i), selection});
        if (submenu == nullptr) {
            builder->addAction(nullptr, label, i, std::move(choice));
            continue;
        }
        if (groupTitle != nullptr && strcmp(groupTitle, submenu) != 0) groupTitle = nullptr;
        if (groupTitle == nullptr) {
            groupMenu = builder->addSubmenu(submenu, submenus++);
            groupTitle = submenu;
        }
        builder->addAction(groupMenu, label, i, std::move(choice));
    }
    return true;
}

GList* fileItems(GList* files) {
    ensureStarted();
    std::vector<std::string> paths;
    for (GList* node = files; node != nullptr; node = node->next) {
        if (char* path = localPathOf(G_OBJECT(node->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // setSubmenu and appendItem take their own references; every reference
    // made here is released once handed on, except the root item's, which
    // goes to the caller with the returned list.
    GObjectMenuBuilder builder;
    if (!buildMenu(paths, &builder)) return nullptr;
    const char* title = g_menuTitle != nullptr ? g_menuTitle : "Larkspire";
    ObjectRef root(g_host->newMenuItem("LKExtension::root", title, ""));
    g_host->setSubmenu(root.get(), builder.root());
    return g_list_append(nullptr, root.release());
}

}  // namespace ShellExtProvider
