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
        resetRedrawHistoryForTesting();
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

// Runs the main context one callback at a time until no redraw is pending (a
// bound of 60 s) and returns how many paths each callback looked up; with
// `at`, also when each of those callbacks ended.
std::vector<size_t> lookupsPerCallback(
    std::vector<std::chrono::steady_clock::time_point>* at = nullptr) {
    std::vector<size_t> perCallback;
    // A bound against a hang only: a sanitizer build on a loaded machine is
    // many times slower than a plain one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t seen = lktest::lookedUpCount();
    while (redrawPending() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        const size_t now = lktest::lookedUpCount();
        if (now != seen) {
            perCallback.push_back(now - seen);
            if (at != nullptr) at->push_back(std::chrono::steady_clock::now());
        }
        seen = now;
    }
    return perCallback;
}

std::string numbered(const char* dir, size_t i) {
    return std::string(dir) + std::to_string(i);
}

TEST_F(PluginTest, ARepeatedPathIsRedrawnOnceAndALargeBatchIsSplitAcrossCallbacks) {
    constexpr size_t kPaths = 2 * kRedrawsPerCallback + 500;
    lktest::resetSharedState();  // the redraw gate open, as after the first info call
    // From a worker, before the main loop runs: every path twice, in falling
    // order, the first ten a third time.
    std::thread worker([] {
        for (int round = 0; round < 2; ++round) {
            for (size_t i = kPaths; i > 0; --i) {
                updateFileOverlay(numbered("/s/many/", i - 1).c_str(), LK_OVERLAY_GREEN_CHECK);
            }
        }
        for (size_t i = 0; i < 10; ++i) {
            updateFileOverlay(numbered("/s/many/", i).c_str(), LK_OVERLAY_LOCKED);
        }
    });
    worker.join();
    EXPECT_EQ(kPaths, queuedRedraws());

    const std::vector<size_t> perCallback = lookupsPerCallback();
    const std::vector<std::string> looked = lktest::lookedUpPaths();
    EXPECT_EQ(kPaths, looked.size());
    EXPECT_EQ(kPaths, std::set<std::string>(looked.begin(), looked.end()).size());
    // A callback's worth waits in arrival order, oldest first; what comes
    // beyond it waits in name order.
    ASSERT_EQ(kPaths, looked.size());
    std::vector<std::string> arrived;
    for (size_t i = 0; i < kRedrawsPerCallback; ++i) {
        arrived.push_back(numbered("/s/many/", kPaths - 1 - i));
    }
    EXPECT_EQ(arrived, std::vector<std::string>(looked.begin(), looked.begin() + arrived.size()));
    EXPECT_TRUE(std::is_sorted(looked.begin() + arrived.size(), looked.end(), ViewTop::viewLess));
    EXPECT_GE(perCallback.size(), 3u);
    EXPECT_LE(*std::max_element(perCallback.begin(), perCallback.end()), kRedrawsPerCallback);
    EXPECT_EQ(0u, queuedRedraws());
}

TEST_F(PluginTest, TheRedrawQueueHoldsAtMostItsBoundOfDistinctPaths) {
    lktest::enableLog(1);
    lktest::clearLog();
    lktest::resetSharedState();
    for (size_t i = 0; i < kMaxPendingRedraws + 100; ++i) {
        updateFileOverlay(numbered("/s/flood/", i).c_str(), LK_OVERLAY_GREEN_CHECK);
    }
    updateFileOverlay(numbered("/s/flood/", 7).c_str(), LK_OVERLAY_LOCKED);  // already queued
    EXPECT_EQ(kMaxPendingRedraws, queuedRedraws());
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "Redraw queue full")) << lktest::logText();

    lookupsPerCallback();
    const std::vector<std::string> looked = lktest::lookedUpPaths();
    EXPECT_EQ(kMaxPendingRedraws, looked.size());
    // The first paths are kept (past a callback's worth in name order), the
    // ones beyond the bound dropped.
    const std::set<std::string> kept(looked.begin(), looked.end());
    EXPECT_EQ(kMaxPendingRedraws, kept.size());
    EXPECT_EQ(1u, kept.count(numbered("/s/flood/", kMaxPendingRedraws - 1)));
    EXPECT_EQ(0u, kept.count(numbered("/s/flood/", kMaxPendingRedraws)));
    lktest::clearLookedUpPaths();
    // Drained, the queue takes paths again.
    updateFileOverlay(numbered("/s/flood/", kMaxPendingRedraws + 5).c_str(), LK_OVERLAY_NONE);
    lktest::drainMainContext();
    EXPECT_EQ(std::vector<std::string>{numbered("/s/flood/", kMaxPendingRedraws + 5)},
              lktest::lookedUpPaths());
}

