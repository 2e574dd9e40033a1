// The overlay fetcher against the scripted peer: request targets, one
// connection per request, the retry order, reply shapes, purges and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "ShellExtCache.h"
#include "ShownPaths.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Script;

std::atomic<time_t> fakeNow{2000000};
time_t fakeClock() {
    return fakeNow.load();
}

const std::string kRoot = "/home/user/Team";

class FetcherTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::resetModuleState();
        LKDaemon::connect_attempts = 0;
        cache.setListener(ShellExtProvider::listener());
        std::string root = kRoot;
        cache.addSpace(root, 7);
    }
    void TearDown() override {
        if (fetcher) fetcher->stop();
        fetcher.reset();
        NativeUtils::setWallClockForTesting(nullptr);
        ShellExtProvider::reset();
    }
    void makeFetcher(const std::string& pipe, const LKFetcher::Timing& timing = {}) {
        fetcher = std::make_unique<LKFetcher>(&cache, pipe.c_str(), false, timing);
    }
    void queue(std::string path) { fetcher->setReqest(path); }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const Request& r : peer.requests()) out.push_back(r.target);
        return out;
    }
    LKOverlay cached(std::string path, bool* found) { return cache.getOverlay(path, found); }
    std::vector<std::string> redraws() {
        lktest::drainMainContext();
        auto paths = lktest::lookedUpPaths();
        lktest::clearLookedUpPaths();
        return paths;
    }

    FakePeer peer;
    ShellExtCache cache;
    std::unique_ptr<LKFetcher> fetcher;
};

std::string overlayTarget(const std::string& encoded) {
    return "/api/getFileOverlay?spaceId=7&filePath=" + encoded;
}

TEST_F(FetcherTest, AsksForTheSpaceRelativeEncodedPathOnAConnectionPerRequest) {
    peer.onRequest([](const Request&) { return lktest::reply(R"({"overlay":2})"); });
    makeFetcher(peer.path());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kRoot, "/"},
        {kRoot + "/My Docs/a.txt", "/My%20Docs/a.txt"},
        {kRoot + "/\xC3\xA9t\xC3\xA9.txt", "/%C3%A9t%C3%A9.txt"},
        {kRoot + "/100%#\"q'.txt", "/100%25%23%22q'.txt"},
    };
    for (const auto& c : cases) queue(c.first);
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(cases.size()));
    ASSERT_TRUE(lktest::waitUntil([&] { return cache.overlayCount() == cases.size(); }));
    const auto requests = peer.requests();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ("GET " + overlayTarget(cases[i].second) + " HTTP/1.1\r\n\r\n", requests[i].raw);
        EXPECT_EQ(i, requests[i].connection);
        bool found = false;
        EXPECT_EQ(LK_OVERLAY_GREEN_CHECK, cached(cases[i].first, &found));
    }
    std::vector<std::string> expectedRedraws;
    for (const auto& c : cases) expectedRedraws.push_back(c.first);
    EXPECT_EQ(expectedRedraws, redraws());
}

TEST_F(FetcherTest, APathQueuedTwiceIsFetchedOnceAndOneOutsideEverySpaceIsDropped) {
    peer.onRequest([](const Request&) { return lktest::reply(R"({"overlay":6})"); });
    makeFetcher(peer.path());
    queue(kRoot + "/a");
    queue("/outside/b");
    queue(kRoot + "/a");
    EXPECT_EQ(2u, fetcher->queuedCount());
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil(
        [&] { return fetcher->queuedCount() == 0 && cache.overlayCount() == 1; }));
    ASSERT_TRUE(peer.waitForClosed(1));
    EXPECT_EQ((std::vector<std::string>{overlayTarget("/a")}), targets());
}

