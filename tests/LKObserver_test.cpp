// The event-stream observer against the scripted peer: subscription, event
// framing, going offline when the stream ends, and coming back.
#include <gtest/gtest.h>

#include <chrono>

#include "ShellExtCache.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::sseEvent;

class ObserverTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::resetModuleState();
        cache.setListener(ShellExtProvider::listener());
        peer.onRequest([](const Request& r) {
            if (r.target.rfind("/sse?events=", 0) == 0) return lktest::eventStream();
            return lktest::reply("{}", 404, "Not Found");
        });
    }
    void TearDown() override {
        if (observer) observer->stop();
        observer.reset();
        ShellExtProvider::reset();
    }
    void startObserver(bool overlayEvents = true) {
        observer = std::make_unique<LKObserver>(&cache, peer.path().c_str(), overlayEvents, false);
        ASSERT_TRUE(observer->start());
        ASSERT_TRUE(peer.waitForSubscribers(1));
        ASSERT_TRUE(lktest::waitUntil([&] { return !cache.offline.load(); }));
    }
    bool has(std::string path) { return cache.haveSpace(path); }
    LKOverlay state(std::string path) {
        bool found = false;
        return cache.getOverlay(path, &found);
    }
    // Pushes an event and waits until the observer has applied it.
    void pushAndWait(const std::string& bytes, const std::function<bool()>& applied) {
        ASSERT_TRUE(peer.push(bytes));
        ASSERT_TRUE(lktest::waitUntil(applied)) << bytes;
    }

    // Members are destroyed in reverse order: the observer first, then the cache it points to,
    // then the peer.
    FakePeer peer;
    ShellExtCache cache;
    std::unique_ptr<LKObserver> observer;
};

TEST_F(ObserverTest, SubscribesOnAnOpenConnectionAndAppliesEveryFraming) {
    EXPECT_TRUE(cache.offline.load());
    startObserver();
    const auto requests = peer.requests();
    ASSERT_EQ(1u, requests.size());
    // The request is a bare request line and the blank line, with no headers at all.
    EXPECT_EQ("GET /sse?events=overlay HTTP/1.1\r\n\r\n", requests[0].raw);

    pushAndWait(sseEvent(R"({"event":"SpaceAdded","spaceId":3,"path":"/s"})"),
                [&] { return has("/s/x"); });
    // The "event:" line ahead of the data must not disturb the parsing; overlay 6 is LOCKED.
    pushAndWait(
        "event: overlay\ndata: {\"event\":\"OverlayUpdate\",\"path\":\"/s/a\",\"overlay\":6}\n\n",
        [&] { return state("/s/a") == LK_OVERLAY_LOCKED; });
    // Text after the object's closing brace is ignored, and CRLF line ends close a block as well
    // as LF does.
    pushAndWait(
        "data: {\"event\":\"OverlayUpdate\",\"path\":\"/s/b\",\"overlay\":5} and more\r\n\r\n",
        [&] { return state("/s/b") == LK_OVERLAY_PUBLISHED; });
    // Events split across receives are still one event each.
    ASSERT_TRUE(peer.push("data: {\"event\":\"OverlayUpdate\","));
    pushAndWait("\"path\":\"/s/c\",\"overlay\":2}\n\n", [&] { return state("/s/c") == 2; });
    EXPECT_FALSE(cache.offline.load());
    // Still the first connection, so none of these framings ended the subscription.
    EXPECT_EQ(1u, peer.connectionCount());
}

TEST_F(ObserverTest, BlocksWithoutAnObjectEndTheSubscriptionAndTheCacheGoesOffline) {
    // The first two blocks contain no JSON object and are logged as a closed connection; the third
    // has a brace but does not parse, and gets its own message.
    const char* enders[] = {"\n", ": keep-alive\n\n", "data: {\"event\": broken}\n\n"};
    for (const char* ender : enders) {
        SCOPED_TRACE(ender);
        observer.reset();
        peer.closeStreams();
        lktest::clearLog();
        ShellExtCache fresh;
        observer = std::make_unique<LKObserver>(&fresh, peer.path().c_str(), true, false);
        // The count runs on over the rounds, so the new connection is recognised as one more than
        // before.
        const size_t before = peer.connectionCount();
        ASSERT_TRUE(observer->start());
        ASSERT_TRUE(peer.waitForConnections(before + 1));
        ASSERT_TRUE(lktest::waitUntil([&] { return !fresh.offline.load(); }));
        ASSERT_TRUE(peer.waitForSubscribers(1));
        ASSERT_TRUE(peer.push(sseEvent(R"({"event":"SpaceAdded","spaceId":1,"path":"/t"})")));
        ASSERT_TRUE(lktest::waitUntil([&] { return fresh.haveSpace("/t/x"); }));
        std::string path = "/t/x";
        // The cache now holds a Space and an overlay state, so the checks after going offline have
        // something to find cleared.
        fresh.setOverlay(path, LK_OVERLAY_LOCKED);
        ASSERT_TRUE(peer.push(ender));
        ASSERT_TRUE(lktest::waitUntil([&] { return fresh.offline.load(); }));
        EXPECT_FALSE(fresh.haveSpace("/t/x"));
        EXPECT_EQ(0u, fresh.overlayCount());
        EXPECT_TRUE(lktest::registeredSpaces() == 0);
        const std::string log = lktest::logText();
        if (ender[0] == 'd') {
            EXPECT_NE(std::string::npos, log.find("Error):LKObserver : Bad json structure: "))
                << log;
        } else {
            EXPECT_NE(std::string::npos, log.find("Error):LKObserver : Connection was closed\n"))
                << log;
        }
        // `fresh` dies at the end of this round, so its observer has to be stopped and destroyed
        // first.
        observer->stop();
        observer.reset();
    }
}

