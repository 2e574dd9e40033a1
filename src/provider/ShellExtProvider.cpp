#include "ShellExtProvider.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "FilePaths.h"
#include "HostRedraws.h"
#include "MenuQuery.h"
#include "ShellExtAPI.h"
#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "SplitPath.h"
#include "ViewTop.h"
#include "linuxUtils.h"

namespace {

// What the shared cache tells: each path whose emblem may have changed goes
// to the redraw hand-off, with its new state when it has one.
class RedrawListener final : public StateListener {
  public:
    void stateStored(const std::string& path, LKOverlay state, bool blank) override {
        updateFileOverlay(path.c_str(), state, true, blank);
    }
    void stateCleared(const std::string& path) override {
        updateFileOverlay(path.c_str(), LK_OVERLAY_NONE, false);
    }
};

// A weak reference to a GObject, cleared when it is destroyed: an object
// that outlives the module must not keep the address of a reference in the
// module's memory. Main thread only.
class WeakObject {
  public:
    WeakObject() { g_weak_ref_init(&ref_, nullptr); }
    ~WeakObject() { g_weak_ref_clear(&ref_); }
    WeakObject(const WeakObject&) = delete;
    WeakObject& operator=(const WeakObject&) = delete;
    void set(GObject* object) { g_weak_ref_set(&ref_, object); }
    // A new reference (g_object_unref it), or null.
    GObject* get() { return static_cast<GObject*>(g_weak_ref_get(&ref_)); }

  private:
    GWeakRef ref_;
};

// Everything the module keeps, in one object. Its members are constructed at
// load in this order and destroyed at unload in the reverse one: the
// services first, releasing the shared cache (whose workers may still tell
// redraws) while the hand-off and the Space registry still exist. Main
// thread only, but for the hand-off (any thread, its own lock) and the
// redraw gate (atomic).
struct Module {
    // The file manager the module is loaded into; set by attachHost.
    const ShellExtHostCalls* host = nullptr;
    // The redraw gate: closed at load, opened by the first info call.
    std::atomic<bool> delayOverlayUpdate{true};
    RedrawHandOff redrawHandOff;
    HostRedraws hostRedraws{&host, &redrawHandOff};
    RedrawListener listener;
    // The files likely at the top of each folder's view.
    ViewTop::Guess viewTop;
    // The folder of the last file asked about, and its path.
    ShownFilePaths lastFolder;
    // The client's socket path, set by initialize; whether the workers run.
    std::string pipe;
    bool started = false;
    char* menuTitle = nullptr;  // allocated once, never freed
    // The menu provider that asked last, told when a late answer comes.
    WeakObject menuProvider;
    ShellExtMenuAPI menuAPI;
    ShellExtOverlayAPI overlayAPI;
    // The menu query's worker, stopped first.
    MenuQuery menuQuery;
};

Module module;

// `base`, or `base` + "." + `index` for a host that needs unique names.
std::string itemName(const char* base, unsigned index) {
    std::string name = base;
    if (module.host->uniqueItemNames) name += "." + std::to_string(index);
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
    // The files at the top of their folder's view are fetched first, so that
    // a large folder appears with their emblems.
    const auto [folder, name] = ShellExtUtils::splitPath(path);
    const bool onTop = module.viewTop.onTop(folder, name, now);
    bool known = false;
    const LKOverlay state = module.overlayAPI.getFileOverlay(path, onTop, &known);
    // A file answered from its state is remembered too (so that a flood does
    // not push its state out of the cache), except in a call that answers a
    // redraw of ours: that file was remembered when it was first asked
    // about, and at a large folder's release each such call would replace the
    // oldest remembered path.
    if (known && !answer) ShownPaths::remember(path.c_str());
    return state;
}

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

// The menu query brought, late, the items of the selection asked about last:
// the host is told, so that it asks again.
void menuAnswerArrived(void*) {
    if (module.host == nullptr || module.host->itemsChanged == nullptr) return;
    if (GObject* provider = module.menuProvider.get()) {
        module.host->itemsChanged(provider);
        g_object_unref(provider);
    }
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
        if (root_ == nullptr) root_ = module.host->newMenu();
        return root_;
    }