// The emblem query's misses are handed to the fetcher, which remembers each
// as shown, then queues it (urgent ones in their lane); beyond the bound the
// caller does both at once.
TEST_F(FetcherTest, HandedMissesAreRememberedThenQueuedByTheFetcherOrAtOnceWhenFull) {
    peer.onRequest([](const Request&) { return lktest::reply(R"({"overlay":2})"); });
    makeFetcher(peer.path());
    const size_t limit = LKFetcher::kMaxHandedMisses;
    // Some paths long, past any short-string buffer.
    auto path = [](size_t i) {
        return kRoot + (i % 64 == 5 ? "/" + std::string(3000, 'd') : "") + "/m" + std::to_string(i);
    };
    for (size_t i = 0; i < limit + 2; ++i) fetcher->handMiss(path(i), i == 1);
    EXPECT_EQ(limit + 2, fetcher->queuedCount());
    EXPECT_FALSE(ShownPaths::contains(path(0)));
    EXPECT_FALSE(ShownPaths::contains(path(limit - 1)));
    EXPECT_TRUE(ShownPaths::contains(path(limit)));
    EXPECT_TRUE(ShownPaths::contains(path(limit + 1)));
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(3));
    // The urgent miss first; then the fresh paths oldest first, the two the
    // caller queued itself before the ones the fetcher took.
    const std::vector<std::string> first = targets();
    EXPECT_EQ(
        (std::vector<std::string>{overlayTarget("/m1"), overlayTarget("/m" + std::to_string(limit)),
                                  overlayTarget("/m" + std::to_string(limit + 1))}),
        std::vector<std::string>(first.begin(), first.begin() + 3));
    EXPECT_TRUE(ShownPaths::contains(path(0)));
    EXPECT_TRUE(ShownPaths::contains(path(limit - 1)));
    // Every path handed over is fetched once, as it was handed.
    ASSERT_TRUE(peer.waitForRequests(limit + 2, 60000ms));
    std::vector<std::string> all = targets();
    std::vector<std::string> expected;
    for (size_t i = 0; i < limit + 2; ++i) {
        expected.push_back(overlayTarget(path(i).substr(kRoot.size())));
    }
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, all);
}

TEST_F(FetcherTest, AFailedPathGoesToTheEndAndTheNextPassFollowsASecondLater) {
    std::mutex lock;
    std::map<std::string, int> seen;
    peer.onRequest([&](const Request& r) {
        std::lock_guard<std::mutex> guard(lock);
        if (++seen[r.target] == 1 && r.target == overlayTarget("/two")) {
            return lktest::reply(R"({"error":"busy"})", 503, "Busy");
        }
        return lktest::reply(R"({"overlay":5})");
    });
    makeFetcher(peer.path());
    for (const char* name : {"/one", "/two", "/three"}) queue(kRoot + name);
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(4, 5000ms));
    EXPECT_EQ((std::vector<std::string>{overlayTarget("/one"), overlayTarget("/two"),
                                        overlayTarget("/three"), overlayTarget("/two")}),
              targets());
    ASSERT_TRUE(lktest::waitUntil([&] { return cache.overlayCount() == 3; }));
    const std::string log = lktest::logText();
    EXPECT_EQ(1u, lktest::countOf(log, "Info):LoadRequest Failed: \"" + kRoot + "/two\"\n"));
    EXPECT_NE(std::string::npos,
              log.find("Error):LKFetcher : Unexpected HTTP reply status:  Busy\n"));
    peer.stop();  // the handler's captures end with this body
}

TEST_F(FetcherTest, RetryWaitsASecondAfterAFailure) {
    // Shared with the peer's handler, which may still run after this body.
    struct Record {
        std::mutex lock;
        std::vector<Clock::time_point> times;
    };
    auto record = std::make_shared<Record>();
    peer.onRequest([record](const Request&) {
        std::lock_guard<std::mutex> guard(record->lock);
        record->times.push_back(Clock::now());
        return record->times.size() == 1 ? lktest::reply("{}", 500, "Oops")
                                         : lktest::reply(R"({"overlay":1})");
    });
    makeFetcher(peer.path());
    queue(kRoot + "/f");
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil([&] {
        std::lock_guard<std::mutex> guard(record->lock);
        return record->times.size() >= 2;
    }));
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_GE(record->times[1] - record->times[0], 900ms);
}

TEST_F(FetcherTest, WithTheClientDownTheQueueWaits) {
    makeFetcher(peer.dir() + "/nobody-listens.sock");
    for (const char* name : {"/a", "/b", "/c"}) queue(kRoot + name);
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil([&] {
        return lktest::logText().find("Connection error in LKFetcher") != std::string::npos;
    }));
    queue(kRoot + "/d");  // wakes another pass, which fails to connect too
    ASSERT_TRUE(lktest::waitUntil([] { return LKDaemon::connect_attempts.load() >= 2; }));
    EXPECT_EQ(4u, fetcher->queuedCount());
    EXPECT_EQ(std::string::npos, lktest::logText().find("LoadRequest Failed"));
}

