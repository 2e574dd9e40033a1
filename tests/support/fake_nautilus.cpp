#include "fake_nautilus.h"

#include <map>

#include "ShellExtUtils.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

extern "C" {
// Set by the file manager at start-up; the test double takes its place.
extern NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);
}

namespace {

// GObject casts need the parent as the first member. GObject zero-fills instances and runs no C++
// constructors, so the vector is held by pointer, created in the instance init and deleted in
// finalize.
struct FakeFile {
    GObject parent;
    GFile* location;
    std::vector<std::string>* emblems;
    int invalidations;
};

struct FakeFileClass {
    GObjectClass parent;
};

// Unchecked cast. It also takes interface pointers, since a GObject interface pointer is the
// address of the instance itself.
FakeFile* asFake(gpointer object) {
    return reinterpret_cast<FakeFile*>(object);
}

// A null name is recorded as "<null>", because building a std::string from null is undefined.
void fakeAddEmblem(NautilusFileInfo* file, const char* name) {
    asFake(file)->emblems->push_back(name ? name : "<null>");
}
void fakeInvalidate(NautilusFileInfo* file) {
    asFake(file)->invalidations++;
}
// Hands out a new reference, which the caller must release; the file keeps its own.
GFile* fakeGetLocation(NautilusFileInfo* file) {
    return G_FILE(g_object_ref(asFake(file)->location));
}
GFile* fakeGetParentLocation(NautilusFileInfo* file) {
    return lktest::folderOf(asFake(file)->location);
}
char* fakeGetUri(NautilusFileInfo* file) {
    return g_file_get_uri(asFake(file)->location);
}
char* fakeGetName(NautilusFileInfo* file) {
    return g_file_get_basename(asFake(file)->location);
}
gboolean fakeIsGone(NautilusFileInfo*) {
    return FALSE;
}

void fakeFileInfoIfaceInit(gpointer iface, gpointer) {
    auto* info = static_cast<NautilusFileInfoInterface*>(iface);
    info->add_emblem = fakeAddEmblem;
    info->invalidate_extension_info = fakeInvalidate;
    info->get_location = fakeGetLocation;
    info->get_uri = fakeGetUri;
    info->get_parent_location = fakeGetParentLocation;
    info->get_name = fakeGetName;
    info->is_gone = fakeIsGone;
}

// Chains up through the instance's own class, which works as long as no type derives from this
// one: a subclass instance would find this finalize again as its parent's.
void fakeFinalize(GObject* object) {
    FakeFile* self = asFake(object);
    g_clear_object(&self->location);
    delete self->emblems;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void fakeClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = fakeFinalize;
}

void fakeInstanceInit(GTypeInstance* instance, gpointer) {
    FakeFile* self = asFake(instance);
    self->location = nullptr;
    self->emblems = new std::vector<std::string>();
    self->invalidations = 0;
}

// Registers on the first call, with 0 meaning not yet registered. The interface is added before
// the type is returned, so no instance exists without it.
GType fakeFileType() {
    static GType type = 0;
    if (type == 0) {
        static const GTypeInfo info = {
            sizeof(FakeFileClass), nullptr, nullptr,          fakeClassInit, nullptr, nullptr,
            sizeof(FakeFile),      0,       fakeInstanceInit, nullptr};
        type = g_type_register_static(G_TYPE_OBJECT, "LKTestFakeFile", &info, GTypeFlags(0));
        static const GInterfaceInfo iface = {fakeFileInfoIfaceInit, nullptr, nullptr};
        g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
    }
    return type;
}

std::map<std::string, NautilusFileInfo*>& loadedFiles() {
    static std::map<std::string, NautilusFileInfo*> files;
    return files;
}

std::vector<std::string>& lookups() {
    static std::vector<std::string> paths;
    return paths;
}

// The key under which files are both stored and looked up: the local path if the location has one,
// otherwise its URI. "/s/shown.txt" is its own key, while a location without a local path is found
// by its URI.
std::string keyOf(GFile* location) {
    char* path = g_file_get_path(location);
    std::string key;
    if (path != nullptr) {
        key = path;
        g_free(path);
    } else {
        char* uri = g_file_get_uri(location);
        key = uri ? uri : "";
        g_free(uri);
    }
    return key;
}

// Logs the key before searching, so a lookup that finds nothing counts too, and repeats are logged
// each time. A hit returns a new reference for the caller, a miss returns null; the create flag is
// ignored, so no file is ever made here.
NautilusFileInfo* fakeGetter(GFile* location, gboolean) {
    const std::string key = keyOf(location);
    lookups().push_back(key);
    auto it = loadedFiles().find(key);
    return it == loadedFiles().end() ? nullptr : NAUTILUS_FILE_INFO(g_object_ref(it->second));
}

// A type module that has nothing to load: the module's code is linked in.
struct TestModule {
    GTypeModule parent;
};
struct TestModuleClass {
    GTypeModuleClass parent;
};
// Must report success, or g_type_module_use would fail.
gboolean testModuleLoad(GTypeModule*) {
    return TRUE;
}
void testModuleUnload(GTypeModule*) {}
void testModuleClassInit(gpointer klass, gpointer) {
    G_TYPE_MODULE_CLASS(klass)->load = testModuleLoad;
    G_TYPE_MODULE_CLASS(klass)->unload = testModuleUnload;
}

}  // namespace

