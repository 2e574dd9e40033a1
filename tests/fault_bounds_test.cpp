// A client that sends without end or announces more than any real reply: a
// line without its end, an event that never ends, header lines without end, a
// Content-Length of gigabytes. Each read stops at its limit with an error that
// names it, the reader holds no more than the limit and a chunk while the
// client floods on, the observer ends the subscription and subscribes again,
// and replies and events of real sizes are read as before.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <string>

#include "HttpCon.h"
#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "module_state.h"
#include "test_env.h"

namespace {

using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Script;
using lktest::Step;

constexpr size_t kGiB = size_t{1} << 30;
// What the reader may hold beyond a limit: the one chunk received last.
constexpr size_t kSlack = 1024;

const std::string kLineError = "Line longer than the limit of 1048576 bytes";
const std::string kEventError = "Event longer than the limit of 1048576 bytes";
const std::string kHeaderError = "Reply header block longer than the limit of 65536 bytes";
const std::string kBodyError4G =
    "Reply body of 4294967296 bytes announced, over the limit of 8388608 bytes";

// `count` lines "data: xxx…" of `width` bytes each, with no empty line.
std::string dataLines(size_t count, size_t width) {
    std::string line = "data: " + std::string(width - 7, 'x') + "\n";
    std::string out;
    out.reserve(count * line.size());
    for (size_t i = 0; i < count; ++i) out += line;
    return out;
}

// A JSON object of exactly `size` bytes: {"pad":"xxx…"}.
std::string objectOfSize(size_t size) {
    return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}";
}

// One request on a client that connects for it, against one script.
struct RequestCase {
    const char* name;
    Script (*reply)();
    std::string error;  // "" = success
    size_t heldAtMost;  // bound on peakHeldBytes()
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

const RequestCase kRequestCases[] = {
    {"StatusLineWithoutEnd", [] { return Script{Step::flood(kGiB)}; }, kHeaderError,
     kMaxHeaderBlockBytes + kSlack},
    {"HeaderLinesWithoutEnd",
     [] { return Script{Step::send("HTTP/1.1 200 OK\r\n"), Step::send(dataLines(20000, 40))}; },
     kHeaderError, kMaxHeaderBlockBytes + kSlack},
    // Refused on its header line: no body byte is read or reserved.
    {"ContentLengthOfFourGigabytes",
     [] {
         return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n"),
                       Step::flood(kGiB, '[')};
     },
     kBodyError4G, 4 * kSlack},
    {"ContentLengthOneOverTheLimit",
     [] {
         return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n"),
                       Step::flood(8388609, ' ')};
     },
     "Reply body of 8388609 bytes announced, over the limit of 8388608 bytes", 4 * kSlack},
    {"ContentLengthBeyondSixtyFourBits",
     [] {
         return Script{
             Step::send("HTTP/1.1 200 OK\r\ncontent-LENGTH: 99999999999999999999999\r\n\r\n")};
     },
     "Reply body of 9223372036854775807 bytes announced, over the limit of 8388608 bytes",
     4 * kSlack},
    // A client within the limits sees no difference.
    {"BodyOfExactlyTheLimit",
     [] {
         return Script{Step::send(lktest::httpReply(objectOfSize(kMaxReplyBodyBytes)), 256 * 1024)};
     },
     "", kMaxReplyBodyBytes + kSlack},
};

class RequestBoundTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBoundTest, StopsAtTheLimitWithoutRetry) {
    const RequestCase& c = GetParam();
    lktest::enableLog(1);
    lktest::clearLog();
    FakePeer peer;
    ASSERT_TRUE(peer.listening());
    peer.onRequest([&](const Request&) { return c.reply(); });
    ShellExtHttpCon con;
    con.setNamedPipe(peer.path().c_str());
    con.setTimeout(0);  // no deadline: only the limit ends a flood
    std::string target = "/api/contextMenuItems";
    Json::Value body(Json::objectValue);
    const Json::Value reply = con.postRequest(target, body, true, false);

    EXPECT_FALSE(con.didTimeout());
    EXPECT_LE(con.peakHeldBytes(), c.heldAtMost);
    EXPECT_FALSE(con.connected());
    EXPECT_EQ(1u, peer.connectionCount());  // no retry
    if (c.error.empty()) {
        EXPECT_FALSE(con.wasError()) << con.getError().substr(0, 200);
        EXPECT_EQ(200, con.getHttpStatus());
        EXPECT_EQ(kMaxReplyBodyBytes - 10, reply["pad"].asString().size());
        return;
    }
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ(c.error, con.getError());
    EXPECT_EQ(500, con.getHttpStatus());
    EXPECT_TRUE(reply.isNull());
    // Logged once, for the request, however many chunks came.
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), c.error)) << lktest::logText().substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(Replies, RequestBoundTest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) {
                             return std::string(info.param.name);
                         });