TEST_F(FetcherTest, StoresOnlyWhatTheReplyShapeAllows) {
    const struct {
        const char* name;
        const char* body;
        bool stored;
        int overlay;
    } cases[] = {
        {"/empty-object", "{}", false, 0},
        {"/no-overlay", R"({"other":1})", true, 0},
        {"/null-overlay", R"({"overlay":null})", true, 0},
        {"/negative", R"({"overlay":-1})", false, 0},
        {"/text", R"({"overlay":"5"})", false, 0},
        {"/array", R"([5])", false, 0},
        {"/real", R"({"overlay":8.0})", true, 8},
        {"/big", R"({"overlay":4294967296})", false, 0},
    };
    std::map<std::string, std::string> bodies;
    for (const auto& c : cases) bodies[overlayTarget(c.name)] = c.body;
    peer.onRequest([bodies](const Request& r) { return lktest::reply(bodies.at(r.target)); });
    makeFetcher(peer.path());
    for (const auto& c : cases) queue(kRoot + c.name);
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(std::size(cases)));
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->queuedCount() == 0; }));
    ASSERT_TRUE(peer.waitForClosed(std::size(cases)));
    std::vector<std::string> expectedRedraws;
    for (const auto& c : cases) {
        bool found = false;
        const LKOverlay overlay = cached(kRoot + c.name, &found);
        EXPECT_EQ(c.stored, found) << c.name;
        if (found) {
            EXPECT_EQ(c.overlay, overlay) << c.name;
        }
        // A first state without emblem is stored but not redrawn.
        if (c.stored && c.overlay != 0) expectedRedraws.push_back(kRoot + c.name);
    }
    EXPECT_EQ(expectedRedraws, redraws());
    EXPECT_EQ(std::size(cases), peer.requests().size());  // none is retried
    EXPECT_EQ(std::string::npos, lktest::logText().find("LoadRequest Failed"));
}

TEST_F(FetcherTest, ARepeatedStateIsNotRedrawnAgain) {
    // "/f" is answered 2, 2, then 6; each round ends with a fetch of a
    // marker path whose redraw shows that the round's fetch of "/f" is done
    // (the fetcher works in order), and the round's redraws are delivered
    // before the next: two requests for one path before the main loop runs
    // would be merged into one.
    std::atomic<int> calls{0};
    peer.onRequest([&](const Request& r) {
        if (r.target.find("/marker") != std::string::npos) {
            return lktest::reply(R"({"overlay":5})");
        }
        return lktest::reply(++calls <= 2 ? R"({"overlay":2})" : R"({"overlay":6})");
    });
    makeFetcher(peer.path());
    ASSERT_TRUE(fetcher->start());
    std::vector<std::string> delivered;
    for (int round = 1; round <= 3; ++round) {
        const std::string marker = kRoot + "/marker" + std::to_string(round);
        queue(kRoot + "/f");
        queue(marker);
        bool found = false;
        ASSERT_TRUE(lktest::waitUntil([&] {
            cached(marker, &found);
            return found && redrawPending();
        }));
        for (const std::string& path : redraws()) {
            if (path != marker) delivered.push_back(path);
        }
    }
    bool found = false;
    EXPECT_EQ(LK_OVERLAY_LOCKED, cached(kRoot + "/f", &found));
    EXPECT_EQ((std::vector<std::string>{kRoot + "/f", kRoot + "/f"}), delivered);  // rounds 1 and 3
    peer.stop();  // the handler's captures end with this body
}

TEST_F(FetcherTest, APathTakenOutCanBeQueuedAgainWhileItsRequestRuns) {
    std::mutex lock;
    std::condition_variable cv;
    bool requeued = false;
    std::atomic<int> calls{0};
    peer.onRequest([&](const Request&) {
        if (++calls == 1) {
            std::unique_lock<std::mutex> guard(lock);
            cv.wait_for(guard, 3s, [&] { return requeued; });
        }
        return lktest::reply(R"({"overlay":1})");
    });
    makeFetcher(peer.path());
    queue(kRoot + "/f");
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(0u, fetcher->queuedCount());
    queue(kRoot + "/f");
    EXPECT_EQ(1u, fetcher->queuedCount());
    {
        std::lock_guard<std::mutex> guard(lock);
        requeued = true;
    }
    cv.notify_all();
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ((std::vector<std::string>{overlayTarget("/f"), overlayTarget("/f")}), targets());
    peer.stop();  // the handler's captures end with this body
}

