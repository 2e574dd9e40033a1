#include "nautilus_plugin.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
extern "C" {
#include <nautilus-extension.h>
}

#include "ShellExtLog.h"
#ifdef LK_CALLBACK_TIMING
#include "CallbackTiming.h"
#endif

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Module globals

static GType g_extensionType = 0;
static GType g_providerTypes[1];
static GObjectClass* g_parentClass = nullptr;

// ---------------------------------------------------------------------------
// Nautilus's calls

namespace {

GFile* hostLocation(GObject* fileInfo) {
    return nautilus_file_info_get_location(NAUTILUS_FILE_INFO(fileInfo));
}

GFile* hostParentLocation(GObject* fileInfo) {
    return nautilus_file_info_get_parent_location(NAUTILUS_FILE_INFO(fileInfo));
}

char* hostName(GObject* fileInfo) {
    return nautilus_file_info_get_name(NAUTILUS_FILE_INFO(fileInfo));
}

void hostAddEmblem(GObject* fileInfo, const char* name) {
    nautilus_file_info_add_emblem(NAUTILUS_FILE_INFO(fileInfo), name);
}

GObject* hostLookup(GFile* location) {
    return G_OBJECT(nautilus_file_info_lookup(location));
}

void hostInvalidate(GObject* fileInfo) {
    nautilus_file_info_invalidate_extension_info(NAUTILUS_FILE_INFO(fileInfo));
}

GObject* hostNewMenuItem(const char* name, const char* label, const char* tip) {
    return G_OBJECT(nautilus_menu_item_new(name, label, tip, nullptr));
}

GObject* hostNewMenu() {
    return G_OBJECT(nautilus_menu_new());
}

void hostSetSubmenu(GObject* item, GObject* menu) {
    nautilus_menu_item_set_submenu(NAUTILUS_MENU_ITEM(item), NAUTILUS_MENU(menu));
}

void hostItemsChanged(GObject* provider) {
    nautilus_menu_provider_emit_items_updated_signal(NAUTILUS_MENU_PROVIDER(provider));
}

void hostAppendItem(GObject* menu, GObject* item) {
    nautilus_menu_append_item(NAUTILUS_MENU(menu), NAUTILUS_MENU_ITEM(item));
}

const ShellExtHostCalls kNautilusCalls = {
    hostLocation,    hostParentLocation, hostName,       hostAddEmblem,  hostLookup, hostInvalidate,
    hostNewMenuItem, hostNewMenu,        hostSetSubmenu, hostAppendItem, false,      nullptr,
    hostItemsChanged};

}  // namespace

const ShellExtHostCalls* nautilusHostCalls() {
    return &kNautilusCalls;
}

// ---------------------------------------------------------------------------
// Provider callbacks

// Called for every file Nautilus shows, one at a time, and again for a file
// whose information was invalidated. Answers from memory only.
static NautilusOperationResult updateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file,
                                              GClosure*, NautilusOperationHandle**) {
#ifdef LK_CALLBACK_TIMING
    CallbackTiming::CallbackTimer timer;
#endif
    ShellExtProvider::updateFileInfo(G_OBJECT(file));
    return NAUTILUS_OPERATION_COMPLETE;
}

// Called on every change of the selection (also for an empty one) and when
// the menu opens.
static GList* getFileItems(NautilusMenuProvider* provider, GList* files) {
    return ShellExtProvider::fileItems(G_OBJECT(provider), files);
}

// ---------------------------------------------------------------------------
// Type registration

static void extensionClassInit(gpointer klass, gpointer) {
    g_parentClass = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
}

static void extensionInstanceInit(GTypeInstance*, gpointer) {}

static void extensionMenuProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = getFileItems;
}

static void extensionInfoProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NautilusInfoProviderInterface*>(iface)->update_file_info = updateFileInfo;
}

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
    ShellExtProvider::initialize(&kNautilusCalls);
}

LK_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = g_providerTypes;
    *num_types = 1;
}

// Nautilus does not call it on quitting; a host that unloads the module
// calls it first.
LK_EXPORT void nautilus_module_shutdown(void) {
    ShellExtLog::logit(false, LOG_INFO, "nautilus_module_shutdown() \n");
    ShellExtProvider::shutdown();
}