TEST_F(ObserverTest, TheClientStoppingClearsEverythingUntilItAnnouncesAgain) {
    startObserver();
    pushAndWait(sseEvent(R"({"event":"SpaceAdded","spaceId":3,"path":"/s"})"),
                [&] { return has("/s/x"); });
    pushAndWait(sseEvent(R"({"event":"OverlayUpdate","path":"/s/a","overlay":6})"),
                [&] { return state("/s/a") == LK_OVERLAY_LOCKED; });
    // The state is stored before its redraw is asked for: wait for the redraw
    // too, so that it cannot arrive among those of going offline.
    ASSERT_TRUE(lktest::waitUntil([&] {
        // Redraws are carried out by the main context, which nothing else runs here; without
        // draining it inside the poll the look-up would not show up.
        lktest::drainMainContext();
        return !lktest::lookedUpPaths().empty();
    }));
    lktest::clearLookedUpPaths();

    peer.stop();
    ASSERT_TRUE(lktest::waitUntil([&] { return cache.offline.load(); }));
    EXPECT_FALSE(has("/s/x"));
    EXPECT_EQ(0u, cache.overlayCount());
    lktest::drainMainContext();
    // /s/a is the one path that had a state, so it is the one path redrawn.
    EXPECT_EQ((std::vector<std::string>{"/s/a"}),
              lktest::lookedUpPaths());  // the emblem is cleared

    ASSERT_TRUE(peer.start());
    // Waking is tested against a pause that has really begun.
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() == 1; }));
    // A wake-up ends the 10 s pause at once.
    const auto before = Clock::now();
    observer->wakeupLK();
    ASSERT_TRUE(peer.waitForSubscribers(1, 3000ms));
    // Three seconds is far below the ten-second pause, so a reconnection in that time must come
    // from the wake-up.
    EXPECT_LT(Clock::now() - before, 3s);
    ASSERT_TRUE(lktest::waitUntil([&] { return !cache.offline.load(); }));
    EXPECT_FALSE(has("/s/x"));  // nothing until the client announces it again
    pushAndWait(sseEvent(R"({"event":"SpaceAdded","spaceId":3,"path":"/s"})"),
                [&] { return has("/s/x"); });
}

TEST_F(ObserverTest, WaitsTenSecondsBetweenSubscriptionsWhenNotWoken) {
    startObserver();
    EXPECT_EQ(10000u, observer->getWaitTime());
    peer.closeStreams();
    ASSERT_TRUE(lktest::waitUntil([&] { return cache.offline.load(); }));
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() == 1; }));
    // The subscription from startObserver() is connection 1; a second one within 1.5 s would mean
    // the pause was skipped.
    EXPECT_FALSE(peer.waitForConnections(2, 1500ms));  // still waiting out its pause
    observer->wakeupLK();
    EXPECT_TRUE(peer.waitForConnections(2));
}

TEST_F(ObserverTest, ARefusedSubscriptionLeavesTheCacheOffline) {
    peer.onRequest([](const Request&) { return lktest::reply("{}", 403, "Forbidden"); });
    // startObserver() cannot be used here, as it waits for a subscriber that a refusal never
    // produces.
    observer = std::make_unique<LKObserver>(&cache, peer.path().c_str(), true, false);
    ASSERT_TRUE(observer->start());
    // The cache starts offline, so the check below means something only after the attempt is over,
    // which the beginning of the pause shows.
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() == 1; }));
    EXPECT_TRUE(cache.offline.load());
    // The log names the reason phrase after two spaces, not the number 403.
    EXPECT_NE(
        std::string::npos,
        lktest::logText().find("Error):LKObserver : Unexpected HTTP reply status:  Forbidden\n"));
}

TEST_F(ObserverTest, MenuEventsAreAnotherSubscription) {
    startObserver(false);
    EXPECT_EQ("/sse?events=menu", peer.requests().at(0).target);
    EXPECT_EQ("menu", observer->getEvents());
}

TEST_F(ObserverTest, StopEndsAnIdleStreamWithinAboutASecond) {
    startObserver();
    const auto before = Clock::now();
    observer->stop();
    // The stream is open and silent, so stop() has to interrupt a waiting read; the bound leaves
    // half a second of slack.
    EXPECT_LT(Clock::now() - before, 1500ms);
    // No polling here: the cache must already be offline when stop() returns.
    EXPECT_TRUE(cache.offline.load());
    EXPECT_NE(std::string::npos, lktest::logText().find("Error):LKObserver : Shutdown\n"));
}

}  // namespace
