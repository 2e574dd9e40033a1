// Emblems end to end inside one process: the module loaded through its entry
// points, its real observer and fetcher talking to the scripted peer where
// the module looks for the client, and fake file objects standing in for the
// file manager's. A file's emblem follows fetches, pushed events and the
// client going away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "ShownPaths.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using lktest::FakePeer;
using lktest::Request;

FakePeer& peer() {
    return lktest::processPeer();
}

// What the peer answers to /api/getFileOverlay, by target.
std::mutex statesLock;
std::map<std::string, int> states;

// The requests for Space 8 wait until the gate opens (10 s at most), then
// get state 2. The fetcher's requests wait longer than that: a held request
// that timed out would fail, the fetcher would keep quiet a second, take the
// next paths newest first and ask for the failed one again, all depending
// on how long the test took to show its files.
constexpr const char* kGatedTarget = "/api/getFileOverlay?spaceId=8&";
constexpr std::chrono::seconds kGateLimit(10);
constexpr unsigned kHeldFetchTimeoutMs = 20000;
static_assert(kHeldFetchTimeoutMs > 1000 * kGateLimit.count(), "a held request must not time out");
std::mutex gateLock;
std::condition_variable gateOpened;
bool gateOpen = true;

class EmblemScenarioTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        peer().onRequest([](const Request& r) {
            if (r.target == "/sse?events=overlay") return lktest::eventStream();
            if (r.target.rfind(kGatedTarget, 0) == 0) {
                std::unique_lock<std::mutex> gate(gateLock);
                gateOpened.wait_for(gate, kGateLimit, [] { return gateOpen; });
                return lktest::reply(R"({"overlay":2})");
            }
            std::lock_guard<std::mutex> guard(statesLock);
            auto it = states.find(r.target);
            if (it == states.end()) return lktest::reply("{}", 404, "Not Found");
            return lktest::reply("{\"overlay\":" + std::to_string(it->second) + "}");
        });
        ASSERT_TRUE(lktest::linkAsClientSocket(peer()));
        lktest::enableLog(1);
        ASSERT_NE(G_TYPE_INVALID, lktest::loadModuleOnce());
        ShellExtProvider::Parameters parameters;
        parameters.workers.fetch.requestTimeoutMs = kHeldFetchTimeoutMs;
        ShellExtProvider::setParameters(parameters);
        // Loading starts no worker; the first provider call does.
        EXPECT_EQ(0u, peer().connectionCount());
        gpointer extension = g_object_new(lktest::loadModuleOnce(), nullptr);
        NautilusFileInfo* elsewhere = lktest::newFakeFile("/elsewhere/first.txt");
        EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, lktest::updateFileInfo(extension, elsewhere));
        g_object_unref(elsewhere);
        g_object_unref(extension);
        ASSERT_TRUE(peer().waitForSubscribers(1));
    }
    // Joins the peer's connection threads, which would otherwise end with
    // the process unjoined.
    static void TearDownTestSuite() { peer().stop(); }
    void SetUp() override { extension_ = g_object_new(lktest::loadModuleOnce(), nullptr); }
    void TearDown() override {
        lktest::forgetLoadedFiles();
        g_object_unref(extension_);
    }

    void updateInfo(NautilusFileInfo* file) {
        EXPECT_EQ(NAUTILUS_OPERATION_COMPLETE, lktest::updateFileInfo(extension_, file));
    }
    // Runs the main context until the module has asked to redraw `file`,
    // then asks for its information again, as the file manager does, and
    // returns the emblems it got. Starts the file's records afresh.
    std::vector<std::string> redrawn(NautilusFileInfo* file) {
        EXPECT_TRUE(lktest::waitUntil([&] {
            lktest::drainMainContext();
            return lktest::invalidationsOf(file) > 0;
        }));
        lktest::clearRecords(file);
        updateInfo(file);
        return lktest::emblemsOf(file);
    }
    // Runs the main context until the module has added an emblem to `file`
    // by itself, without asking the file manager to redraw it (as for a
    // file's first fetched state), and returns its emblems; empty when it
    // invalidated the file instead. Starts the file's records afresh.
    std::vector<std::string> added(NautilusFileInfo* file) {
        EXPECT_TRUE(lktest::waitUntil([&] {
            lktest::drainMainContext();
            return !lktest::emblemsOf(file).empty() || lktest::invalidationsOf(file) > 0;
        }));
        std::vector<std::string> emblems = lktest::emblemsOf(file);
        if (lktest::invalidationsOf(file) > 0) emblems.clear();
        lktest::clearRecords(file);
        return emblems;
    }
    static std::vector<std::string> emblem(LKOverlay state) {
        return {NativeUtils::overlayIconName(state)};
    }
    // The client announces Space `id` at `root`; true once the registry has it.
    static bool announceSpace(int id, const std::string& root) {
        return peer().push(lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":)" +
                                            std::to_string(id) + R"(,"path":")" + root +
                                            R"("})")) &&
               lktest::waitUntil(
                   [&] { return ShellExtUtils::isInSpace((root + "/probe").c_str()); });
    }
    // The client pushes `state` for `path`.
    static bool pushState(const std::string& path, int state) {
        return peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + path +
                                            R"(","overlay":)" + std::to_string(state) + "}"));
    }

    gpointer extension_ = nullptr;
};

