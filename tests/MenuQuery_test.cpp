// The menu query off the main thread against a scripted client: what an ask
// returns while the client holds its query, what a late answer serves, how a
// new selection and the end cut a held query short, and what a client that
// never answers costs. The holds are conditions of the peer, not timers.
#include "MenuQuery.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "held_menu.h"
#include "test_env.h"

namespace {

using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::HeldMenu;
using lktest::Request;

const std::vector<std::string> kA = {"/s/a.txt"};
const std::vector<std::string> kB = {"/s/b.txt"};
const char kSync[] = R"([{"id":"sync","text":"Sync now"}])";

class MenuQueryTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::enableLog(2);
        lktest::clearLog();
        ASSERT_TRUE(peer.listening());
        query.init(peer.path().c_str());
        query.setLateAnswer([](void* count) { ++*static_cast<unsigned*>(count); }, &lateAnswers);
    }
    void TearDown() override {
        query.stop();
        peer.stop();
    }
    // The slice of the asks; the client's time-out per attempt.
    void setWaits(std::chrono::milliseconds slice, unsigned timeoutMs = kMenuTimeoutMs) {
        ShellExtMenuAPI::Options options;
        options.timeoutMs = timeoutMs;
        query.setOptions(options, static_cast<unsigned>(slice.count()));
    }
    // Runs the default main context until a late answer has been told, or
    // for a bounded time.
    bool waitLateAnswer(unsigned n) {
        return lktest::waitUntil([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return lateAnswers >= n;
        });
    }
    size_t queries() const {
        size_t n = 0;
        for (const Request& r : peer.requests()) n += r.target == "/api/contextMenuItems";
        return n;
    }

    FakePeer peer;
    MenuQuery query;
    unsigned lateAnswers = 0;
};

std::string idsOf(const std::shared_ptr<const MenuQuery::Answer>& answer) {
    if (!answer) return "none";
    std::string out;
    for (const ExtMenuItem& item : answer->items) out += (out.empty() ? "" : ",") + item.id;
    return out;
}

TEST_F(MenuQueryTest, AnAskGivesUpOnAHeldQueryAndTheLateAnswerServesTheNextOne) {
    HeldMenu client(kSync);
    peer.onRequest(client.handler());
    setWaits(20ms);
    // The client holds the query: the ask returns without items, and an ask
    // for the same selection meanwhile joins that query.
    EXPECT_EQ(nullptr, query.ask(kA));
    ASSERT_TRUE(client.waitHeld(1));
    EXPECT_EQ(nullptr, query.ask(kA));
    EXPECT_EQ(1, client.held());
    EXPECT_EQ(0u, lateAnswers);

    // It answers: the host is told once, and the next ask takes the answer
    // at once, without another query.
    client.release(1);
    ASSERT_TRUE(waitLateAnswer(1));
    const auto answer = query.ask(kA);
    EXPECT_EQ("sync", idsOf(answer));
    ASSERT_TRUE(answer);
    EXPECT_EQ(kA, answer->paths);
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "Debug):Menu query: the late items served\n"));
    EXPECT_EQ(Json::Value("/s/a.txt"), (*answer->selection)[0]);
    EXPECT_EQ(1u, queries());

    // A later ask for it queries again; while that query is held the answer
    // that came serves, and no late answer follows.
    EXPECT_EQ("sync", idsOf(query.ask(kA)));
    ASSERT_TRUE(client.waitHeld(2));
    // Another selection gets nothing of it.
    EXPECT_EQ(nullptr, query.ask(kB));
    client.release(3);
    ASSERT_TRUE(waitLateAnswer(2));  // kB's answer, which its ask missed
    EXPECT_EQ("sync", idsOf(query.ask(kB)));
    EXPECT_EQ(2u, lateAnswers);
}

TEST_F(MenuQueryTest, ANewSelectionCutsShortTheQueryOfTheOldOne) {
    // The first query is held for good; the others are answered at once.
    HeldMenu held(kSync);
    FakePeer::Handler hold = held.handler();
    peer.onRequest([hold](const Request& r) {
        if (r.body.find("/s/a.txt") != std::string::npos) return hold(r);
        return lktest::reply(R"([{"id":"open","text":"Open"}])");
    });
    setWaits(20ms);
    EXPECT_EQ(nullptr, query.ask(kA));
    ASSERT_TRUE(held.waitHeld(1));
    // The slice only bounds the wait: the answer ends it.
    setWaits(10s);
    EXPECT_EQ("open", idsOf(query.ask(kB)));
    EXPECT_EQ(1, held.held());
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "Info):setMenuItems() : cut short\n"));
    EXPECT_EQ(0u, lateAnswers);
}

TEST_F(MenuQueryTest, StoppingCutsShortAHeldQueryAndDropsItsLateAnswer) {
    HeldMenu client(kSync);
    peer.onRequest(client.handler());
    setWaits(20ms);
    EXPECT_EQ(nullptr, query.ask(kA));
    ASSERT_TRUE(client.waitHeld(1));
    query.stop();  // returns while the client still holds the query
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "Info):setMenuItems() : cut short\n"));
    client.release(2);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(0u, lateAnswers);
    // A later ask starts the worker again, with nothing kept.
    setWaits(10s);
    EXPECT_EQ("sync", idsOf(query.ask(kA)));
}

TEST_F(MenuQueryTest, AnAnswerWithoutItemsEndsWhatTheClientOfferedBefore) {
    peer.onRequest([](const Request&) { return lktest::reply(kSync); });
    setWaits(10s);
    EXPECT_EQ("sync", idsOf(query.ask(kA)));
    peer.onRequest([](const Request&) { return lktest::reply("[]"); });
    EXPECT_EQ(nullptr, query.ask(kA));
    // Held now: nothing older serves in its place.
    HeldMenu client(kSync);
    peer.onRequest(client.handler());
    setWaits(20ms);
    EXPECT_EQ(nullptr, query.ask(kA));
}

// A client that accepts the query and never answers: the asks give up, while
// the worker's query keeps the client's whole budget, the full time-out and
// the transport's one retry, query after query.
TEST_F(MenuQueryTest, AHungClientKeepsTheWholeBudgetOnTheWorker) {
    setWaits(20ms, 200);
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(nullptr, query.ask(kA));
        ASSERT_TRUE(lktest::waitUntil([&] {
            return lktest::countOf(lktest::logText(), "Info):setMenuItems() : timedout\n") ==
                   static_cast<size_t>(round);
        })) << lktest::logText();
        EXPECT_EQ(2u * round, peer.connectionCount());  // each query and its retry
        EXPECT_EQ(static_cast<size_t>(round),
                  lktest::countOf(lktest::logText(), "Doing retry after timeout."));
    }
    EXPECT_EQ(0u, lateAnswers);
}

}  // namespace
