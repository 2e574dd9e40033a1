// The Nemo or the Caja module as its file manager sees it, built once per
// host (LK_TEST_NEMO or LK_TEST_CAJA): loaded through its real entry points
// into a test type module, fake file objects implementing that host's file
// information, and the scripted peer where the module looks for the client.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "fake_peer.h"
#include "module_state.h"
#include "test_env.h"

#if defined(LK_TEST_NEMO)
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <libnemo-extension/nemo-menu.h>
#include <libnemo-extension/nemo-name-and-desc-provider.h>

#include "nemo_plugin.h"
#define HOST(name) nemo_##name
using HostFileInfo = NemoFileInfo;
using HostHandle = NemoOperationHandle;
using HostFileInfoIface = NemoFileInfoInterface;
using HostMenu = NemoMenu;
using HostMenuItem = NemoMenuItem;
#define HOST_TYPE_FILE_INFO NEMO_TYPE_FILE_INFO
#define HOST_INFO_PROVIDER NEMO_INFO_PROVIDER
#define HOST_MENU_PROVIDER NEMO_MENU_PROVIDER
#define HOST_MENU_ITEM NEMO_MENU_ITEM
#define HOST_COMPLETE NEMO_OPERATION_COMPLETE
#elif defined(LK_TEST_CAJA)
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>
#include <libcaja-extension/caja-menu.h>

#include "caja_plugin.h"
#define HOST(name) caja_##name
using HostFileInfo = CajaFileInfo;
using HostHandle = CajaOperationHandle;
using HostFileInfoIface = CajaFileInfoIface;
using HostMenu = CajaMenu;
using HostMenuItem = CajaMenuItem;
#define HOST_TYPE_FILE_INFO CAJA_TYPE_FILE_INFO
#define HOST_INFO_PROVIDER CAJA_INFO_PROVIDER
#define HOST_MENU_PROVIDER CAJA_MENU_PROVIDER
#define HOST_MENU_ITEM CAJA_MENU_ITEM
#define HOST_COMPLETE CAJA_OPERATION_COMPLETE
#else
#error "build with LK_TEST_NEMO or LK_TEST_CAJA"
#endif

extern "C" {
// Set by the file manager at start-up; the test's lookup takes its place.
extern HostFileInfo* (*HOST(file_info_getter))(GFile* location, gboolean create);
}