TEST_F(EmblemScenarioTest, EmblemsFollowFetchesEventsAndTheClient) {
    lktest::TempDir space;
    const std::string root = space.path();
    lktest::writeFile(space / "a.txt", "a");
    {
        std::lock_guard<std::mutex> guard(statesLock);
        states["/api/getFileOverlay?spaceId=7&filePath=/a.txt"] = LK_OVERLAY_LOCKED;
    }
    NautilusFileInfo* file = lktest::newFakeFile(space / "a.txt");
    NautilusFileInfo* outside = lktest::newFakeFile("/elsewhere/b.txt");
    lktest::markLoaded(file);

    // Before the client announces the Space: no emblem, no request.
    const size_t requestsBefore = peer().requests().size();
    updateInfo(file);
    updateInfo(outside);
    EXPECT_TRUE(lktest::emblemsOf(file).empty());
    EXPECT_EQ(requestsBefore, peer().requests().size());

    ASSERT_TRUE(peer().push(
        lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" + root + R"("})")));
    // The Space's arrival redraws the files already shown inside it; the
    // first answer is from memory (no state yet) and queues a fetch. The
    // fetched state is the file's first: its emblem is added to the file
    // as it is, without the file manager asking for it again.
    EXPECT_TRUE(redrawn(file).empty());
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), added(file));

    // A file the file manager asks about again while its first state's
    // redraw waits gets its emblem in that answer: the redraw then asks for
    // the file again rather than adding a second emblem.
    {
        std::lock_guard<std::mutex> guard(statesLock);
        states["/api/getFileOverlay?spaceId=7&filePath=/again.txt"] = LK_OVERLAY_LOCKED;
    }
    lktest::writeFile(space / "again.txt", "a");
    NautilusFileInfo* again = lktest::newFakeFile(space / "again.txt");
    lktest::markLoaded(again);
    updateInfo(again);
    EXPECT_TRUE(lktest::emblemsOf(again).empty());
    ASSERT_TRUE(lktest::waitUntil([] { return queuedRedraws() > 0; }));
    lktest::clearRecords(again);
    updateInfo(again);
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), lktest::emblemsOf(again));
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), redrawn(again));
    g_object_unref(again);

    // A pushed change redraws it with the new emblem.
    ASSERT_TRUE(peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + root +
                                             R"(/a.txt","overlay":2})")));
    EXPECT_EQ(emblem(LK_OVERLAY_GREEN_CHECK), redrawn(file));

    // A state without emblem gets no emblem call at all.
    ASSERT_TRUE(peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + root +
                                             R"(/a.txt","overlay":0})")));
    EXPECT_TRUE(redrawn(file).empty());

    // The same state again redraws nothing: of the next two events only the
    // second, a change, asks for a redraw.
    ASSERT_TRUE(peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + root +
                                             R"(/a.txt","overlay":5})")));
    EXPECT_EQ(emblem(LK_OVERLAY_PUBLISHED), redrawn(file));
    lktest::clearRecords(file);
    ASSERT_TRUE(peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + root +
                                             R"(/a.txt","overlay":5})")));
    ASSERT_TRUE(peer().push(lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + root +
                                             R"(/a.txt","overlay":6})")));
    ASSERT_TRUE(lktest::waitUntil([&] {
        lktest::drainMainContext();
        return lktest::invalidationsOf(file) > 0;
    }));
    lktest::drainMainContext();
    EXPECT_EQ(1, lktest::invalidationsOf(file));
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), redrawn(file));

    // The client goes away: the emblem is cleared and the file is outside
    // every Space until the client announces it again.
    ShellExtCache* cache = lktest::sharedCache();
    ASSERT_NE(nullptr, cache);
    LKObserver* observer = cache->getObserver();
    const unsigned waits = observer->waitsBegun();
    peer().closeStreams();
    EXPECT_TRUE(redrawn(file).empty());
    EXPECT_TRUE(lktest::emblemsOf(outside).empty());

    // It comes back (the observer is woken instead of waiting out its pause)
    // and announces the Space again: the file shown all along is redrawn,
    // fetched afresh and gets its emblem back.
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() > waits; }));
    observer->wakeupLK();
    ASSERT_TRUE(peer().waitForSubscribers(1));
    lktest::clearRecords(file);
    ASSERT_TRUE(peer().push(
        lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" + root + R"("})")));
    EXPECT_TRUE(redrawn(file).empty());
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), added(file));

    g_object_unref(outside);
    g_object_unref(file);
}

