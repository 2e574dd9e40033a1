// A client that floods the cache with states and one that fails every fetch,
// through the whole module (facade, shared cache, both workers): the cache
// keeps to its bound without dropping what is on screen, and a state pushed
// for a failing path ends its retries.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "ShownPaths.h"
#include "fake_peer.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Step;

const std::string kRoot = "/home/user/Team";
const char kStreamHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";

std::string overlayUpdate(const std::string& path, unsigned overlay) {
    return lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + path +
                            "\",\"overlay\":" + std::to_string(overlay) + "}");
}

class CacheFaultTest : public testing::Test {
  protected:
    void SetUp() override {
        ShellExtProvider::reset();
        LKDaemon::connect_attempts = 0;
        lktest::enableLog(1);
        lktest::clearLog();
        ASSERT_TRUE(peer.listening());
    }
    void TearDown() override {
        peer.stop();
        ShellExtProvider::reset();
    }
    // The client: the event stream announces the Space; every fetch is
    // answered with `fetchStatus` (200 with state 2, or an error).
    void serve(int fetchStatus) {
        peer.onRequest([fetchStatus](const Request& r) -> lktest::Script {
            if (r.target == "/sse?events=overlay") {
                return {
                    Step::send(kStreamHead +
                               lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" +
                                                kRoot + "\"}")),
                    Step::stream()};
            }
            if (fetchStatus == 200) return lktest::reply(R"({"overlay":2})");
            return lktest::reply("{}", fetchStatus, "Oops");
        });
    }
    ShellExtCache* shared() { return lktest::sharedCache(); }
    FakePeer peer;
};

TEST_F(CacheFaultTest, AFloodOfDistinctPathsKeepsTheCacheBoundedAndTheShownFilesStates) {
    serve(200);
    ShellExtOverlayAPI facade;
    facade.setListener(ShellExtProvider::listener());  // the module's redraws, as at run time
    facade.init(peer.path().c_str());
    ShellExtCache* cache = shared();
    ASSERT_TRUE(lktest::waitUntil([&] { return cache->haveSpace(kRoot); }));

    // A file on screen, its state fetched.
    const std::string shown = kRoot + "/shown.txt";
    ShownPaths::remember(shown.c_str());
    facade.getFileOverlay(shown.c_str());
    ASSERT_TRUE(lktest::waitUntil(
        [&] { return facade.getFileOverlay(shown.c_str()) == LK_OVERLAY_GREEN_CHECK; }));

    // The client pushes states for more distinct paths than the bound, in
    // no Space, in pieces of 10,000 events.
    const size_t flood = ShellExtCache::kOverlayLimit + ShellExtCache::kOverlayLimit / 5;
    std::string batch;
    for (size_t i = 0; i < flood; ++i) {
        batch += overlayUpdate("/elsewhere/" + std::to_string(i), 1);
        if ((i + 1) % 10000 == 0 || i + 1 == flood) {
            ASSERT_TRUE(peer.push(batch));
            batch.clear();
        }
    }
    const std::string last = "/elsewhere/" + std::to_string(flood - 1);
    ASSERT_TRUE(lktest::waitUntil(
        [&] {
            bool found = false;
            std::string path = last;
            cache->getOverlay(path, &found);
            return found;
        },
        120000ms));
    EXPECT_EQ(ShellExtCache::kOverlayLimit, cache->overlayCount());
    EXPECT_EQ(LK_OVERLAY_GREEN_CHECK, facade.getFileOverlay(shown.c_str()));
    bool found = true;
    std::string first = "/elsewhere/0";
    cache->getOverlay(first, &found);
    EXPECT_FALSE(found);  // the least recently used went first
}

TEST_F(CacheFaultTest, AStatePushedForAFailingPathEndsItsRetries) {
    serve(500);
    ShellExtOverlayAPI facade;
    facade.setListener(ShellExtProvider::listener());  // the module's redraws, as at run time
    facade.init(peer.path().c_str());
    ShellExtCache* cache = shared();
    ASSERT_TRUE(lktest::waitUntil([&] { return cache->haveSpace(kRoot); }));
    LKFetcher* fetcher = cache->getFetcher();

    const std::string path = kRoot + "/failing.txt";
    EXPECT_EQ(LK_OVERLAY_NONE, facade.getFileOverlay(path.c_str()));
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->backoffOf(path) > 0; }));
    ASSERT_TRUE(peer.push(overlayUpdate(path, 6)));
    ASSERT_TRUE(lktest::waitUntil(
        [&] { return facade.getFileOverlay(path.c_str()) == LK_OVERLAY_LOCKED; }));
    EXPECT_EQ(0, fetcher->backoffOf(path));
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "LoadRequest Failed: \"" + path + "\""));
}

}  // namespace