TEST_F(FetcherTest, PurgesEntriesUnusedForTenMinutesAtMostEveryTenMinutes) {
    NativeUtils::setWallClockForTesting(fakeClock);
    const time_t t0 = fakeNow.load();
    peer.onRequest([](const Request&) { return lktest::reply("{}"); });
    std::string old = kRoot + "/old";
    cache.setOverlay(old, LK_OVERLAY_GREEN_CHECK);
    makeFetcher(peer.path());
    ASSERT_TRUE(fetcher->start());  // first pass at t0: the first purge is due after t0 + 600
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->waitsBegun() == 1; }));

    fakeNow = t0 + 600;  // not later than the due time: no purge yet
    queue("/outside");
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->waitsBegun() == 2; }));
    EXPECT_EQ(1u, cache.overlayCount());

    fakeNow = t0 + 601;
    std::string recent = kRoot + "/recent";
    cache.setOverlay(recent, LK_OVERLAY_LOCKED);
    queue("/outside");
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->waitsBegun() == 3; }));
    EXPECT_EQ(1u, cache.overlayCount());  // old purged, recent kept
    bool found = false;
    cached(recent, &found);
    EXPECT_TRUE(found);

    fakeNow = t0 + 1200;  // the next purge is due only after t0 + 1201
    cache.setOverlay(old, LK_OVERLAY_GREEN_CHECK);
    fakeNow = t0 + 1201;
    queue("/outside");
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->waitsBegun() == 4; }));
    EXPECT_EQ(2u, cache.overlayCount());
}

TEST_F(FetcherTest, StopDuringABlockedRequestReturnsWithinAboutASecond) {
    // The peer accepts and never answers.
    makeFetcher(peer.path());
    queue(kRoot + "/f");
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForConnections(1));
    const auto before = Clock::now();
    fetcher->stop();
    EXPECT_LT(Clock::now() - before, 1500ms);
    EXPECT_EQ(1u, fetcher->queuedCount());  // put back
}

TEST_F(FetcherTest, ASilentClientTimesOutAfterHalfASecondAndOneRetry) {
    makeFetcher(peer.path());
    queue(kRoot + "/f");
    const auto before = Clock::now();
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil(
        [] { return lktest::logText().find("LoadRequest Failed") != std::string::npos; }, 3000ms));
    EXPECT_GE(Clock::now() - before, 900ms);
    EXPECT_EQ(2u, peer.connectionCount());  // the first attempt and its retry
    EXPECT_NE(
        std::string::npos,
        lktest::logText().find("Error):LKFetcher : timedout (this should not be possible)\n"));
}

// A client that fails every fetch of some paths: a file shown after 10,000 of
// them is fetched within the next two requests, not after all of them.
TEST_F(FetcherTest, AGoodFileShownAfterManyFailingPathsIsFetchedNext) {
    peer.onRequest([](const Request& r) {
        if (r.target.find("/bad") != std::string::npos) return lktest::reply("{}", 500, "Oops");
        return lktest::reply(R"({"overlay":2})");
    });
    makeFetcher(peer.path());
    for (int i = 0; i < 10000; ++i) queue(kRoot + "/bad" + std::to_string(i));
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(1));
    queue(kRoot + "/good");
    ASSERT_TRUE(lktest::waitUntil([&] {
        bool found = false;
        return cached(kRoot + "/good", &found) == LK_OVERLAY_GREEN_CHECK && found;
    }));
    const std::vector<std::string> sent = targets();
    auto good = std::find(sent.begin(), sent.end(), overlayTarget("/good"));
    ASSERT_NE(sent.end(), good);
    EXPECT_LE(good - sent.begin(), 2);  // at most the failure in flight and one more before it
    fetcher->stop();
    EXPECT_EQ(10000u, fetcher->queuedCount());
    EXPECT_GE(fetcher->retryCount(), 1u);
}

// Waking the fetcher does not shorten the quiet second after a failure: a
// client failing every request gets about one a second, however many files
// are shown meanwhile.
TEST_F(FetcherTest, AClientFailingEveryRequestGetsAboutOneASecond) {
    struct Record {
        std::mutex lock;
        std::vector<Clock::time_point> times;
    };
    auto record = std::make_shared<Record>();
    peer.onRequest([record](const Request&) {
        std::lock_guard<std::mutex> guard(record->lock);
        record->times.push_back(Clock::now());
        return lktest::reply("{}", 500, "Oops");
    });
    makeFetcher(peer.path());
    ASSERT_TRUE(fetcher->start());
    int shown = 0;
    ASSERT_TRUE(lktest::waitUntil(
        [&] {
            queue(kRoot + "/f" + std::to_string(shown++));  // each one wakes the fetcher
            std::lock_guard<std::mutex> guard(record->lock);
            return record->times.size() >= 3;
        },
        10000ms));
    fetcher->stop();
    std::lock_guard<std::mutex> guard(record->lock);
    for (size_t i = 1; i < record->times.size(); ++i)
        EXPECT_GE(record->times[i] - record->times[i - 1], 900ms) << i;
    EXPECT_GT(shown, 3);
}

