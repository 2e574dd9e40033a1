#include "nemo_plugin.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <libnemo-extension/nemo-extension-types.h>
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <libnemo-extension/nemo-menu.h>
#include <libnemo-extension/nemo-name-and-desc-provider.h>

#include "ShellExtLog.h"

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

const char kNemoNameAndDesc[] =
    "Larkspire:::Sync state emblems and the Larkspire menu for files in Larkspire Spaces";

// ---------------------------------------------------------------------------
// Module globals

static GType g_extensionType = 0;
static GType g_providerTypes[1];

// ---------------------------------------------------------------------------
// Nemo's calls

namespace {

GFile* hostLocation(GObject* fileInfo) {
    return nemo_file_info_get_location(NEMO_FILE_INFO(fileInfo));
}

GFile* hostParentLocation(GObject* fileInfo) {
    return nemo_file_info_get_parent_location(NEMO_FILE_INFO(fileInfo));
}

char* hostName(GObject* fileInfo) {
    return nemo_file_info_get_name(NEMO_FILE_INFO(fileInfo));
}

void hostAddEmblem(GObject* fileInfo, const char* name) {
    nemo_file_info_add_emblem(NEMO_FILE_INFO(fileInfo), name);
}

GObject* hostLookup(GFile* location) {
    return G_OBJECT(nemo_file_info_lookup(location));
}

// Nemo asks for the file's information again before
// nemo_file_info_invalidate_extension_info returns, for a file it has shown.
void hostInvalidate(GObject* fileInfo) {
    nemo_file_info_invalidate_extension_info(NEMO_FILE_INFO(fileInfo));
}

GObject* hostNewMenuItem(const char* name, const char* label, const char* tip) {
    return G_OBJECT(nemo_menu_item_new(name, label, tip, nullptr));
}

GObject* hostNewMenu() {
    return G_OBJECT(nemo_menu_new());
}

void hostSetSubmenu(GObject* item, GObject* menu) {
    nemo_menu_item_set_submenu(NEMO_MENU_ITEM(item), NEMO_MENU(menu));
}

void hostItemsChanged(GObject* provider) {
    nemo_menu_provider_emit_items_updated_signal(NEMO_MENU_PROVIDER(provider));
}

void hostAppendItem(GObject* menu, GObject* item) {
    nemo_menu_append_item(NEMO_MENU(menu), NEMO_MENU_ITEM(item));
}

const ShellExtHostCalls kNemoCalls = {
    hostLocation,    hostParentLocation, hostName,       hostAddEmblem,  hostLookup, hostInvalidate,
    hostNewMenuItem, hostNewMenu,        hostSetSubmenu, hostAppendItem, true,       nullptr,
    hostItemsChanged};

}  // namespace

const ShellExtHostCalls* nemoHostCalls() {
    return &kNemoCalls;
}

// ---------------------------------------------------------------------------
// Provider callbacks

// Called one file at a time for about the first 150 files of a folder and
// then for files that come into view; again for a file whose information was
// invalidated. Answers from memory only.
static NemoOperationResult updateFileInfo(NemoInfoProvider*, NemoFileInfo* file, GClosure*,
                                          NemoOperationHandle**) {
    ShellExtProvider::updateFileInfo(G_OBJECT(file));
    return NEMO_OPERATION_COMPLETE;
}

// Called when the context menu opens, and when its entries are about to be
// shown or chosen; not on selection changes.
static GList* getFileItems(NemoMenuProvider* provider, GtkWidget*, GList* files) {
    return ShellExtProvider::fileItems(G_OBJECT(provider), files);
}

// Read by Nemo's plugin manager (also in its helper process, which never
// uses the other providers). The list and its strings go to the caller.
static GList* getNameAndDesc(NemoNameAndDescProvider*) {
    return g_list_append(nullptr, g_strdup(kNemoNameAndDesc));
}

// ---------------------------------------------------------------------------
// Type registration

static void extensionClassInit(gpointer, gpointer) {}

static void extensionInstanceInit(GTypeInstance*, gpointer) {}

static void extensionMenuProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NemoMenuProviderInterface*>(iface)->get_file_items = getFileItems;
}

static void extensionInfoProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<NemoInfoProviderInterface*>(iface)->update_file_info = updateFileInfo;
}

static void extensionNameAndDescIfaceInit(gpointer iface, gpointer) {
    static_cast<NemoNameAndDescProviderInterface*>(iface)->get_name_and_desc = getNameAndDesc;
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
static const GInterfaceInfo name_and_desc_iface_info = {extensionNameAndDescIfaceInit, nullptr,
                                                        nullptr};

static void registerExtensionType(GTypeModule* module) {
    g_extensionType =
        g_type_module_register_type(module, G_TYPE_OBJECT, "LKExtension", &info, GTypeFlags(0));
    g_type_module_add_interface(module, g_extensionType, nemo_menu_provider_get_type(),
                                &menu_provider_iface_info);
    g_type_module_add_interface(module, g_extensionType, nemo_info_provider_get_type(),
                                &info_provider_iface_info);
    g_type_module_add_interface(module, g_extensionType, nemo_name_and_desc_provider_get_type(),
                                &name_and_desc_iface_info);
}

// ---------------------------------------------------------------------------
// Entry points. Nemo calls initialize, list_types and, for an extension the
// user disabled, shutdown at once, and then unloads the module. Its plugin
// manager's helper runs initialize and list_types in a process with no main
// loop. So initialize starts nothing: the first provider call does.

LK_EXPORT void nemo_module_initialize(GTypeModule* module) {
    registerExtensionType(module);
    g_providerTypes[0] = g_extensionType;
    ShellExtProvider::initialize(&kNemoCalls);
}

LK_EXPORT void nemo_module_list_types(const GType** types, int* num_types) {
    *types = g_providerTypes;
    *num_types = 1;
}

LK_EXPORT void nemo_module_shutdown(void) {
    ShellExtLog::logit(false, LOG_INFO, "nemo_module_shutdown() \n");
    ShellExtProvider::shutdown();
}