namespace {

using lktest::FakePeer;
using lktest::Request;

FakePeer& peer() {
    return lktest::processPeer();
}

gpointer g_extension = nullptr;  // the one provider object of the process

// ---------------------------------------------------------------------------
// A file object of the host. Like the real Nemo and Caja, its invalidation
// asks the providers for the file's information again before it returns.

struct FakeFile {
    GObject parent;
    GFile* location;
    std::vector<std::string>* emblems;
    int invalidations;
};
struct FakeFileClass {
    GObjectClass parent;
};

FakeFile* asFake(gpointer object) {
    return reinterpret_cast<FakeFile*>(object);
}

HostFileInfo* asInfo(gpointer object) {
    return reinterpret_cast<HostFileInfo*>(object);
}

int updateInfo(gpointer file) {
    GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_ref(done);
    g_closure_sink(done);
    HostHandle* handle = nullptr;
    const int result = HOST(info_provider_update_file_info)(HOST_INFO_PROVIDER(g_extension),
                                                            asInfo(file), done, &handle);
    g_closure_unref(done);
    return result;
}

void fakeAddEmblem(HostFileInfo* file, const char* name) {
    asFake(file)->emblems->push_back(name ? name : "<null>");
}
void fakeInvalidate(HostFileInfo* file) {
    asFake(file)->invalidations++;
    asFake(file)->emblems->clear();
    updateInfo(file);  // synchronously, inside the invalidation
}
GFile* fakeGetLocation(HostFileInfo* file) {
    return G_FILE(g_object_ref(asFake(file)->location));
}
GFile* fakeGetParentLocation(HostFileInfo* file) {
    return lktest::folderOf(asFake(file)->location);
}
char* fakeGetUri(HostFileInfo* file) {
    return g_file_get_uri(asFake(file)->location);
}
char* fakeGetName(HostFileInfo* file) {
    return g_file_get_basename(asFake(file)->location);
}
gboolean fakeIsGone(HostFileInfo*) {
    return FALSE;
}

void fakeFileInfoIfaceInit(gpointer iface, gpointer) {
    auto* info = static_cast<HostFileInfoIface*>(iface);
    info->add_emblem = fakeAddEmblem;
    info->invalidate_extension_info = fakeInvalidate;
    info->get_location = fakeGetLocation;
    info->get_uri = fakeGetUri;
    info->get_parent_location = fakeGetParentLocation;
    info->get_name = fakeGetName;
    info->is_gone = fakeIsGone;
}

void fakeFinalize(GObject* object) {
    g_clear_object(&asFake(object)->location);
    delete asFake(object)->emblems;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void fakeClassInit(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = fakeFinalize;
}

void fakeInstanceInit(GTypeInstance* instance, gpointer) {
    asFake(instance)->location = nullptr;
    asFake(instance)->emblems = new std::vector<std::string>();
    asFake(instance)->invalidations = 0;
}

GType fakeFileType() {
    static GType type = [] {
        static const GTypeInfo info = {
            sizeof(FakeFileClass), nullptr, nullptr,          fakeClassInit, nullptr, nullptr,
            sizeof(FakeFile),      0,       fakeInstanceInit, nullptr};
        GType t = g_type_register_static(G_TYPE_OBJECT, "LKTestHostFile", &info, GTypeFlags(0));
        static const GInterfaceInfo iface = {fakeFileInfoIfaceInit, nullptr, nullptr};
        g_type_add_interface_static(t, HOST_TYPE_FILE_INFO, &iface);
        return t;
    }();
    return type;
}

gpointer newFakeFile(const std::string& path) {
    gpointer object = g_object_new(fakeFileType(), nullptr);
    asFake(object)->location = g_file_new_for_path(path.c_str());
    return object;
}

// The host's loaded files: the one the test shows, found by its path.
gpointer g_shown = nullptr;
std::vector<std::string> g_lookups;

HostFileInfo* fakeGetter(GFile* location, gboolean) {
    char* path = g_file_get_path(location);
    g_lookups.emplace_back(path ? path : "");
    g_free(path);
    if (g_shown == nullptr || !g_file_equal(location, asFake(g_shown)->location)) return nullptr;
    return asInfo(g_object_ref(g_shown));
}

// A type module that has nothing to load: the module's code is linked in.
struct TestModule {
    GTypeModule parent;
};
struct TestModuleClass {
    GTypeModuleClass parent;
};
void testModuleClassInit(gpointer klass, gpointer) {
    G_TYPE_MODULE_CLASS(klass)->load = [](GTypeModule*) -> gboolean { return TRUE; };
    G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
}

GType loadModule() {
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
    HOST(module_initialize)(module);
    const GType* types = nullptr;
    int count = 0;
    HOST(module_list_types)(&types, &count);
    return count == 1 ? types[0] : G_TYPE_INVALID;
}

void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    while (redrawPending()) g_main_context_iteration(nullptr, TRUE);
}

std::vector<std::string> g_itemNames;  // of the items describe() has seen

std::string labelOf(gpointer item, HostMenu** menu) {
    char* label = nullptr;
    char* name = nullptr;
    g_object_get(item, "label", &label, "name", &name, "menu", menu, nullptr);
    std::string text = label ? label : "";
    g_itemNames.emplace_back(name ? name : "");
    g_free(label);
    g_free(name);
    return text;
}

// The items of `menu` in order as "label" or "label[...]"; the action items
// are appended to `actions` (new references).
std::string describe(GList* items, std::vector<HostMenuItem*>* actions) {
    std::string out;
    for (GList* node = items; node != nullptr; node = node->next) {
        HostMenu* menu = nullptr;
        if (!out.empty()) out += ",";
        out += labelOf(node->data, &menu);
        if (menu == nullptr) {
            actions->push_back(HOST_MENU_ITEM(g_object_ref(node->data)));
            continue;
        }
        GList* children = HOST(menu_get_items)(menu);
        out += "[" + describe(children, actions) + "]";
        HOST(menu_item_list_free)(children);
        g_object_unref(menu);
    }
    return out;
}

// The whole life of the module in one process, in the order a host drives
// it: load, provider calls, shutdown.
class HostPluginTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        peer().onRequest([](const Request& r) {
            if (r.target.rfind("/sse", 0) == 0) return lktest::eventStream();
            if (r.target == "/api/contextMenuItems") {
                return lktest::reply(
                    R"([{"text":"Share","id":"share"},{"text":"Lock","id":"lock","submenu":"More"}])");
            }
            if (r.target == "/api/contextMenuAction") return lktest::reply(R"({"result":true})");
            return lktest::reply("{}", 404, "Not Found");
        });
        ASSERT_TRUE(lktest::linkAsClientSocket(peer()));
        lktest::enableLog(1);
        HOST(file_info_getter) = fakeGetter;
        // The peer answers at once: a menu's ask returns with the answer.
        ShellExtProvider::Parameters parameters;
        parameters.menuAskMs = 10000;
        ShellExtProvider::setParameters(parameters);
    }
    static void TearDownTestSuite() { peer().stop(); }
};

