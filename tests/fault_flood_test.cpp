// A client that floods the event stream with state changes for the files of
// an open folder: the redraws reach the main loop merged by path, in
// callbacks of bounded size, and the queue never holds more than one entry
// per distinct path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtCache.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using lktest::FakePeer;
using lktest::Request;

const std::string kRoot = "/home/user/Team";
constexpr size_t kFiles = 2000;
constexpr size_t kEvents = 200000;
constexpr size_t kEventsPerPush = 500;

std::string fileOf(size_t i) {
    return kRoot + "/file-" + std::to_string(i);
}

// Pass p over the folder sets every file to 3 when p is even, 2 when odd:
// every event is a change.
unsigned stateOf(size_t event) {
    return (event / kFiles) % 2 == 0 ? 3 : 2;
}

TEST(FloodTest, RedrawsAreMergedByPathAndDeliveredInBoundedCallbacks) {
    FakePeer peer;
    ASSERT_TRUE(peer.listening());
    peer.onRequest([](const Request& r) {
        if (r.target.rfind("/sse", 0) == 0) {
            return lktest::Script{
                lktest::Step::send(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" +
                    lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" + kRoot +
                                     "\"}")),
                lktest::Step::stream()};
        }
        return lktest::reply("{}", 404, "Not Found");
    });
    lktest::resetModuleState();
    ShellExtCache cache;
    cache.setListener(ShellExtProvider::listener());
    cache.initShellExtCache(peer.path().c_str(), false);
    ASSERT_TRUE(peer.waitForSubscribers(1));
    ASSERT_TRUE(lktest::waitUntil([] { return ShellExtUtils::isInSpace(fileOf(0).c_str()); }));

    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
        std::string chunk;
        for (size_t i = 0; i < kEvents; ++i) {
            chunk += lktest::sseEvent(R"({"event":"OverlayUpdate","overlay":)" +
                                      std::to_string(stateOf(i)) + R"(,"path":")" +
                                      fileOf(i % kFiles) + "\"}");
            if ((i + 1) % kEventsPerPush == 0) {
                peer.push(chunk);
                chunk.clear();
            }
        }
        pushed = true;
    });

    // The main loop, one callback at a time, until the last event is in the
    // cache and every redraw is delivered. The observer stores a state before
    // it asks for that file's redraw: the last redraw may be asked for just
    // after the state is seen, so the loop ends only after 100 ms with the
    // last state in the cache and nothing pending.
    const std::string last = fileOf((kEvents - 1) % kFiles);
    auto arrived = [&] {
        std::string path = last;
        bool found = false;
        return pushed && cache.getOverlay(path, &found) == LKOverlay(stateOf(kEvents - 1)) && found;
    };
    std::vector<size_t> perCallback;
    size_t seen = 0;
    size_t mostQueued = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto settledSince = Clock::time_point::max();
    while (Clock::now() < deadline) {
        if (!(arrived() && !redrawPending())) {
            settledSince = Clock::time_point::max();
        } else if (settledSince == Clock::time_point::max()) {
            settledSince = Clock::now();
        } else if (Clock::now() - settledSince >= std::chrono::milliseconds(100)) {
            break;
        }
        mostQueued = std::max(mostQueued, queuedRedraws());
        if (redrawPending()) {
            g_main_context_iteration(nullptr, TRUE);
        } else {
            std::this_thread::yield();
        }
        const size_t now = lktest::lookedUpCount();
        if (now != seen) perCallback.push_back(now - seen);
        seen = now;
    }
    pusher.join();
    ASSERT_TRUE(arrived());
    ASSERT_FALSE(redrawPending());

    const std::vector<std::string> looked = lktest::lookedUpPaths();
    EXPECT_EQ(kFiles, std::set<std::string>(looked.begin(), looked.end()).size());
    EXPECT_LE(looked.size(), kEvents);
    EXPECT_LE(mostQueued, kFiles);
    ASSERT_FALSE(perCallback.empty());
    EXPECT_LE(*std::max_element(perCallback.begin(), perCallback.end()), kRedrawsPerCallback);
    RecordProperty("callbacks", std::to_string(perCallback.size()));
    RecordProperty("invalidations", std::to_string(looked.size()));
    RecordProperty("most_queued", std::to_string(mostQueued));
    peer.stop();
}

}  // namespace