// The event stream read as the observer reads it, on one open connection.
struct StreamCase {
    const char* name;
    Script (*after)();  // what follows the subscription's header block
    std::string error;  // "" = the event is read
    size_t heldAtLeast;
    size_t heldAtMost;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

const StreamCase kStreamCases[] = {
    {"LineWithoutEnd", [] { return Script{Step::send("data: {"), Step::flood(kGiB)}; }, kLineError,
     kMaxLineBytes, kMaxLineBytes + kSlack},
    // Lines of 1000 bytes, never an empty line: the event ends at its limit.
    {"EventWithoutItsEmptyLine", [] { return Script{Step::send(dataLines(3000, 1000))}; },
     kEventError, kMaxEventBytes - 1000, kMaxEventBytes + kSlack},
    // Just under the limits: read and parsed as before.
    {"EventOfOneLineJustUnderTheLimit",
     [] {
         return Script{Step::send("data: " + objectOfSize(kMaxLineBytes - 6) + "\n\n"),
                       Step::silent()};
     },
     "", kMaxLineBytes - kSlack, kMaxLineBytes + kSlack},
};

class StreamBoundTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamBoundTest, ReadBodyStopsAtTheLimit) {
    const StreamCase& c = GetParam();
    lktest::enableLog(1);
    lktest::clearLog();
    FakePeer peer;
    ASSERT_TRUE(peer.listening());
    peer.onRequest([&](const Request&) {
        Script steps{Step::send("HTTP/1.1 200 OK\r\n\r\n")};
        for (const Step& s : c.after()) steps.push_back(s);
        return steps;
    });
    ShellExtHttpCon con;
    con.setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(con.http_connect());
    std::string target = "/sse?events=overlay";
    con.sendRequest(target, false, "GET", false);
    ASSERT_FALSE(con.wasError()) << con.getError();

    const Json::Value event = con.readBody(false);
    EXPECT_FALSE(con.didTimeout());
    EXPECT_GE(con.peakHeldBytes(), c.heldAtLeast);
    EXPECT_LE(con.peakHeldBytes(), c.heldAtMost);
    if (c.error.empty()) {
        EXPECT_FALSE(con.wasError()) << con.getError().substr(0, 200);
        EXPECT_EQ(kMaxLineBytes - 6 - 10, event["pad"].asString().size());
    } else {
        EXPECT_TRUE(con.wasError());
        EXPECT_EQ(c.error, con.getError());
        EXPECT_TRUE(event.isNull());
        EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "readBody() Error: " + c.error + "\n"));
    }
    con.http_close();
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamBoundTest, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// The observer against a client whose first subscription goes wrong in one of
// these ways: the subscription ends with the limit's error, logged once, the
// cache goes offline, and after the usual pause the next subscription works.
struct ObserverCase {
    const char* name;
    Script (*first)();
    std::string error;
    bool wake;  // cut the 10 s pause short (without it, a pause of 1 s is waited out)
};

void PrintTo(const ObserverCase& c, std::ostream* os) {
    *os << c.name;
}

const ObserverCase kObserverCases[] = {
    {"EndlessLine",
     [] { return Script{Step::send("HTTP/1.1 200 OK\r\n\r\ndata: "), Step::flood(kGiB)}; },
     kLineError, true},
    {"EndlessEvent",
     [] {
         return Script{Step::send("HTTP/1.1 200 OK\r\n\r\n"), Step::send(dataLines(3000, 1000)),
                       Step::silent()};
     },
     kEventError, false},
    {"SubscriptionReplyOfFourGigabytes",
     [] {
         return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n"),
                       Step::flood(kGiB, '{')};
     },
     kBodyError4G, true},
};

class ObserverBoundTest : public testing::TestWithParam<ObserverCase> {
  protected:
    void SetUp() override { lktest::resetModuleState(); }
    void TearDown() override {
        if (observer) observer->stop();
        observer.reset();
        ShellExtProvider::reset();
    }
    FakePeer peer;
    ShellExtCache cache;
    std::unique_ptr<LKObserver> observer;
};

TEST_P(ObserverBoundTest, EndsTheSubscriptionAndSubscribesAgain) {
    const ObserverCase& c = GetParam();
    std::atomic<int> subscriptions{0};
    peer.onRequest(
        [&](const Request&) { return ++subscriptions == 1 ? c.first() : lktest::eventStream(); });
    // Without the wake-up, a pause of a second between the subscriptions
    // (the contract's 10 s are checked by the observer's own test).
    const unsigned pause = c.wake ? LKObserver::kResubscribeWaitMs : 1000;
    observer = std::make_unique<LKObserver>(&cache, peer.path().c_str(), true, false, pause);
    ASSERT_TRUE(observer->start());
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() == 1; }, 10s));
    EXPECT_TRUE(cache.offline.load());
    EXPECT_EQ(1u, peer.connectionCount());
    const std::string log = lktest::logText();
    EXPECT_EQ(1u, lktest::countOf(log, "Error):LKObserver : " + c.error + "\n"))
        << log.substr(0, 500);

    if (c.wake) observer->wakeupLK();
    ASSERT_TRUE(peer.waitForSubscribers(1, c.wake ? 3s : 15s));
    ASSERT_TRUE(lktest::waitUntil([&] { return !cache.offline.load(); }));
    ASSERT_TRUE(peer.push(lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":3,"path":"/s"})")));
    EXPECT_TRUE(lktest::waitUntil([&] { return cache.haveSpace("/s/x"); }));
    EXPECT_EQ(2u, peer.connectionCount());
}

INSTANTIATE_TEST_SUITE_P(Subscriptions, ObserverBoundTest, testing::ValuesIn(kObserverCases),
                         [](const testing::TestParamInfo<ObserverCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
