// A client that accepts connections and then stalls: the menu query gives up
// after its time-outs, emblem queries never wait for it, and both workers stop
// within about a second wherever they are blocked on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "fake_peer.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Script;
using lktest::Step;

const std::string kRoot = "/home/user/Team";
const char kStreamHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";

std::string spaceAdded() {
    return lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" + kRoot + "\"}");
}

bool isOverlayRequest(const Request& r) {
    return r.target.rfind("/api/getFileOverlay?", 0) == 0;
}

class StallTest : public testing::Test {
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
    FakePeer peer;
};

// The menu client's waits by default: the contract's.
TEST(MenuOptions, TheDefaultsAreTheContracts) {
    const ShellExtMenuAPI::Options options;
    EXPECT_EQ(2000u, options.timeoutMs);
    EXPECT_EQ(2000u, ShellExtMenuAPI().getOptions().timeoutMs);
    // What an ask of the menu provider waits for the query at most.
    EXPECT_EQ(120u, ShellExtProvider::Parameters().menuAskMs);
}

TEST_F(StallTest, TheMenuQueryGivesUpAfterTwoTimeOuts) {
    // No handler: every connection is accepted, read and never answered.
    constexpr auto kTimeout = 300ms;
    ShellExtMenuAPI menu;
    menu.init(peer.path().c_str());
    ShellExtMenuAPI::Options options;
    options.timeoutMs = kTimeout.count();
    menu.setOptions(options);
    const auto before = Clock::now();
    EXPECT_FALSE(menu.setMenuItems({kRoot + "/a.txt"}, true, false));
    const auto took = Clock::now() - before;
    EXPECT_GE(took, 2 * kTimeout - 50ms);  // it did ask a second time
    EXPECT_LT(took, 3 * kTimeout + 1s);
    EXPECT_EQ(0u, menu.menuItemCount());
    // Both connections got the same request; the second is the retry.
    ASSERT_EQ(2u, peer.connectionCount());
    EXPECT_EQ(0u, peer.received(0).rfind("POST /api/contextMenuItems HTTP/1.1\r\n", 0));
    EXPECT_EQ(peer.received(0), peer.received(1));
    const std::string log = lktest::logText();
    EXPECT_EQ(1u, lktest::countOf(log, "Info):setMenuItems() : timedout\n")) << log;
    EXPECT_EQ(1u, lktest::countOf(log, "Doing retry after timeout.")) << log;
    RecordProperty(
        "menu_query_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Emblem queries on the main thread while the workers are stuck on the client.
struct EmblemCase {
    const char* name;
    bool streamAnswered;  // false: the subscription itself is never answered
};

class EmblemStallTest : public StallTest, public testing::WithParamInterface<EmblemCase> {};

TEST_P(EmblemStallTest, EveryQueryReturnsAtOnce) {
    const bool streamAnswered = GetParam().streamAnswered;
    peer.onRequest([streamAnswered](const Request& r) -> Script {
        if (r.target == "/sse?events=overlay" && streamAnswered) {
            return {Step::send(kStreamHead + spaceAdded()), Step::stream()};
        }
        return {Step::silent()};
    });
    ShellExtOverlayAPI facade;
    facade.init(peer.path().c_str());
    ShellExtCache* cache = lktest::sharedCache();
    if (streamAnswered) {
        ASSERT_TRUE(lktest::waitUntil([&] { return cache->haveSpace(kRoot); }));
        // The root, queued when the Space arrived, is the first stalled fetch.
        ASSERT_TRUE(peer.waitForRequests(2));
        ASSERT_TRUE(isOverlayRequest(peer.requests().back()));
    } else {
        ASSERT_TRUE(peer.waitForRequests(1));
    }

    // A second and a half of misses: every one queues a fetch and, while
    // offline, wakes the observer; none may wait for the client, whose
    // stalls last half a second per fetch attempt.
    Clock::duration slowest{0};
    int queries = 0;
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) {
        const std::string path = kRoot + "/f" + std::to_string(queries++);
        const auto before = Clock::now();
        const LKOverlay state = facade.getFileOverlay(path.c_str());
        slowest = std::max(slowest, Clock::now() - before);
        ASSERT_EQ(LK_OVERLAY_NONE, state) << path;
        std::this_thread::sleep_for(2ms);  // the pace of a file manager drawing a folder
    }
    EXPECT_LT(slowest, 100ms);
    EXPECT_EQ(0u, cache->overlayCount());
    if (streamAnswered) {
        EXPECT_FALSE(cache->offline.load());
        EXPECT_NE(std::string::npos,
                  lktest::logText().find("Info):LoadRequest Failed: \"" + kRoot + "\"\n"));
        EXPECT_GE(cache->getFetcher()->queuedCount(), static_cast<size_t>(queries));
    } else {
        EXPECT_TRUE(cache->offline.load());
        EXPECT_EQ(1u, peer.requests().size());  // only the unanswered subscription
    }
    RecordProperty(
        "slowest_query_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

INSTANTIATE_TEST_SUITE_P(Stalls, EmblemStallTest,
                         testing::Values(EmblemCase{"FetchesUnanswered", true},
                                         EmblemCase{"SubscriptionUnanswered", false}),
                         [](const testing::TestParamInfo<EmblemCase>& info) {
                             return std::string(info.param.name);
                         });

// A worker blocked on the client at a given point, and stopped there.
struct StopCase {
    const char* name;
    bool observer;  // else the fetcher
    std::function<Script(const Request&)> handler;
    // Brings the worker to the blocking point; true once it is there.
    std::function<bool(FakePeer&, ShellExtCache&)> blocked;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopWhileBlockedTest : public StallTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileBlockedTest, StopReturnsWithinAboutASecond) {
    const StopCase& c = GetParam();
    peer.onRequest(c.handler);
    ShellExtCache cache;
    std::unique_ptr<LKDaemon> worker;
    if (c.observer) {
        worker = std::make_unique<LKObserver>(&cache, peer.path().c_str(), true, false);
    } else {
        std::string root = kRoot;
        cache.addSpace(root, 7);
        auto fetcher = std::make_unique<LKFetcher>(&cache, peer.path().c_str(), false);
        std::string path = kRoot + "/a.txt";
        fetcher->setReqest(path);
        worker = std::move(fetcher);
    }
    ASSERT_TRUE(worker->start());
    ASSERT_TRUE(c.blocked(peer, cache));
    const auto before = Clock::now();
    worker->stop();
    const auto took = Clock::now() - before;
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    EXPECT_TRUE(worker->isFinished());
    EXPECT_NE(std::string::npos, lktest::logText().find(worker->getName() + " : Shutdown\n"))
        << lktest::logText();
    RecordProperty(
        "stop_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

Script streamThen(std::string bytes) {
    return {Step::send(kStreamHead + spaceAdded() + bytes), Step::stream()};
}

const StopCase kStopCases[] = {
    {"ObserverWaitingForTheSubscriptionReply", true,
     [](const Request&) { return Script{Step::silent()}; },
     [](FakePeer& p, ShellExtCache&) { return p.waitForRequests(1); }},
    {"ObserverHalfWayThroughAnEvent", true,
     [](const Request&) { return streamThen(R"(data: {"event":"OverlayUpd)"); },
     [](FakePeer&, ShellExtCache& cache) {
         // The event before the broken one has been applied; the observer
         // then reads the broken one's first half and waits for the rest,
         // which shows nowhere: give it time to get there (a stop that came
         // before would end the loop between two events, not in a wait).
         if (!lktest::waitUntil([&] { return cache.haveSpace(kRoot); })) return false;
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return true;
     }},
    {"FetcherWaitingForTheReplyHeader", false,
     [](const Request&) { return Script{Step::silent()}; },
     [](FakePeer& p, ShellExtCache&) { return p.waitForRequests(1); }},
    {"FetcherWaitingForTheRestOfTheBody", false,
     [](const Request&) {
         return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"over"),
                       Step::silent()};
     },
     [](FakePeer&, ShellExtCache&) {
         // The header block has been read (each line read is logged).
         return lktest::waitUntil([] {
             const std::string log = lktest::logText();
             const size_t length = log.find("HTTPCONS):line: \"Content-Length: 40\"\n");
             return length != std::string::npos &&
                    log.find("HTTPCONS):line: \"\"\n", length) != std::string::npos;
         });
     }},
};

INSTANTIATE_TEST_SUITE_P(Blocked, StopWhileBlockedTest, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

// Unloading while both workers are stuck: the cache stops the observer, then
// the fetcher, each within about a second.
TEST_F(StallTest, ReleasingTheCacheWhileBothWorkersAreBlocked) {
    peer.onRequest([](const Request& r) -> Script {
        if (r.target == "/sse?events=overlay") return streamThen(R"(data: {"event":"Overl)");
        return {Step::silent()};
    });
    auto facade = std::make_unique<ShellExtOverlayAPI>();
    facade->init(peer.path().c_str());
    ASSERT_TRUE(lktest::waitUntil([] { return ShellExtUtils::isInSpace(kRoot.c_str()); }));
    ASSERT_TRUE(peer.waitForRequests(2));  // the root's fetch, never answered
    const auto before = Clock::now();
    facade.reset();
    EXPECT_LT(Clock::now() - before, 3s);
    const std::string log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("Error):LKObserver : Shutdown\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Info):ShellExtCache released.\n")) << log;
    EXPECT_TRUE(lktest::registeredSpaces() == 0);
    EXPECT_EQ(nullptr, lktest::sharedCache());
}

}  // namespace
