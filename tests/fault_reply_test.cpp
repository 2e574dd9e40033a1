// Broken replies from the client: dripped byte by byte, cut short, with a
// wrong Content-Length, or one line of 50 MB (cut at the header block's limit). Each is met with
// the right flags and error text of the HTTP client and the right log line of the menu query, and
// the next request to a healthy answer succeeds.
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <string>

#include "HttpCon.h"
#include "ShellExtAPI.h"
#include "fake_peer.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lktest::FakePeer;
using lktest::Request;
using lktest::Script;
using lktest::Step;

const char kItems[] = R"([{"id":"sync","text":"Sync now"}])";  // 33 bytes
const std::string kHealthy = lktest::httpReply(kItems);
const std::string kHead33 = "HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\n";
const std::string kHead49 = "HTTP/1.1 200 OK\r\nContent-Length: 49\r\n\r\n";  // 16 too many
const std::string kHead5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";    // 28 too few

// Writes `bytes` one at a time, `ms` apart.
Script drip(const std::string& bytes, int ms) {
    Script steps;
    for (char c : bytes) {
        steps.push_back(Step::send(std::string(1, c)));
        steps.push_back(Step::delay(ms));
    }
    return steps;
}

Script then(Script first, const Script& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

enum class Outcome { Success, Error, Timeout };

struct FaultCase {
    const char* name;
    Script (*reply)();  // the answer to every attempt, until the client is healthy again
    Outcome outcome;
    std::string error;  // getError() after an error
    int status;
    size_t attempts;     // connections one request opens: 2 when it was retried
    std::string logged;  // the menu query's log line ("" when it succeeds)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const char kEmptyBody[] = "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n";

const FaultCase kCases[] = {
    {"DrippedOneByteAtATime", [] { return Script{Step::send(kHealthy, 1)}; }, Outcome::Success, "",
     200, 1, ""},
    // The deadline covers the whole exchange: bytes that keep coming do not
    // move it. Both attempts time out in their header block.
    {"DrippedPastTheTimeOut", [] { return drip(kHealthy, 100); }, Outcome::Timeout, "", 408, 2,
     "Info):setMenuItems() : timedout\n"},
    // A time-out in the body is not retried.
    {"BodyDrippedPastTheTimeOut", [] { return then({Step::send(kHead33)}, drip(kItems, 100)); },
     Outcome::Timeout, "", 408, 1, "Info):setMenuItems() : timedout\n"},
    // A close ends the header block without an error; the empty body is no JSON.
    {"CutInTheHeaderBlock",
     [] { return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Le"), Step::close()}; },
     Outcome::Error, kEmptyBody, 500, 1, std::string("Error):setMenuItems() : ") + kEmptyBody},
    {"CutInTheBody",
     [] { return Script{Step::send(kHead33 + R"([{"id":"sync","te)"), Step::close()}; },
     Outcome::Error, "* Line 1, Column 15\n  Missing '}' or object member name\n", 500, 1,
     "Error):setMenuItems() : * Line 1, Column 15\n  Missing '}' or object member name\n"},
    // Too long: the body ends where the client closes, or the request runs
    // out of time waiting for bytes that never come.
    {"LengthTooLongThenClosed", [] { return Script{Step::send(kHead49 + kItems), Step::close()}; },
     Outcome::Success, "", 200, 1, ""},
    {"LengthTooLongConnectionHeld",
     [] { return Script{Step::send(kHead49 + kItems), Step::silent()}; }, Outcome::Timeout, "", 408,
     1, "Info):setMenuItems() : timedout\n"},
    // Too short: the body is what the receive buffer holds once it has the
    // announced length, so the outcome depends on how the bytes arrive.
    {"LengthTooShortInOneWrite", [] { return Script{Step::send(kHead5 + kItems)}; },
     Outcome::Success, "", 200, 1, ""},
    {"LengthTooShortByteByByte", [] { return Script{Step::send(kHead5 + kItems, 1)}; },
     Outcome::Error, "* Line 1, Column 3\n  Missing '}' or object member name\n", 500, 1,
     "Error):setMenuItems() : * Line 1, Column 3\n  Missing '}' or object member name\n"},
};

class ReplyFaultTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::enableLog(1);
        lktest::clearLog();
        ASSERT_TRUE(peer.listening());
        con.setNamedPipe(peer.path().c_str());
        menu.init(peer.path().c_str());
    }
    void TearDown() override { peer.stop(); }

    // Every request gets `faulty` until the client is healthy again.
    void serve(Script faulty) {
        peer.onRequest([this, faulty](const Request&) {
            return healthy.load() ? lktest::reply(kItems) : faulty;
        });
    }
    Json::Value post() {
        std::string target = "/api/contextMenuItems";
        Json::Value body(Json::objectValue);
        body["selection"].append(kFile);
        return con.postRequest(target, body, true, false);
    }
    bool query() { return menu.setMenuItems({kFile}, true, false); }
    // The client is healthy again: the same HTTP client and the menu succeed
    // on their next request.
    void expectRecovery() {
        healthy = true;
        const Json::Value reply = post();
        EXPECT_FALSE(con.wasError()) << con.getError().substr(0, 200);
        EXPECT_FALSE(con.didTimeout());
        EXPECT_EQ(200, con.getHttpStatus());
        ASSERT_TRUE(reply.isArray());
        EXPECT_EQ("sync", reply[0]["id"].asString());
        EXPECT_TRUE(query());
        ASSERT_EQ(1u, menu.menuItemCount());
        EXPECT_STREQ("Sync now", menu.getMenuItemTitle(0));
    }

    const std::string kFile = "/home/user/Team/a.txt";
    std::atomic<bool> healthy{false};  // shared with the peer's handler, which goes first
    FakePeer peer;
    // The HTTP client, kept for the next request as a worker keeps its own.
    ShellExtHttpCon con;
    ShellExtMenuAPI menu;
};

// The menu query's time-out is shortened here: what comes too slowly comes
// too slowly for a shorter time-out just as well.
class FaultyReplyTest : public ReplyFaultTest, public testing::WithParamInterface<FaultCase> {
  protected:
    static constexpr unsigned kTimeoutMs = 500;
    void SetUp() override {
        ReplyFaultTest::SetUp();
        ShellExtMenuAPI::Options options;
        options.timeoutMs = kTimeoutMs;
        menu.setOptions(options);
    }
};

TEST_P(FaultyReplyTest, RightErrorThenRecovery) {
    const FaultCase& c = GetParam();
    serve(c.reply());

    con.setTimeout(kTimeoutMs);  // as the menu query's
    const Json::Value reply = post();
    EXPECT_EQ(c.outcome == Outcome::Error, con.wasError());
    EXPECT_EQ(c.outcome == Outcome::Timeout, con.didTimeout());
    if (c.outcome == Outcome::Error) {
        EXPECT_EQ(c.error, con.getError());
    } else if (c.outcome == Outcome::Success) {
        ASSERT_TRUE(reply.isArray());
        EXPECT_EQ("Sync now", reply[0]["text"].asString());
    }
    EXPECT_EQ(c.status, con.getHttpStatus());
    EXPECT_FALSE(con.connected());
    EXPECT_EQ(c.attempts, peer.connectionCount());

    // The menu query over the same reply, and the line it logs.
    EXPECT_EQ(c.outcome == Outcome::Success, query());
    EXPECT_EQ(c.outcome == Outcome::Success ? 1u : 0u, menu.menuItemCount());
    EXPECT_EQ(2 * c.attempts, peer.connectionCount());
    const std::string log = lktest::logText();
    if (c.logged.empty()) {
        EXPECT_EQ(std::string::npos, log.find("setMenuItems() : ")) << log;
    } else {
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }

    expectRecovery();
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultyReplyTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReplyFaultTest, FiftyMegabytesWithoutALineEnd) {
    const size_t huge = 50u << 20;
    serve({Step::send(std::string(huge, 'x')), Step::close()});
    const std::string expected = "Reply header block longer than the limit of 65536 bytes";

    // Even without a deadline, reading stops at the header block's limit.
    con.setTimeout(0);
    const Json::Value reply = post();
    EXPECT_TRUE(con.wasError());
    EXPECT_FALSE(con.didTimeout());
    EXPECT_EQ(expected, con.getError());
    EXPECT_LE(con.peakHeldBytes(), kMaxHeaderBlockBytes + 1024);
    EXPECT_EQ(500, con.getHttpStatus());
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(1u, peer.connectionCount());  // not retried

    // The menu query fails with the same error, logged once, well within
    // its time-out.
    lktest::clearLog();
    EXPECT_FALSE(query());
    EXPECT_EQ(0u, menu.menuItemCount());
    const std::string log = lktest::logText();
    EXPECT_EQ(1u, lktest::countOf(log, "Error):setMenuItems() : " + expected + "\n"))
        << log.substr(0, 300);

    expectRecovery();
}

}  // namespace
