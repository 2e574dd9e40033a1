#include "nautilus_plugin.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ShellExtAPI.h"
#include "ShellExtLog.h"
#include "linuxUtils.h"

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Module globals

static GType g_extensionType = 0;
static GType g_providerTypes[1];
static GObjectClass* g_parentClass = nullptr;
static char* g_menuTitle = nullptr;

std::atomic<bool> delayOverlayUpdate{true};

// ---------------------------------------------------------------------------
// Redraw hand-off. Workers queue paths; one idle callback on the default main
// context drains the queue. redrawLock is innermost: nothing else is taken
// while it is held.

namespace {

class RedrawHandOff {
  public:
    RedrawHandOff() = default;
    RedrawHandOff(const RedrawHandOff&) = delete;
    RedrawHandOff& operator=(const RedrawHandOff&) = delete;

    // The main loop does not run while static objects are destroyed; a
    // pending callback must not outlive the module's code.
    ~RedrawHandOff() {
        std::lock_guard<std::mutex> guard(lock_);
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
    }

    // Thread: any. The first path of a batch arms one callback a few
    // milliseconds ahead, at idle priority; the paths that follow in that
    // time join the batch. A burst of events thus costs the main loop one
    // wake-up, not one per event, and the delay is below what the eye sees.
    void post(const char* path) {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.emplace_back(path);
        if (source_ != nullptr) return;
        source_ = g_timeout_source_new(kBatchMs);
        g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
        g_source_set_callback(source_, &RedrawHandOff::flush, this, nullptr);
        g_source_attach(source_, nullptr);
    }

    // Thread: any.
    bool pending() {
        std::lock_guard<std::mutex> guard(lock_);
        return source_ != nullptr;
    }

  private:
    // Thread: main (the default main context).
    static gboolean flush(gpointer self) {
        auto* handOff = static_cast<RedrawHandOff*>(self);
        std::vector<std::string> batch;
        {
            std::lock_guard<std::mutex> guard(handOff->lock_);
            batch.swap(handOff->queue_);
            g_source_unref(handOff->source_);
            handOff->source_ = nullptr;
        }
        for (const std::string& path : batch) invalidate(path.c_str());
        return G_SOURCE_REMOVE;
    }

    static void invalidate(const char* path) {
        GFile* location = g_file_new_for_path(path);
        if (location == nullptr) {
            ShellExtLog::logit(false, LOG_DEBUG, "g_file_new_for_path(%s) failed\n", path);
            return;
        }
        NautilusFileInfo* file = nautilus_file_info_lookup(location);
        if (file != nullptr) {
            nautilus_file_info_invalidate_extension_info(file);
            g_object_unref(file);
        } else {
            ShellExtLog::logit(false, LOG_DEBUG, "nautilus_file_info_lookup(%s) failed\n", path);
        }
        g_object_unref(location);
    }

    static constexpr guint kBatchMs = 5;

    std::mutex lock_;
    std::vector<std::string> queue_;  // guarded by lock_
    GSource* source_ = nullptr;       // guarded by lock_; the pending callback
};

RedrawHandOff redrawHandOff;

}  // namespace

// The two services, constructed at load in this order and destroyed in the
// reverse order at unload: the facade first, releasing the shared cache while
// the redraw hand-off above and the Space registry still exist.
static ShellExtMenuAPI g_menuAPI;
static ShellExtOverlayAPI g_overlayAPI;

bool redrawPending() {
    return redrawHandOff.pending();
}

void updateFileOverlay(const char* path, LKOverlay) {
    if (delayOverlayUpdate.load()) {
        ShellExtLog::logit(false, LOG_DEBUG, "Early updateFileOverlay() call ignored");
        return;
    }
    if (path == nullptr) {
        ShellExtLog::logit(false, LOG_INFO, "updateFileOverlay() called with nullptr path");
        return;
    }
    redrawHandOff.post(path);
}

// ---------------------------------------------------------------------------
// Provider callbacks

// Called for every file the file manager shows, one at a time, and again for
// a file whose information was invalidated. Answers from memory only.
static NautilusOperationResult updateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file,
                                              GClosure*, NautilusOperationHandle**) {
    GFile* location = nautilus_file_info_get_location(file);
    if (location != nullptr) {
        char* path = g_file_get_path(location);
        if (path != nullptr) {
            NativeUtils::rememberShownPath(path);
            if (ShellExtUtils::isInSpace(path)) {
                const LKOverlay state = g_overlayAPI.getFileOverlay(path);
                // A state without emblem gets no emblem call: an empty name
                // only makes the file manager warn.
                if (const char* name = NativeUtils::overlayIconName(state)) {
                    nautilus_file_info_add_emblem(file, name);
                }
            }
            g_free(path);
        }
        g_object_unref(location);
    }
    delayOverlayUpdate.store(false);
    return NAUTILUS_OPERATION_COMPLETE;
}

// Runs when the user chooses one of the client's items; `user_data` holds
// the item's index in g_menuAPI's list as it was when the menu was built.
static void menuActionCB(NautilusMenuItem*, gpointer user_data) {
    g_menuAPI.performMenuItemAction(static_cast<unsigned>(GPOINTER_TO_SIZE(user_data)), false);
}

