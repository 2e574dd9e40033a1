// The module as the file manager sees it: loaded through its entry points into
// a type module, with fake file objects standing in for the file manager's.
#include "nautilus_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtAPI.h"
#include "ShownPaths.h"
#include "ViewTop.h"
#include "fake_nautilus.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "test_env.h"

namespace {

class PluginTest : public testing::Test {
  protected:
    void SetUp() override {
        type_ = lktest::loadModuleOnce();
        ASSERT_NE(G_TYPE_INVALID, type_);
        extension_ = g_object_new(type_, nullptr);
        lktest::drainMainContext();
        lktest::clearLookedUpPaths();
        // The hand-off's memory of earlier tests' calls and redraws would
        // decide what this one's are.
        ShellExtProvider::reset();
    }
    void TearDown() override {
        lktest::forgetLoadedFiles();
        g_object_unref(extension_);
    }
    NautilusOperationResult updateInfo(NautilusFileInfo* file) {
        return lktest::updateFileInfo(extension_, file);
    }

    GType type_ = G_TYPE_INVALID;
    gpointer extension_ = nullptr;
};

TEST_F(PluginTest, RegistersOneTypeWithBothProviders) {
    EXPECT_STREQ("LKExtension", g_type_name(type_));
    EXPECT_TRUE(g_type_is_a(type_, G_TYPE_OBJECT));
    EXPECT_TRUE(NAUTILUS_IS_MENU_PROVIDER(extension_));
    EXPECT_TRUE(NAUTILUS_IS_INFO_PROVIDER(extension_));
    const GType* types = nullptr;
    int count = 0;
    nautilus_module_list_types(&types, &count);
    ASSERT_EQ(1, count);
    EXPECT_EQ(type_, types[0]);
}

// Shutdown stops the workers (a host may unload the module after it); a
// provider call after it starts them again and is served.
TEST_F(PluginTest, ShutdownStopsTheWorkersAndTheNextCallRestartsThem) {
    NautilusFileInfo* file = lktest::newFakeFile("/nowhere/file");
    EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, updateInfo(file));
    EXPECT_TRUE(ShellExtProvider::started());
    nautilus_module_shutdown();
    EXPECT_FALSE(ShellExtProvider::started());
    EXPECT_EQ(nullptr, lktest::sharedCache());
    EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, updateInfo(file));
    EXPECT_TRUE(ShellExtProvider::started());
    g_object_unref(file);
}

TEST_F(PluginTest, AShownFilesPathIsItsFoldersPathAndItsName) {
    // Folders taking turns, the root's files, the root itself (no folder) and
    // a remote file (a folder without a local path).
    const std::vector<std::string> local = {"/s/path-a/one", "/s/path-b/two", "/s/path-a/three",
                                            "/top-file", "/"};
    std::vector<NautilusFileInfo*> files;
    for (const std::string& path : local) files.push_back(lktest::newFakeFile(path));
    files.push_back(lktest::newFakeFile("sftp://host/remote/file"));
    const size_t before = ShownPaths::count();
    for (NautilusFileInfo* file : files) EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, updateInfo(file));
    for (const std::string& path : local) EXPECT_TRUE(ShownPaths::contains(path)) << path;
    EXPECT_EQ(before + local.size(), ShownPaths::count());
    for (NautilusFileInfo* file : files) g_object_unref(file);
}

TEST_F(PluginTest, RedrawsWaitForTheFirstInfoCallAndRunOnTheMainContext) {
    NautilusFileInfo* shown = lktest::newFakeFile("/s/shown.txt");
    lktest::markLoaded(shown);

    delayOverlayUpdate = true;  // as at load
    updateFileOverlay("/s/shown.txt", LK_OVERLAY_GREEN_CHECK);
    lktest::drainMainContext();
    EXPECT_TRUE(lktest::lookedUpPaths().empty());
    EXPECT_EQ(0, lktest::invalidationsOf(shown));

    NautilusFileInfo* remote = lktest::newFakeFile("sftp://host/file");
    EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE,
              updateInfo(remote));  // no local path: still opens the gate
    EXPECT_FALSE(delayOverlayUpdate.load());

    // From a worker: the call returns without the main context running.
    std::thread worker([] {
        updateFileOverlay("/s/shown.txt", LK_OVERLAY_LOCKED);
        updateFileOverlay("/s/not-loaded.txt", LK_OVERLAY_NONE);
        updateFileOverlay(nullptr, LK_OVERLAY_NONE);
    });
    worker.join();
    EXPECT_TRUE(lktest::lookedUpPaths().empty());
    lktest::drainMainContext();
    EXPECT_EQ((std::vector<std::string>{"/s/shown.txt", "/s/not-loaded.txt"}),
              lktest::lookedUpPaths());
    EXPECT_EQ(1, lktest::invalidationsOf(shown));

    g_object_unref(remote);
    g_object_unref(shown);
}

// A redraw of a file that shows no emblem of the module's (its first fetched
// state) adds the emblem to the file as it is; any other redraw invalidates
// the file and its answer takes the state told.
TEST_F(PluginTest, AFileWithoutEmblemGetsItsEmblemAddedOthersAreInvalidated) {
    const std::vector<std::string> paths = {"/s/blank.txt", "/s/blank-none.txt", "/s/stored.txt",
                                            "/s/dropped.txt"};
    std::vector<NautilusFileInfo*> files;
    for (const std::string& path : paths) {
        files.push_back(lktest::newFakeFile(path));
        lktest::markLoaded(files.back());
    }
    updateFileOverlay(paths[0].c_str(), LK_OVERLAY_GREEN_CHECK, true, true);
    updateFileOverlay(paths[1].c_str(), LK_OVERLAY_NONE, true, true);
    updateFileOverlay(paths[2].c_str(), LK_OVERLAY_LOCKED, true);
    updateFileOverlay(paths[3].c_str(), LK_OVERLAY_NONE);
    lktest::drainMainContext();
    // Nothing to add for a state without an emblem: not even a lookup.
    EXPECT_EQ((std::vector<std::string>{paths[0], paths[2], paths[3]}), lktest::lookedUpPaths());
    EXPECT_EQ(std::vector<std::string>{NativeUtils::overlayIconName(LK_OVERLAY_GREEN_CHECK)},
              lktest::emblemsOf(files[0]));
    EXPECT_EQ(0, lktest::invalidationsOf(files[0]));
    EXPECT_TRUE(lktest::emblemsOf(files[1]).empty());
    EXPECT_EQ(0, lktest::invalidationsOf(files[1]));
    EXPECT_EQ(1, lktest::invalidationsOf(files[2]));
    EXPECT_EQ(1, lktest::invalidationsOf(files[3]));
    EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, updateInfo(files[2]));
    EXPECT_EQ(std::vector<std::string>{NativeUtils::overlayIconName(LK_OVERLAY_LOCKED)},
              lktest::emblemsOf(files[2]));
    for (NautilusFileInfo* file : files) g_object_unref(file);
}

}  // namespace