// The back-off of a path grows with each failure and goes with a success; a
// path whose Space went is dropped when due, without a request. (The quiet
// time after a failure is shortened: the back-offs run on the test's clock.)
TEST_F(FetcherTest, RetriesFollowTheBackoffAndStopWhenTheSpaceGoes) {
    NativeUtils::setWallClockForTesting(fakeClock);
    auto answers = std::make_shared<std::atomic<int>>(0);
    peer.onRequest([answers](const Request& r) {
        if (r.target == overlayTarget("/ok") && answers->fetch_add(1) >= 2)
            return lktest::reply(R"({"overlay":1})");
        return lktest::reply("{}", 500, "Oops");
    });
    LKFetcher::Timing timing;
    timing.retryWaitMs = 50;
    makeFetcher(peer.path(), timing);
    queue(kRoot + "/ok");
    queue(kRoot + "/gone");
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->backoffOf(kRoot + "/ok") == 1; }));
    // Let the clock pass each due time and wake the fetcher until it acts.
    auto advanceUntil = [&](const std::function<bool()>& done) {
        return lktest::waitUntil(
            [&] {
                fakeNow += 1;
                fetcher->wakeupLK();
                return done();
            },
            15000ms);
    };
    ASSERT_TRUE(advanceUntil([&] { return fetcher->backoffOf(kRoot + "/gone") == 1; }));
    ASSERT_TRUE(advanceUntil([&] { return fetcher->backoffOf(kRoot + "/ok") == 2; }));
    ASSERT_TRUE(advanceUntil([&] { return fetcher->backoffOf(kRoot + "/ok") == 0; }));
    bool found = false;
    EXPECT_EQ(LK_OVERLAY_UNSYNCED, cached(kRoot + "/ok", &found));
    EXPECT_TRUE(found);

    // With the clock standing still, /gone waits for its due time (not in
    // flight) once it is counted as a waiting retry.
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->retryCount() == 1; }));
    const size_t before = peer.requests().size();
    cache.leaveSpace(7);
    ASSERT_TRUE(advanceUntil([&] { return fetcher->queuedCount() == 0; }));
    fetcher->stop();
    EXPECT_EQ(before, peer.requests().size());  // the path outside every Space was not sent
    peer.stop();
}

// The client answers a fetch with the state it had when asked, and pushes a
// newer one while that answer is on its way: the pushed state stays.
TEST_F(FetcherTest, AStatePushedWhileItsFetchIsAnsweredIsNotUndoneByTheAnswer) {
    std::mutex lock;
    std::condition_variable changed;
    bool pushed = false;
    peer.onRequest([&](const Request&) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, 5s, [&] { return pushed; });
        return lktest::reply(R"({"overlay":3})");
    });
    makeFetcher(peer.path());
    const std::string path = kRoot + "/f";
    queue(path);
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(peer.waitForRequests(1));
    const unsigned waits = fetcher->waitsBegun();
    Json::Value event =
        lktest::parseJson(R"({"event":"OverlayUpdate","path":")" + path + R"(","overlay":6})");
    cache.processServerEvent(event);
    {
        std::lock_guard<std::mutex> guard(lock);
        pushed = true;
    }
    changed.notify_all();
    // The fetcher's pass ends once it has handled the answer.
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->waitsBegun() > waits; }));
    bool found = false;
    EXPECT_EQ(LK_OVERLAY_LOCKED, cached(path, &found));
    EXPECT_TRUE(found);
}

TEST_F(FetcherTest, AStatePushedByTheClientEndsARetry) {
    peer.onRequest([](const Request&) { return lktest::reply("{}", 500, "Oops"); });
    makeFetcher(peer.path());
    queue(kRoot + "/f");
    ASSERT_TRUE(fetcher->start());
    ASSERT_TRUE(lktest::waitUntil([&] { return fetcher->retryCount() == 1; }));
    fetcher->forgetRetry(kRoot + "/f");
    EXPECT_EQ(0u, fetcher->queuedCount());
    EXPECT_EQ(0, fetcher->backoffOf(kRoot + "/f"));
}

}  // namespace