namespace lktest {

// The caller owns the returned reference. It also installs the fake getter, but the file stays
// unknown to lookups until markLoaded is called.
NautilusFileInfo* newFakeFile(const std::string& pathOrUri) {
    GObject* object = static_cast<GObject*>(g_object_new(fakeFileType(), nullptr));
    asFake(object)->location = pathOrUri.empty() || pathOrUri[0] != '/'
                                   ? g_file_new_for_uri(pathOrUri.c_str())
                                   : g_file_new_for_path(pathOrUri.c_str());
    if (nautilus_file_info_getter == nullptr || nautilus_file_info_getter != fakeGetter) {
        nautilus_file_info_getter = fakeGetter;
    }
    return NAUTILUS_FILE_INFO(object);
}

std::vector<std::string> emblemsOf(NautilusFileInfo* file) {
    return *asFake(file)->emblems;
}
int invalidationsOf(NautilusFileInfo* file) {
    return asFake(file)->invalidations;
}
// Resets this file's records only; the lookup log and the loaded files stay as they are.
void clearRecords(NautilusFileInfo* file) {
    asFake(file)->emblems->clear();
    asFake(file)->invalidations = 0;
}

// The map holds its own reference, so the file outlives the caller's until forgetLoadedFiles.
// Marking a second file with the same key releases the first and replaces it.
void markLoaded(NautilusFileInfo* file) {
    nautilus_file_info_getter = fakeGetter;
    ShellExtProvider::attachHost(nautilusHostCalls());
    const std::string key = keyOf(asFake(file)->location);
    auto& files = loadedFiles();
    auto it = files.find(key);
    // The old entry is released before the new reference is taken; if both are the same object,
    // the caller's reference keeps it alive in between.
    if (it != files.end()) g_object_unref(it->second);
    files[key] = NAUTILUS_FILE_INFO(g_object_ref(file));
}

void forgetLoadedFiles() {
    for (auto& entry : loadedFiles()) g_object_unref(entry.second);
    loadedFiles().clear();
}

std::vector<std::string> lookedUpPaths() {
    return lookups();
}
size_t lookedUpCount() {
    return lookups().size();
}
void clearLookedUpPaths() {
    lookups().clear();
}

// First runs what is ready without blocking, then blocks for as long as a redraw is pending, since
// its timer may not be due yet, and finally runs what those callbacks left ready. The wait has no
// time limit.
void drainMainContext() {
    nautilus_file_info_getter = fakeGetter;
    ShellExtProvider::attachHost(nautilusHostCalls());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Redraws wait a few milliseconds for their batch to fill.
    while (redrawPending()) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The static initializer runs once per process, as a type name can be registered only once; later
// calls return the same type. The result is G_TYPE_INVALID unless the module lists exactly one
// type.
GType loadModuleOnce() {
    static GType type = [] {
        nautilus_file_info_getter = fakeGetter;
        static const GTypeInfo info = {sizeof(TestModuleClass),
                                       nullptr,
                                       nullptr,
                                       testModuleClassInit,
                                       nullptr,
                                       nullptr,
                                       sizeof(TestModule),
                                       0,
                                       nullptr,
                                       nullptr};
        GType moduleType =
            g_type_register_static(G_TYPE_TYPE_MODULE, "LKTestTypeModule", &info, GTypeFlags(0));
        GTypeModule* module = G_TYPE_MODULE(g_object_new(moduleType, nullptr));
        g_type_module_use(module);  // kept for the whole process, like the file manager's
        nautilus_module_initialize(module);
        const GType* types = nullptr;
        int count = 0;
        nautilus_module_list_types(&types, &count);
        return count == 1 ? types[0] : G_TYPE_INVALID;
    }();
    return type;
}

void resetModuleState(int logLevel) {
    ShellExtProvider::attachHost(nautilusHostCalls());
    ShellExtProvider::reset();
    enableLog(logLevel);
    clearLog();
    drainMainContext();
    clearLookedUpPaths();
}

NautilusOperationResult updateFileInfo(gpointer extension, NautilusFileInfo* file) {
    // A new closure starts with a floating reference. Taking one and then sinking leaves exactly
    // one owned here, released after the call whatever the result.
    GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_ref(done);
    g_closure_sink(done);
    NautilusOperationHandle* handle = nullptr;
    const NautilusOperationResult result = nautilus_info_provider_update_file_info(
        NAUTILUS_INFO_PROVIDER(extension), file, done, &handle);
    g_closure_unref(done);
    return result;
}

// Keeps the input order, and the list owns one reference to each file, which freeFileList
// releases. An empty input gives null, which is GLib's empty list.
GList* fileList(const std::vector<std::string>& pathsOrUris) {
    GList* files = nullptr;
    for (const auto& item : pathsOrUris) files = g_list_append(files, newFakeFile(item));
    return files;
}

void freeFileList(GList* files) {
    g_list_free_full(files, g_object_unref);
}

}  // namespace lktest