    void* addSubmenu(const char* title, unsigned index) override {
        const ShellExtHostCalls& host = *module.host;
        ObjectRef menu(host.newMenu());
        ObjectRef item(
            host.newMenuItem(itemName("LKExtension::submenu", index).c_str(), title, ""));
        host.setSubmenu(item.get(), menu.get());
        host.appendItem(root(), item.get());
        return menu.get();  // the submenu item keeps it alive
    }

    void addAction(void* menu, const char* label, unsigned index,
                   std::unique_ptr<ShellExtProvider::MenuChoice> choice) override {
        const ShellExtHostCalls& host = *module.host;
        ObjectRef action(
            host.newMenuItem(itemName("LKExtension::menuAction", index).c_str(), label, ""));
        g_signal_connect_data(action.get(), "activate", G_CALLBACK(menuActionCB), choice.release(),
                              &freeMenuChoice, GConnectFlags(0));
        host.appendItem(menu != nullptr ? static_cast<GObject*>(menu) : root(), action.get());
    }

  private:
    GObject* root_ = nullptr;
};

// What the module holds for the host's views and menus: the menu query, the
// pending redraws and their kept answers, the last folder and the view's top.
// Thread: main.
void forgetHostState() {
    module.menuQuery.stop();
    module.menuProvider.set(nullptr);
    module.redrawHandOff.cancel();
    module.hostRedraws.clear();
    module.lastFolder.forget();
    module.viewTop.clear();
}

}  // namespace

ShellExtMenuAPI& g_menuAPI = module.menuAPI;
ShellExtOverlayAPI& g_overlayAPI = module.overlayAPI;
std::atomic<bool>& delayOverlayUpdate = module.delayOverlayUpdate;

bool redrawPending() {
    return module.redrawHandOff.pending();
}

size_t queuedRedraws() {
    return module.redrawHandOff.queued();
}

void updateFileOverlay(const char* path, LKOverlay state, bool stored, bool blank) {
    if (module.delayOverlayUpdate.load()) {
        ShellExtLog::logit(false, LOG_DEBUG, "Early updateFileOverlay() call ignored");
        return;
    }
    if (path == nullptr) {
        ShellExtLog::logit(false, LOG_INFO, "updateFileOverlay() called with nullptr path");
        return;
    }
    module.redrawHandOff.post(path,
                              stored ? RedrawHandOff::told(state, blank) : RedrawHandOff::kLookUp);
}

