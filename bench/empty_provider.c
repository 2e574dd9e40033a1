/* An emblem provider for Nautilus that does nothing: its update_file_info
 * returns at once. The folder benchmark loads it ("empty" mode) to measure
 * what any emblem extension costs the file manager before the extension's
 * own work: Nautilus calls an info provider for every file and handles
 * each answer. */
#include <nautilus-extension.h>

static GType empty_type;

static NautilusOperationResult update_file_info(NautilusInfoProvider* provider,
                                                NautilusFileInfo* file, GClosure* update_complete,
                                                NautilusOperationHandle** handle) {
    (void)provider;
    (void)file;
    (void)update_complete;
    (void)handle;
    return NAUTILUS_OPERATION_COMPLETE;
}

static void info_provider_init(gpointer iface, gpointer data) {
    (void)data;
    ((NautilusInfoProviderInterface*)iface)->update_file_info = update_file_info;
}

void nautilus_module_initialize(GTypeModule* module) {
    static const GTypeInfo info = {sizeof(GObjectClass), NULL, NULL, NULL, NULL, NULL,
                                   sizeof(GObject),      0,    NULL, NULL};
    static const GInterfaceInfo provider = {info_provider_init, NULL, NULL};
    empty_type = g_type_module_register_type(module, G_TYPE_OBJECT, "LKEmptyProvider", &info, 0);
    g_type_module_add_interface(module, empty_type, NAUTILUS_TYPE_INFO_PROVIDER, &provider);
}

void nautilus_module_shutdown(void) {}

void nautilus_module_list_types(const GType** types, int* num_types) {
    static GType list[1];
    list[0] = empty_type;
    *types = list;
    *num_types = 1;
}