TEST_F(PluginTest, RedrawsOfFilesRedrawnMomentsAgoAreRateLimitedFirstRedrawsAreNot) {
    // More than the memory of redrawn paths starts with: it grows, keeping
    // what it holds.
    constexpr size_t kShown = 15 * kRepeatBurst;
    // Fewer than the callback's budget check interval: the first callback
    // takes them all, however slow the build.
    constexpr size_t kFresh = 30;
    lktest::resetSharedState();
    std::vector<NautilusFileInfo*> shown;
    for (size_t i = 0; i < kShown + kFresh; ++i) {
        shown.push_back(lktest::newFakeFile(numbered("/s/rep/", i)));
        lktest::markLoaded(shown.back());
    }
    auto post = [](size_t from, size_t to, LKOverlay state) {
        std::thread worker([=] {
            for (size_t i = from; i < to; ++i) {
                updateFileOverlay(numbered("/s/rep/", i).c_str(), state);
            }
        });
        worker.join();
    };
    // The free redraws, as for a client that comes back: its Space, then the
    // fetched states.
    static_assert(kFreeRedraws == 2, "the passes below");
    for (LKOverlay state : {LK_OVERLAY_NONE, LK_OVERLAY_UNSYNCED}) {
        post(0, kShown, state);
        const std::vector<size_t> pass = lookupsPerCallback();
        EXPECT_EQ(kShown, std::accumulate(pass.begin(), pass.end(), size_t{0}));
    }

    // The same files again at once, then files never redrawn: the new ones
    // go first, the repeats follow at most kRepeatBurst at a time.
    lktest::clearLookedUpPaths();
    post(0, kShown, LK_OVERLAY_GREEN_CHECK);
    post(kShown, kShown + kFresh, LK_OVERLAY_GREEN_CHECK);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<size_t> perCallback = lookupsPerCallback();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> looked = lktest::lookedUpPaths();
    ASSERT_EQ(kShown + kFresh, looked.size());
    EXPECT_EQ(numbered("/s/rep/", kShown), looked.front());
    ASSERT_FALSE(perCallback.empty());
    EXPECT_GE(perCallback.front(), kFresh);
    EXPECT_LE(perCallback.front(), kFresh + kRepeatBurst + 10);
    EXPECT_LE(*std::max_element(perCallback.begin() + 1, perCallback.end()),
              static_cast<size_t>(kRepeatBurst));
    // What the burst leaves comes at the rate: a lower bound only, a slow
    // machine is slower still.
    EXPECT_GE(took, 0.9 * (kShown - kRepeatBurst) / kRepeatRedrawsPerSecond);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(i < kShown ? 3 : 1, lktest::invalidationsOf(shown[i])) << i;
    }

    // A path whose file the host has not loaded spends nothing: it is
    // looked up again at once, as often as it comes.
    lktest::clearLookedUpPaths();
    post(0, 1, LK_OVERLAY_UNSYNCED);  // a repeat, with the allowance spent above
    for (int i = 0; i < 3; ++i) {
        updateFileOverlay("/s/rep-not-loaded", LK_OVERLAY_NONE);
        lktest::drainMainContext();
    }
    EXPECT_EQ(4u, lktest::lookedUpPaths().size());
    for (NautilusFileInfo* file : shown) g_object_unref(file);
}

// Calls the info provider for `files` one after the other, as the file
// manager does for a folder it loads.
void loadFolder(gpointer extension, const std::vector<NautilusFileInfo*>& files) {
    for (NautilusFileInfo* file : files) lktest::updateFileInfo(extension, file);
}

std::vector<NautilusFileInfo*> fakeFolder(size_t count) {
    std::vector<NautilusFileInfo*> files;
    for (size_t i = 0; i < count; ++i) files.push_back(lktest::newFakeFile(numbered("/s/dir/", i)));
    return files;
}

TEST_F(PluginTest, RedrawsWaitUntilABurstOfInfoCallsHasEnded) {
    using Clock = std::chrono::steady_clock;
    std::vector<NautilusFileInfo*> folder = fakeFolder(2 * kBurstCalls);
    NautilusFileInfo* shown = lktest::newFakeFile("/s/shown.txt");
    lktest::markLoaded(shown);

    loadFolder(extension_, folder);
    const auto lastCall = Clock::now();
    updateFileOverlay("/s/shown.txt", LK_OVERLAY_GREEN_CHECK);
    ASSERT_FALSE(lookupsPerCallback().empty());
    const auto delivered = Clock::now();
    EXPECT_EQ(1, lktest::invalidationsOf(shown));
    EXPECT_GE(delivered - lastCall, std::chrono::microseconds(kBurstQuietUs));

    for (NautilusFileInfo* file : folder) g_object_unref(file);
    g_object_unref(shown);
}