// A file with a known state is remembered as shown when the file manager
// asks for it, but not in the call that answers a redraw of the module's own:
// a file is remembered when first asked about, and at a large folder's release
// these calls would each replace the oldest remembered path.
TEST_F(EmblemScenarioTest, AFileWithAKnownStateIsRememberedUnlessTheCallAnswersARedraw) {
    lktest::TempDir space;
    const std::string root = space.path();
    const std::string path = space / "pushed.txt";
    NautilusFileInfo* file = lktest::newFakeFile(path);
    lktest::markLoaded(file);
    ASSERT_TRUE(announceSpace(9, root));
    ASSERT_TRUE(pushState(path, LK_OVERLAY_LOCKED));
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), redrawn(file));
    EXPECT_FALSE(ShownPaths::contains(path));
    lktest::clearRecords(file);
    updateInfo(file);
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), lktest::emblemsOf(file));
    EXPECT_TRUE(ShownPaths::contains(path));
    g_object_unref(file);
}

// The call that answers a redraw takes the state told with the redraw,
// once. A state that arrives before the file manager answers
// redraws the file again, with it; a later call of the file manager's own is
// answered from the cache.
TEST_F(EmblemScenarioTest, AStateArrivingBeforeTheAnswerToARedrawRedrawsTheFileAgain) {
    lktest::TempDir space;
    const std::string root = space.path();
    const std::string path = space / "racing.txt";
    NautilusFileInfo* file = lktest::newFakeFile(path);
    lktest::markLoaded(file);
    ASSERT_TRUE(announceSpace(10, root));
    ASSERT_TRUE(pushState(path, LK_OVERLAY_LOCKED));
    ASSERT_TRUE(lktest::waitUntil([&] {
        lktest::drainMainContext();
        return lktest::invalidationsOf(file) > 0;
    }));
    // The next state is stored, its redraw still waiting for the main loop.
    ShellExtCache* cache = lktest::sharedCache();
    ASSERT_NE(nullptr, cache);
    ASSERT_TRUE(pushState(path, LK_OVERLAY_GREEN_CHECK));
    ASSERT_TRUE(lktest::waitUntil([&] {
        bool found = false;
        return cache->getOverlay(path, &found) == LK_OVERLAY_GREEN_CHECK;
    }));
    lktest::clearRecords(file);
    updateInfo(file);  // the answer to the first redraw
    EXPECT_EQ(emblem(LK_OVERLAY_LOCKED), lktest::emblemsOf(file));
    EXPECT_EQ(emblem(LK_OVERLAY_GREEN_CHECK), redrawn(file));

    std::string key = path;
    cache->setOverlay(key, LK_OVERLAY_PUBLISHED);  // its redraw waits for the main loop
    lktest::clearRecords(file);
    updateInfo(file);  // the kept state was taken: the cache's
    EXPECT_EQ(emblem(LK_OVERLAY_PUBLISHED), lktest::emblemsOf(file));
    g_object_unref(file);
}

