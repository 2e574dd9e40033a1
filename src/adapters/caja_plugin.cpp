#include "caja_plugin.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <libcaja-extension/caja-extension-types.h>
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>
#include <libcaja-extension/caja-menu.h>

#include "ShellExtLog.h"

#define LK_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Module globals

static GType g_extensionType = 0;
static GType g_providerTypes[1];

// ---------------------------------------------------------------------------
// Caja's calls

namespace {

GFile* hostLocation(GObject* fileInfo) {
    return caja_file_info_get_location(CAJA_FILE_INFO(fileInfo));
}

GFile* hostParentLocation(GObject* fileInfo) {
    return caja_file_info_get_parent_location(CAJA_FILE_INFO(fileInfo));
}

char* hostName(GObject* fileInfo) {
    return caja_file_info_get_name(CAJA_FILE_INFO(fileInfo));
}

void hostAddEmblem(GObject* fileInfo, const char* name) {
    caja_file_info_add_emblem(CAJA_FILE_INFO(fileInfo), name);
}

GObject* hostLookup(GFile* location) {
    return G_OBJECT(caja_file_info_lookup(location));
}

// Caja asks for the file's information again before
// caja_file_info_invalidate_extension_info returns, for any file it has
// loaded, shown or not.
void hostInvalidate(GObject* fileInfo) {
    caja_file_info_invalidate_extension_info(CAJA_FILE_INFO(fileInfo));
}

GObject* hostNewMenuItem(const char* name, const char* label, const char* tip) {
    return G_OBJECT(caja_menu_item_new(name, label, tip, nullptr));
}

GObject* hostNewMenu() {
    return G_OBJECT(caja_menu_new());
}

void hostSetSubmenu(GObject* item, GObject* menu) {
    caja_menu_item_set_submenu(CAJA_MENU_ITEM(item), CAJA_MENU(menu));
}

void hostItemsChanged(GObject* provider) {
    caja_menu_provider_emit_items_updated_signal(CAJA_MENU_PROVIDER(provider));
}

void hostAppendItem(GObject* menu, GObject* item) {
    caja_menu_append_item(CAJA_MENU(menu), CAJA_MENU_ITEM(item));
}

const ShellExtHostCalls kCajaCalls = {
    hostLocation,    hostParentLocation, hostName,       hostAddEmblem,  hostLookup, hostInvalidate,
    hostNewMenuItem, hostNewMenu,        hostSetSubmenu, hostAppendItem, true,       nullptr,
    hostItemsChanged};

}  // namespace

const ShellExtHostCalls* cajaHostCalls() {
    return &kCajaCalls;
}

// ---------------------------------------------------------------------------
// Provider callbacks

// Called one file at a time for every file of a folder, which Caja shows
// only after the last answer; again for a file whose information was
// invalidated. Answers from memory only.
static CajaOperationResult updateFileInfo(CajaInfoProvider*, CajaFileInfo* file, GClosure*,
                                          CajaOperationHandle**) {
    ShellExtProvider::updateFileInfo(G_OBJECT(file));
    return CAJA_OPERATION_COMPLETE;
}

// Called on every change of the selection (also for an empty one), about
// 100 ms after an information change of any file in the view, and when the
// menu's entries are about to be shown or chosen.
static GList* getFileItems(CajaMenuProvider* provider, GtkWidget*, GList* files) {
    return ShellExtProvider::fileItems(G_OBJECT(provider), files);
}

// ---------------------------------------------------------------------------
// Type registration

static void extensionClassInit(gpointer, gpointer) {}

static void extensionInstanceInit(GTypeInstance*, gpointer) {}

static void extensionMenuProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<CajaMenuProviderIface*>(iface)->get_file_items = getFileItems;
}

static void extensionInfoProviderIfaceInit(gpointer iface, gpointer) {
    static_cast<CajaInfoProviderIface*>(iface)->update_file_info = updateFileInfo;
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
    g_type_module_add_interface(module, g_extensionType, caja_menu_provider_get_type(),
                                &menu_provider_iface_info);
    g_type_module_add_interface(module, g_extensionType, caja_info_provider_get_type(),
                                &info_provider_iface_info);
}

// ---------------------------------------------------------------------------
// Entry points. As in every host, initialize starts nothing: the first
// provider call does. Caja does not unload a disabled extension (it keeps it
// loaded and calls none of its providers) and does not call shutdown on
// quitting; the Caja list of extensions names the module from its
// .caja-extension description file.

LK_EXPORT void caja_module_initialize(GTypeModule* module) {
    registerExtensionType(module);
    g_providerTypes[0] = g_extensionType;
    ShellExtProvider::initialize(&kCajaCalls);
}

LK_EXPORT void caja_module_list_types(const GType** types, int* num_types) {
    *types = g_providerTypes;
    *num_types = 1;
}

LK_EXPORT void caja_module_shutdown(void) {
    ShellExtLog::logit(false, LOG_INFO, "caja_module_shutdown() \n");
    ShellExtProvider::shutdown();
}