namespace ShellExtProvider {

void attachHost(const ShellExtHostCalls* host) {
    module.host = host;
    module.redrawHandOff.setTarget(&module.hostRedraws);
    module.overlayAPI.setListener(&module.listener);
}

StateListener* listener() {
    return &module.listener;
}

void initialize(const ShellExtHostCalls* host) {
    attachHost(host);
    module.pipe = NativeUtils::getNamedPipe(nullptr, nullptr);
    module.menuAPI.init(module.pipe.c_str());
    module.menuQuery.init(module.pipe.c_str());
    module.menuQuery.setLateAnswer(&menuAnswerArrived, nullptr);
    if (module.menuTitle == nullptr) {
        module.menuTitle = strdup(ShellExtUtils::getMainMenuTitle());
        module.menuTitle[0] =
            static_cast<char>(toupper(static_cast<unsigned char>(module.menuTitle[0])));
    }
}

void setParameters(const Parameters& parameters) {
    module.menuAPI.setOptions(parameters.menu);
    module.menuQuery.setOptions(parameters.menu, parameters.menuAskMs);
    module.overlayAPI.setTimings(parameters.workers);
    module.redrawHandOff.setTiming(parameters.redraws);
}

void ensureStarted() {
    if (module.started) return;
    module.started = true;
    // The views' name sort follows the locale's collation: letters without
    // case in most locales, by their bytes in the C locale.
    ViewTop::setCaseBlind(g_utf8_collate("a", "B") < 0);
    NativeUtils::initExtension();
    module.overlayAPI.init(module.pipe.c_str());
}

bool started() {
    return module.started;
}

void shutdown() {
    if (!module.started) return;
    module.started = false;
    // Stopping the observer empties the cache, which queues a redraw per
    // cached path: they are dropped with the pending callback afterwards.
    module.overlayAPI.release();
    forgetHostState();
    NativeUtils::finishExtension();
}

void reset() {
    {
        std::lock_guard<std::mutex> guard(ShellExtUtils::spaceListLock);
        ShellExtUtils::spaceList.clear();
    }
    ShownPaths::forget();
    forgetHostState();
    module.redrawHandOff.resetHistory();
    setParameters(Parameters());
    module.delayOverlayUpdate.store(false);
}

const char* menuTitle() {
    return module.menuTitle;
}

void updateFileInfo(GObject* fileInfo) {
    ensureStarted();
    bool answer = false;
    const gint64 now = module.redrawHandOff.noteInfoCall(&answer);
    // A call that answers a redraw of ours takes the state told with that
    // redraw: the file's path is not needed, and the file was remembered as
    // shown when it was first asked about. A state without emblem gets no
    // emblem call: an empty name only makes the file manager warn.
    LKOverlay kept = LK_OVERLAY_NONE;
    if (module.hostRedraws.take(fileInfo, now, &kept)) {
        if (const char* name = NativeUtils::overlayIconName(kept)) {
            module.host->addEmblem(fileInfo, name);
        }
        module.delayOverlayUpdate.store(false);
        return;
    }
    // One buffer, reused: the main thread's only caller.
    static std::string path;
    if (module.lastFolder.pathOf(*module.host, fileInfo, &path)) {
        if (const char* name = NativeUtils::overlayIconName(stateOfShown(path, now, answer))) {
            module.host->addEmblem(fileInfo, name);
            module.redrawHandOff.answered(path);
        }
    }
    module.delayOverlayUpdate.store(false);
}

const char* emblemForPath(const std::string& path, bool answer) {
    ensureStarted();
    bool counted = false;
    const gint64 now =
        answer ? g_get_monotonic_time() : module.redrawHandOff.noteInfoCall(&counted);
    const char* name = NativeUtils::overlayIconName(stateOfShown(path, now, answer || counted));
    module.delayOverlayUpdate.store(false);
    return name;
}

void choose(const MenuChoice& choice) {
    performChoice(module.menuAPI, choice);
}

bool buildMenu(const std::vector<std::string>& paths, MenuBuilder* builder) {
    ensureStarted();
    if (paths.empty()) return false;
    const std::shared_ptr<const MenuQuery::Answer> answer = module.menuQuery.ask(paths);
    if (!answer) return false;
    buildMenuFrom(*answer, builder);
    return true;
}

GList* fileItems(GObject* provider, GList* files) {
    ensureStarted();
    const ShellExtHostCalls& host = *module.host;
    std::vector<std::string> paths;
    for (GList* node = files; node != nullptr; node = node->next) {
        if (char* path = localPathOf(host, G_OBJECT(node->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // The provider to tell when the answer comes after this ask.
    if (!paths.empty()) module.menuProvider.set(provider);
    // setSubmenu and appendItem take their own references; every reference
    // made here is released once handed on, except the root item's, which
    // goes to the caller with the returned list.
    GObjectMenuBuilder builder;
    if (!buildMenu(paths, &builder)) return nullptr;
    const char* title = module.menuTitle != nullptr ? module.menuTitle : "Larkspire";
    ObjectRef root(host.newMenuItem("LKExtension::root", title, ""));
    host.setSubmenu(root.get(), builder.root());
    return g_list_append(nullptr, root.release());
}

}  // namespace ShellExtProvider
