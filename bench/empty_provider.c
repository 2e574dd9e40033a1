/* An emblem provider for Nautilus that does nothing, or only attaches an
 * emblem: its update_file_info returns at once, after attaching the emblem
 * that LK_EMPTY_PROVIDER_EMBLEM names (read at load) to every file when it
 * is set. The folder benchmark loads it to measure what any emblem
 * extension costs the file manager before the extension's own work:
 * Nautilus calls an info provider for every file and handles each answer
 * ("empty" mode), and keeps and draws an emblem for every file that gets one
 * ("emblem" mode). Like the module built with LK_CALLBACK_TIMING, it appends
 * "update_file_info calls=N total_ns=T max_ns=M" at exit to the file that
 * LK_CALLBACK_TIMING_FILE names. */
#include <nautilus-extension.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static GType empty_type;
static char* emblem;  // owned; NULL: attach nothing
static long long calls, total_ns, max_ns;

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static NautilusOperationResult update_file_info(NautilusInfoProvider* provider,
                                                NautilusFileInfo* file, GClosure* update_complete,
                                                NautilusOperationHandle** handle) {
    (void)provider;
    (void)update_complete;
    (void)handle;
    const long long start = now_ns();
    if (emblem != NULL) nautilus_file_info_add_emblem(file, emblem);
    const long long took = now_ns() - start;
    calls++;
    total_ns += took;
    if (took > max_ns) max_ns = took;
    return NAUTILUS_OPERATION_COMPLETE;
}

__attribute__((destructor)) static void report_timing(void) {
    const char* name = getenv("LK_CALLBACK_TIMING_FILE");
    if (name == NULL) return;
    FILE* out = fopen(name, "ae");
    if (out == NULL) return;
    fprintf(out, "update_file_info calls=%lld total_ns=%lld max_ns=%lld\n", calls, total_ns,
            max_ns);
    fclose(out);
}

static void info_provider_init(gpointer iface, gpointer data) {
    (void)data;
    ((NautilusInfoProviderInterface*)iface)->update_file_info = update_file_info;
}

void nautilus_module_initialize(GTypeModule* module) {
    static const GTypeInfo info = {sizeof(GObjectClass), NULL, NULL, NULL, NULL, NULL,
                                   sizeof(GObject),      0,    NULL, NULL};
    static const GInterfaceInfo provider = {info_provider_init, NULL, NULL};
    const char* name = getenv("LK_EMPTY_PROVIDER_EMBLEM");
    if (name != NULL && name[0] != '\0') emblem = strdup(name);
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