TEST_F(PluginTest, RedrawsHeldForABurstComeInNameOrderWithTheOnesQueuedBefore) {
    std::vector<NautilusFileInfo*> folder = fakeFolder(2 * kBurstCalls);
    loadFolder(extension_, folder);
    // Queued before the callback has seen the burst: held with the others,
    // folder by folder in name order.
    updateFileOverlay("/s/z-before", LK_OVERLAY_GREEN_CHECK);
    updateFileOverlay("/s/dir/0-before", LK_OVERLAY_GREEN_CHECK);
    loadFolder(extension_, folder);           // the burst goes on
    g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraw back
    ASSERT_TRUE(lktest::lookedUpPaths().empty());
    // Fetched while the folder loads, in the order the file manager asked.
    std::thread worker([] {
        for (const char* path : {"/s/dir/c", "/s/dir/a", "/s/dir/d", "/s/dir/b"}) {
            updateFileOverlay(path, LK_OVERLAY_GREEN_CHECK);
        }
    });
    worker.join();
    lookupsPerCallback();
    EXPECT_EQ((std::vector<std::string>{"/s/z-before", "/s/dir/0-before", "/s/dir/a", "/s/dir/b",
                                        "/s/dir/c", "/s/dir/d"}),
              lktest::lookedUpPaths());

    // Outside a burst, redraws keep the order they were asked in.
    lktest::clearLookedUpPaths();
    std::thread later([] {
        for (const char* path : {"/s/dir/y", "/s/dir/x"}) {
            updateFileOverlay(path, LK_OVERLAY_LOCKED);
        }
    });
    later.join();
    lookupsPerCallback();
    EXPECT_EQ((std::vector<std::string>{"/s/dir/y", "/s/dir/x"}), lktest::lookedUpPaths());
    for (NautilusFileInfo* file : folder) g_object_unref(file);
}

TEST_F(PluginTest, AReleasedHoldSendsOneCallbacksWorthFirstAndTheRestAfterAPause) {
    constexpr size_t kHeld = kRedrawsPerCallback + 100;
    std::vector<NautilusFileInfo*> folder = fakeFolder(2 * kBurstCalls);
    loadFolder(extension_, folder);
    std::thread worker([] {
        for (size_t i = kHeld; i > 0; --i) {
            updateFileOverlay(numbered("/s/held/", i - 1).c_str(), LK_OVERLAY_GREEN_CHECK);
        }
    });
    worker.join();
    loadFolder(extension_, folder);           // the burst goes on
    g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraws back
    ASSERT_TRUE(lktest::lookedUpPaths().empty());

    // The first callback that delivers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lktest::lookedUpCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    const auto first = std::chrono::steady_clock::now();
    const size_t firstCount = lktest::lookedUpCount();
    EXPECT_GE(firstCount, 1u);
    EXPECT_LE(firstCount, kRedrawsPerCallback);
    // Asked for in the pause: it waits with the rest, in name order.
    std::thread during([] { updateFileOverlay("/s/held/~during", LK_OVERLAY_LOCKED); });
    during.join();
    std::vector<std::chrono::steady_clock::time_point> at;
    lookupsPerCallback(&at);
    std::vector<std::string> looked = lktest::lookedUpPaths();
    ASSERT_EQ(kHeld + 1, looked.size());
    EXPECT_TRUE(std::is_sorted(looked.begin(), looked.end(), ViewTop::viewLess));
    EXPECT_EQ("/s/held/~during", looked.back());
    ASSERT_FALSE(at.empty());
    // A lower bound only: a slow machine takes longer still.
    EXPECT_GE(at[0] - first, std::chrono::microseconds(kAfterReleaseUs));

    // The pause is for a release only: outside a burst, what is asked next
    // follows at once.
    lktest::clearLookedUpPaths();
    std::thread later([] {
        for (size_t i = 0; i < kHeld; ++i) {
            updateFileOverlay(numbered("/s/later/", i).c_str(), LK_OVERLAY_LOCKED);
        }
    });
    later.join();
    at.clear();
    ASSERT_GE(lookupsPerCallback(&at).size(), 2u);
    EXPECT_LT(at[1] - at[0], std::chrono::microseconds(kAfterReleaseUs));
    for (NautilusFileInfo* file : folder) g_object_unref(file);
}