// Owns one reference to a menu object until it is handed on.
template <typename T>
struct GObjectRef {
    explicit GObjectRef(T* object) : object(object) {}
    ~GObjectRef() {
        if (object != nullptr) g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    T* release() {
        T* taken = object;
        object = nullptr;
        return taken;
    }
    T* object;
};

// Called on every change of the selection (also for an empty one) and when
// the menu opens. Asks the client for its items only when the selection
// holds local paths; blocks for at most the menu query's time-out.
static GList* getFileItems(NautilusMenuProvider*, GList* files) {
    std::vector<std::string> paths;
    for (GList* node = files; node != nullptr; node = node->next) {
        GFile* location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(node->data));
        if (location == nullptr) continue;
        if (char* path = g_file_get_path(location)) {
            paths.emplace_back(path);
            g_free(path);
        }
        g_object_unref(location);
    }
    if (paths.empty()) return nullptr;
    if (!g_menuAPI.setMenuItems(paths, true, false) || g_menuAPI.menuItemCount() == 0) {
        return nullptr;
    }

    // set_submenu and append_item take their own references; every reference
    // made here is released once handed on, except the root item's, which
    // goes to the caller with the returned list.
    GObjectRef<NautilusMenuItem> root(
        nautilus_menu_item_new("LKExtension::root", g_menuTitle, "", nullptr));
    GObjectRef<NautilusMenu> rootMenu(nautilus_menu_new());
    nautilus_menu_item_set_submenu(root.object, rootMenu.object);

    NautilusMenu* groupMenu = nullptr;  // owned by its submenu item
    const char* groupTitle = nullptr;
    for (unsigned i = 0; i < g_menuAPI.menuItemCount(); ++i) {
        const char* title = g_menuAPI.getMenuItemTitle(i);
        const char* submenu = g_menuAPI.getMenuItemSubmenu(i);
        GObjectRef<NautilusMenuItem> action(
            nautilus_menu_item_new("LKExtension::menuAction", title, "", nullptr));
        g_signal_connect_data(action.object, "activate", G_CALLBACK(menuActionCB),
                              GSIZE_TO_POINTER(static_cast<gsize>(i)), nullptr, GConnectFlags(0));
        if (submenu == nullptr) {
            nautilus_menu_append_item(rootMenu.object, action.object);
            continue;
        }
        if (groupTitle != nullptr && strcmp(groupTitle, submenu) != 0) groupTitle = nullptr;
        if (groupTitle == nullptr) {
            GObjectRef<NautilusMenu> menu(nautilus_menu_new());
            GObjectRef<NautilusMenuItem> item(
                nautilus_menu_item_new("LKExtension::submenu", submenu, "", nullptr));
            nautilus_menu_item_set_submenu(item.object, menu.object);
            nautilus_menu_append_item(rootMenu.object, item.object);
            groupMenu = menu.object;  // the submenu item keeps it alive
            groupTitle = submenu;
        }
        nautilus_menu_append_item(groupMenu, action.object);
    }
    return g_list_append(nullptr, root.release());
}

// ---------------------------------------------------------------------------
// Type registration

static void extensionClassInit(gpointer klass, gpointer) {
    g_parentClass = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
}

static void extensionInstanceInit(GTypeInstance*, gpointer) {}

// Only the slot for selected files is filled. get_background_items stays unset, so the type adds
// nothing to the menu of a folder's background.
static void extensionMenuProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = getFileItems;
}

// cancel_update can stay unset because updateFileInfo leaves no operation pending.
static void extensionInfoProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NautilusInfoProviderInterface*>(iface)->update_file_info = updateFileInfo;
}

// Both sizes are those of plain GObject, as the type has no class members or instance fields of
// its own. A derived struct would need its own size here, or its fields would lie outside the
// allocation.
static const GTypeInfo info = {
    sizeof(GObjectClass),   // class_size
    nullptr,                // base_init
    nullptr,                // base_finalize
    extensionClassInit,     // class_init
    nullptr,                // class_finalize
    nullptr,                // class_data
    sizeof(GObject),        // instance_size
    0,                      // n_preallocs
    extensionInstanceInit,  // instance_init
    nullptr,                // value_table
};

static const GInterfaceInfo menu_provider_iface_info = {extensionMenuProviderIfaceInit, nullptr,
                                                        nullptr};
static const GInterfaceInfo info_provider_iface_info = {extensionInfoProviderIfaceInit, nullptr,
                                                        nullptr};

static void registerExtensionType(GTypeModule* module) {
    // Registering through the GTypeModule ties the type to this library, so GObject can let the
    // code be unloaded and registered again under the same name.
    g_extensionType =
        g_type_module_register_type(module, G_TYPE_OBJECT, "LKExtension", &info, GTypeFlags(0));
    g_type_module_add_interface(module, g_extensionType, nautilus_menu_provider_get_type(),
                                &menu_provider_iface_info);
    g_type_module_add_interface(module, g_extensionType, nautilus_info_provider_get_type(),
                                &info_provider_iface_info);
}

// ---------------------------------------------------------------------------
// Entry points

LK_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    registerExtensionType(module);
    g_providerTypes[0] = g_extensionType;
    NativeUtils::initExtension();
    const std::string pipe = NativeUtils::getNamedPipe(nullptr, nullptr);
    g_menuAPI.init(pipe.c_str());
    g_overlayAPI.init(pipe.c_str());
    if (g_menuTitle == nullptr) {
        g_menuTitle = strdup(ShellExtUtils::getMainMenuTitle());
        g_menuTitle[0] = static_cast<char>(toupper(static_cast<unsigned char>(g_menuTitle[0])));
    }
}

// Nautilus gets a pointer to the static array, not a copy, so the array must outlive this call and
// is not the caller's to free.
LK_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = g_providerTypes;
    *num_types = 1;
}

LK_EXPORT void nautilus_module_shutdown(void) {
    ShellExtLog::logit(false, LOG_INFO, "nautilus_module_shutdown() \n");
}