TEST_F(HostPluginTest, StartsLazilyServesEmblemsAndMenusAndStopsOnShutdown) {
    // Loading registers one type with the providers and starts nothing: the
    // host may run it in a helper without a main loop, or unload it at once.
    const GType type = loadModule();
    ASSERT_NE(G_TYPE_INVALID, type);
    EXPECT_STREQ("LKExtension", g_type_name(type));
    g_extension = g_object_new(type, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(g_extension, HOST(menu_provider_get_type)()));
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(g_extension, HOST(info_provider_get_type)()));
#if defined(LK_TEST_NEMO)
    // What Nemo's plugin manager lists.
    GList* names =
        nemo_name_and_desc_provider_get_name_and_desc(NEMO_NAME_AND_DESC_PROVIDER(g_extension));
    ASSERT_EQ(1u, g_list_length(names));
    EXPECT_EQ(0, strncmp("Larkspire:::", static_cast<const char*>(names->data), 12));
    EXPECT_EQ(nullptr, strchr(static_cast<const char*>(names->data), '\n'));
    g_list_free_full(names, g_free);
#endif
    EXPECT_FALSE(ShellExtProvider::started());
    EXPECT_EQ(0u, peer().connectionCount());

    // The first info call starts the workers; the client announces a Space.
    lktest::TempDir space;
    const std::string path = space / "a.txt";
    g_shown = newFakeFile(path);
    EXPECT_EQ(HOST_COMPLETE, updateInfo(g_shown));
    EXPECT_TRUE(ShellExtProvider::started());
    ASSERT_TRUE(peer().waitForSubscribers(1));
    {
        ShellExtCache* cache = lktest::sharedCache();
        ASSERT_NE(nullptr, cache);
        std::string root = space.path();
        std::string file = path;
        ASSERT_TRUE(cache->addSpace(root, 7));
        cache->setOverlay(file, LK_OVERLAY_LOCKED);
    }
    // The Space's arrival redraws the files shown inside it.
    drainMainContext();
    EXPECT_EQ(1, asFake(g_shown)->invalidations);
    asFake(g_shown)->invalidations = 0;
    g_lookups.clear();

    // A worker's redraw request: the host's invalidation calls the info
    // provider before it returns, and that call gets the emblem (a lock held
    // across the invalidation would hang here).
    std::thread worker([&] { updateFileOverlay(path.c_str(), LK_OVERLAY_LOCKED); });
    worker.join();
    drainMainContext();
    EXPECT_EQ(1, asFake(g_shown)->invalidations);
    EXPECT_EQ(std::vector<std::string>{"lk_locked"}, *asFake(g_shown)->emblems);
    EXPECT_EQ(std::vector<std::string>{path}, g_lookups);

    // The menu through the host's own menu objects, and a choice posted
    // with its id and the selection.
    GList* selection = g_list_append(nullptr, g_shown);
    GList* items =
        HOST(menu_provider_get_file_items)(HOST_MENU_PROVIDER(g_extension), nullptr, selection);
    g_list_free(selection);
    std::vector<HostMenuItem*> actions;
    EXPECT_EQ("Larkspire[Share,More[Lock]]", describe(items, &actions));
    // The host makes an action of each item by its name: no two alike.
    EXPECT_EQ((std::vector<std::string>{"LKExtension::root", "LKExtension::menuAction.0",
                                        "LKExtension::submenu.0", "LKExtension::menuAction.1"}),
              g_itemNames);
    ASSERT_EQ(2u, actions.size());
    const size_t before = peer().requests().size();
    HOST(menu_item_activate)(actions[1]);
    std::vector<Request> requests = peer().requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ("/api/contextMenuAction", requests.back().target);
    const Json::Value body = lktest::parseJson(requests.back().body);
    EXPECT_EQ("lock", body["id"].asString());
    ASSERT_EQ(1u, body["selection"].size());
    EXPECT_EQ(path, body["selection"][0].asString());
    for (HostMenuItem* action : actions) g_object_unref(action);
    g_list_free_full(items, g_object_unref);

    // Shutdown stops the workers and releases the cache; the stream closes.
    const size_t closed = peer().closedCount();
    HOST(module_shutdown)();
    EXPECT_FALSE(ShellExtProvider::started());
    EXPECT_EQ(nullptr, lktest::sharedCache());
    EXPECT_TRUE(peer().waitForClosed(closed + 1));
    EXPECT_FALSE(redrawPending());

    g_object_unref(g_shown);
    g_shown = nullptr;
    g_object_unref(g_extension);
}

}  // namespace