// Held redraws come in the order of a view sorted by name: numbers by their
// value, the names a view hides last, and letters without case or by their
// bytes, as the locale sorts them.
TEST_F(PluginTest, HeldRedrawsComeInTheOrderOfAViewSortedByName) {
    const struct {
        bool caseBlind;
        std::vector<std::string> viewOrder;
    } cases[] = {
        {true,
         {"/s/v/apple", "/s/v/Banana", "/s/v/file-9", "/s/v/file-10", "/s/v/Zebra", "/s/v/.hidden",
          "/s/v/notes~"}},
        {false,
         {"/s/w/Banana", "/s/w/Zebra", "/s/w/apple", "/s/w/file-9", "/s/w/file-10", "/s/w/.hidden",
          "/s/w/notes~"}},
    };
    std::vector<NautilusFileInfo*> folder = fakeFolder(2 * kBurstCalls);
    loadFolder(extension_, folder);  // the module starts, its case rule from the locale
    const bool localeRule = ViewTop::caseBlind();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caseBlind);
        ViewTop::setCaseBlind(c.caseBlind);
        lktest::clearLookedUpPaths();
        loadFolder(extension_, folder);
        std::thread worker([&] {
            for (auto path = c.viewOrder.rbegin(); path != c.viewOrder.rend(); ++path) {
                updateFileOverlay(path->c_str(), LK_OVERLAY_GREEN_CHECK);
            }
        });
        worker.join();
        loadFolder(extension_, folder);           // the burst goes on
        g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraws back
        ASSERT_TRUE(lktest::lookedUpPaths().empty());

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lktest::lookedUpCount() < c.viewOrder.size() &&
               std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
        }
        EXPECT_EQ(c.viewOrder, lktest::lookedUpPaths());
    }
    ViewTop::setCaseBlind(localeRule);
    for (NautilusFileInfo* file : folder) g_object_unref(file);
}

TEST_F(PluginTest, ABurstThatGoesOnHoldsRedrawsForTheMaximumHoldAtMost) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kHold = std::chrono::milliseconds(200);
    setMaxRedrawHoldForTesting(
        std::chrono::duration_cast<std::chrono::microseconds>(kHold).count());
    std::vector<NautilusFileInfo*> folder = fakeFolder(kBurstCalls);
    NautilusFileInfo* shown = lktest::newFakeFile("/s/shown.txt");
    lktest::markLoaded(shown);

    loadFolder(extension_, folder);
    const auto posted = Clock::now();
    updateFileOverlay("/s/shown.txt", LK_OVERLAY_GREEN_CHECK);
    // The file manager keeps asking, the burst never pauses; the redraw
    // comes all the same once it has waited for the maximum hold.
    const auto deadline = posted + std::chrono::seconds(10);
    while (lktest::invalidationsOf(shown) == 0 && Clock::now() < deadline) {
        loadFolder(extension_, folder);
        g_main_context_iteration(nullptr, FALSE);
    }
    const auto delivered = Clock::now();
    setMaxRedrawHoldForTesting(0);
    EXPECT_EQ(1, lktest::invalidationsOf(shown));
    EXPECT_GE(delivered - posted, kHold);
    EXPECT_LT(delivered - posted, std::chrono::seconds(10));

    for (NautilusFileInfo* file : folder) g_object_unref(file);
    g_object_unref(shown);
}

// A host that asks for a file's information again from inside its
// invalidation, as some file managers do.
void invalidateAndAskAgain(GObject* file) {
    nautilus_file_info_invalidate_extension_info(NAUTILUS_FILE_INFO(file));
    ShellExtProvider::updateFileInfo(file);
}

TEST_F(PluginTest, TheAnswersToItsOwnRedrawsDoNotHoldBackTheRestOfABatch) {
    constexpr size_t kPaths = 3 * kRedrawsPerCallback;
    std::vector<NautilusFileInfo*> files;
    for (size_t i = 0; i < kPaths; ++i) {
        files.push_back(lktest::newFakeFile(numbered("/s/big/", i)));
        lktest::markLoaded(files.back());
    }
    ShellExtHostCalls asking = *nautilusHostCalls();
    asking.invalidate = invalidateAndAskAgain;
    ShellExtProvider::attachHost(&asking);
    lktest::resetSharedState();
    for (size_t i = 0; i < kPaths; ++i) {
        updateFileOverlay(numbered("/s/big/", i).c_str(), LK_OVERLAY_GREEN_CHECK);
    }
    // Each callback delivers a slice: none is held for the thousand calls
    // that answered the slice before it.
    int callbacks = 0;
    int idle = 0;
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (redrawPending() && std::chrono::steady_clock::now() < deadline) {
        // A wake-up that dispatches nothing (a timer's rounding) is no
        // callback; a callback that holds its slice back is.
        if (!g_main_context_iteration(nullptr, TRUE)) continue;
        const size_t now = lktest::lookedUpCount();
        ++callbacks;
        if (now == seen) ++idle;
        seen = now;
    }
    ShellExtProvider::attachHost(nautilusHostCalls());
    EXPECT_EQ(kPaths, seen);
    EXPECT_GE(callbacks, 3);
    EXPECT_EQ(0, idle);
    for (NautilusFileInfo* file : files) {
        EXPECT_EQ(1, lktest::invalidationsOf(file));
        g_object_unref(file);
    }
}

}  // namespace