// The states told with the redraws are kept for the answers, for two
// callbacks' worth of files at most, and let go about a second after the
// redraws end; an answer past them is served from the cache, and each kept
// state serves one answer.
TEST_F(EmblemScenarioTest, TheStatesKeptForTheAnswersAreBoundedAndServeOneAnswerEach) {
    lktest::TempDir space;
    const std::string root = space.path();
    ASSERT_TRUE(announceSpace(12, root));
    ShellExtCache* cache = lktest::sharedCache();
    ASSERT_NE(nullptr, cache);
    constexpr size_t kFiles = 2 * kRedrawsPerCallback + 500;
    std::vector<std::string> paths;
    std::vector<NautilusFileInfo*> files;
    for (size_t i = 0; i < kFiles; ++i) {
        paths.push_back(space / ("f" + std::to_string(i)));
        files.push_back(lktest::newFakeFile(paths.back()));
        lktest::markLoaded(files.back());
        cache->setOverlay(paths.back(), LK_OVERLAY_LOCKED);  // redrawn with its state
    }
    const guint baseline = G_OBJECT(files[0])->ref_count;
    auto held = [&] {
        return std::count_if(files.begin(), files.end(), [&](NautilusFileInfo* f) {
            return G_OBJECT(f)->ref_count > baseline;
        });
    };
    ASSERT_TRUE(lktest::waitUntil([&] {
        lktest::drainMainContext();
        return !redrawPending() && lktest::invalidationsOf(files.back()) > 0;
    }));
    EXPECT_GT(held(), 0);
    EXPECT_LE(held(), static_cast<long>(2 * kRedrawsPerCallback));

    auto answeredWith = [&](LKOverlay state) {
        size_t right = 0;
        for (NautilusFileInfo* file : files) {
            lktest::clearRecords(file);
            updateInfo(file);
            right += lktest::emblemsOf(file) == emblem(state);
        }
        return right;
    };
    EXPECT_EQ(kFiles, answeredWith(LK_OVERLAY_LOCKED));
    // Stored again, their redraws not delivered yet: the answers come from
    // the cache.
    for (std::string& path : paths) cache->setOverlay(path, LK_OVERLAY_GREEN_CHECK);
    EXPECT_EQ(kFiles, answeredWith(LK_OVERLAY_GREEN_CHECK));
    EXPECT_TRUE(lktest::waitUntil(
        [&] {
            g_main_context_iteration(nullptr, FALSE);
            return held() == 0;
        },
        std::chrono::milliseconds(3000)));
    for (NautilusFileInfo* file : files) g_object_unref(file);
}

// A large folder shown in no order while the fetcher is busy: the files at
// the top of its view, which the user sees, are asked for before the rest.
TEST_F(EmblemScenarioTest, TheFilesAtTheTopOfALargeFolderAreFetchedFirst) {
    lktest::TempDir space;
    const std::string root = space.path();
    ASSERT_TRUE(peer().push(
        lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":8,"path":")" + root + R"("})")));
    ASSERT_TRUE(
        lktest::waitUntil([&] { return ShellExtUtils::isInSpace((root + "/probe").c_str()); }));
    {
        std::lock_guard<std::mutex> guard(gateLock);
        gateOpen = false;
    }
    constexpr int kFiles = 2000;
    constexpr int kTop = 128;  // the first names of the folder
    std::vector<int> order(kFiles);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    const size_t requestsBefore = peer().requests().size();
    std::vector<NautilusFileInfo*> files;
    for (int i : order) {
        char name[32];
        snprintf(name, sizeof name, "/file-%05d.txt", i);
        files.push_back(lktest::newFakeFile(root + name));
        updateInfo(files.back());
    }
    {
        std::lock_guard<std::mutex> guard(gateLock);
        gateOpen = true;
    }
    gateOpened.notify_all();
    std::vector<int> fetched;  // file numbers in the order asked for
    ASSERT_TRUE(lktest::waitUntil(
        [&] {
            // Copying every request each millisecond held the peer's lock
            // for as long as it took: the ASan pass (which unwinds the stack
            // of each allocation) then took minutes to serve the fetches.
            if (peer().requestCount() < requestsBefore + kFiles) return false;
            fetched.clear();
            const std::vector<Request> requests = peer().requests();
            for (size_t r = requestsBefore; r < requests.size(); ++r) {
                const std::string& target = requests[r].target;
                const size_t at = target.find("file-");
                if (target.rfind(kGatedTarget, 0) == 0 && at != std::string::npos) {
                    fetched.push_back(std::stoi(target.substr(at + 5, 5)));
                }
            }
            return fetched.size() >= kFiles;
        },
        // About 5 s under ASan (its full allocation stacks), three times
        // that on a loaded machine.
        std::chrono::seconds(60)));
    ASSERT_EQ(static_cast<size_t>(kFiles), fetched.size()) << "a file was asked for twice";
    // In the order shown they would be spread over all 2000 requests; fetched
    // first, they come among the files that were first names when shown,
    // about 128 * (1 + ln(2000 / 128)) = 480 of them.
    int lastTop = 0;
    for (int r = 0; r < kFiles; ++r) {
        if (fetched[r] < kTop) lastTop = r;
    }
    EXPECT_LT(lastTop, 700);
    lktest::drainMainContext();
    for (NautilusFileInfo* file : files) g_object_unref(file);
}

}  // namespace
