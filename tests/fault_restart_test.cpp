// The client dying in the middle of its event stream and coming back, over and
// over, against the real overlay facade with its observer and fetcher: the
// Spaces return with every new stream, nothing from before a loss survives it,
// and the process keeps its thread and descriptor counts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Step;

// The "Threads:" line of /proc/self/status.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Entries of /proc/self/fd, without the one the listing itself opens.
int descriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;
}

const std::string kRoot = "/home/user/Team";
const std::string kFetched = kRoot + "/fetched.txt";  // asked for through the facade
const std::string kPushed = kRoot + "/pushed.txt";    // set by an event of the stream
const std::string kInFlight = kRoot + "/late.txt";    // its reply comes as the stream dies

// The client's states change with every life, so a state kept across a loss
// shows up as the previous life's value.
LKOverlay fetchedState(int life) {
    return life % 2 ? LK_OVERLAY_LOCKED : LK_OVERLAY_PUBLISHED;
}
LKOverlay pushedState(int life) {
    return life % 2 ? LK_OVERLAY_WARNNING : LK_OVERLAY_GREY_CHECK;
}

std::string overlayReply(LKOverlay state) {
    return R"({"overlay":)" + std::to_string(static_cast<int>(state)) + "}";
}

TEST(ClientRestart, FiftyLossesInTheMiddleOfTheStreamLeaveNothingBehind) {
    constexpr int kLives = 50;
    ShellExtProvider::reset();
    lktest::enableLog(1);
    lktest::clearLog();

    // What the peer's handler shares with this body; the peer goes first.
    std::atomic<int> life{1};
    std::atomic<ShellExtCache*> cache{nullptr};  // set once the facade has made it
    std::mutex lateLock;
    std::condition_variable lateCv;
    bool lateAsked = false;
    FakePeer peer;
    ASSERT_TRUE(peer.listening());
    peer.onRequest([&](const Request& r) -> lktest::Script {
        if (r.target == "/sse?events=overlay") {
            // A new subscriber first hears of every Space.
            return {Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" +
                               lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":7,"path":")" +
                                                kRoot + "\"}")),
                    Step::stream()};
        }
        if (r.target == "/api/getFileOverlay?spaceId=7&filePath=/late.txt") {
            // The reply leaves only once the module has seen its stream end.
            {
                std::lock_guard<std::mutex> guard(lateLock);
                lateAsked = true;
            }
            lateCv.notify_all();
            lktest::waitUntil([&] { return cache.load()->offline.load(); }, 3000ms);
            return lktest::reply(overlayReply(fetchedState(life.load())));
        }
        if (r.target.rfind("/api/getFileOverlay?spaceId=7&", 0) == 0) {
            return lktest::reply(overlayReply(fetchedState(life.load())));
        }
        return lktest::reply("{}", 404, "Not Found");
    });

    ShellExtOverlayAPI facade;
    facade.setListener(ShellExtProvider::listener());  // the module's redraws, as at run time
    facade.init(peer.path().c_str());
    cache = lktest::sharedCache();
    ShellExtCache* const shared = cache.load();
    ASSERT_NE(nullptr, shared);
    auto cached = [&](const std::string& path, bool* found) {
        std::string key = path;
        return shared->getOverlay(key, found);
    };

    std::pair<int, int> baseline;  // threads and descriptors
    for (int n = 1; n <= kLives; ++n) {
        SCOPED_TRACE("life " + std::to_string(n));
        // Back: queries made while offline wake the observer, which subscribes
        // and hears of the Space again; the fetcher then asks for its root.
        // The registry follows the Space table just after the table's lock
        // is released: wait for both.
        ASSERT_TRUE(lktest::waitUntil([&] {
            facade.getFileOverlay("/elsewhere");
            return shared->haveSpace(kRoot) && ShellExtUtils::isInSpace(kFetched.c_str());
        }));
        EXPECT_FALSE(shared->offline.load());
        bool found = false;
        ASSERT_TRUE(lktest::waitUntil([&] { return cached(kRoot, &found) == fetchedState(n); }));
        // Nothing the previous life left in the cache came back with it.
        for (const std::string& old : {kFetched, kPushed, kInFlight}) {
            cached(old, &found);
            EXPECT_FALSE(found) << old;
        }
        EXPECT_EQ(1u, shared->overlayCount());

        // This life's states arrive by fetch and by event.
        EXPECT_EQ(LK_OVERLAY_NONE, facade.getFileOverlay(kFetched.c_str()));
        ASSERT_TRUE(lktest::waitUntil([&] { return cached(kFetched, &found) == fetchedState(n); }));
        EXPECT_EQ(fetchedState(n), facade.getFileOverlay(kFetched.c_str()));
        // The Space reaches the module with the stream's first bytes, before
        // the peer's connection thread marks it as a stream: wait for that.
        ASSERT_TRUE(lktest::waitUntil([&] { return peer.subscriberCount() == 1; }));
        ASSERT_TRUE(peer.push(
            lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + kPushed + R"(","overlay":)" +
                             std::to_string(static_cast<int>(pushedState(n))) + "}")));
        ASSERT_TRUE(lktest::waitUntil([&] { return cached(kPushed, &found) == pushedState(n); }));
        lktest::drainMainContext();

        // Threads and descriptors, less the peer's thread and descriptor and
        // the module's descriptor for each connection still open: besides
        // the stream, the fetcher may keep one idle until its next pass.
        auto counts = [&] {
            const int open = static_cast<int>(peer.connectionCount() - peer.closedCount());
            return std::make_pair(threadCount() - open, descriptorCount() - 2 * open);
        };
        if (n == 1) {
            int same = 0;
            ASSERT_TRUE(lktest::waitUntil([&] {
                const auto now = counts();
                same = now == baseline ? same + 1 : 0;
                baseline = now;
                return same == 20;
            }));
        } else {
            EXPECT_TRUE(lktest::waitUntil([&] { return counts() == baseline; }, 3000ms))
                << "threads " << counts().first << " (were " << baseline.first << "), descriptors "
                << counts().second << " (were " << baseline.second << ")";
        }

        // The fetcher waits on a reply while the client dies half-way through
        // an event.
        {
            std::lock_guard<std::mutex> guard(lateLock);
            lateAsked = false;
        }
        EXPECT_EQ(LK_OVERLAY_NONE, facade.getFileOverlay(kInFlight.c_str()));
        {
            std::unique_lock<std::mutex> guard(lateLock);
            ASSERT_TRUE(lateCv.wait_for(guard, 3s, [&] { return lateAsked; }));
        }
        ASSERT_TRUE(
            peer.push(R"(data: {"event":"OverlayUpdate","path":")" + kPushed + R"(","overl)"));
        peer.stop();
        ASSERT_TRUE(lktest::waitUntil([&] { return shared->offline.load(); }));
        EXPECT_FALSE(shared->haveSpace(kRoot));
        EXPECT_FALSE(ShellExtUtils::isInSpace(kFetched.c_str()));
        life = n + 1;
        ASSERT_TRUE(peer.start());
    }
    EXPECT_EQ(std::string::npos, lktest::logText().find("Malformed server event"));
}

}  // namespace
