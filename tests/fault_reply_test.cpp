// Broken replies from the client: dripped byte by byte, cut short, with a
// wrong Content-Length, or one line of 50 MB. Each is met with the right
// flags and error text of the HTTP client and the right log line of the menu
// query, and the next request to a healthy answer succeeds.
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
const size_t kHuge = 50u << 20;  // one line of 50 MB, no line end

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
    std::string error;  // getError() after an error: exact, or its start when `prefixOnly`
    bool prefixOnly;
    size_t errorSize;  // when not 0: the whole length of the error text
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
     false, 0, 200, 1, ""},
    // The deadline covers the whole exchange: bytes that keep coming do not
    // move it. Both attempts time out in their header block.
    {"DrippedPastTheTimeOut", [] { return drip(kHealthy, 100); }, Outcome::Timeout, "", false, 0,
     408, 2, "Info):setMenuItems() : timedout\n"},
    // A time-out in the body is not retried.
    {"BodyDrippedPastTheTimeOut", [] { return then({Step::send(kHead33)}, drip(kItems, 100)); },
     Outcome::Timeout, "", false, 0, 408, 1, "Info):setMenuItems() : timedout\n"},
    {"CutInTheHeaderBlock",
     [] {
         return Script{Step::send("HTTP/1.1 200 OK\r\nContent-Le"), Step::close()};
     },
     Outcome::Error, kEmptyBody, false, 0, 500, 1,
     std::string("Error):setMenuItems() : ") + kEmptyBody},
    {"CutInTheBody",
     [] {
         return Script{Step::send(kHead33 + R"([{"id":"sync","te)"), Step::close()};
     },
     Outcome::Error, "* Line 1, Column 15\n  Missing '}' or object member name\n", false, 0, 500, 1,
     "Error):setMenuItems() : * Line 1, Column 15\n  Missing '}' or object member name\n"},
    // Too long: the body ends where the client closes, or the request runs
    // out of time waiting for bytes that never come.
    {"LengthTooLongThenClosed",
     [] {
         return Script{
             Step::send("HTTP/1.1 200 OK\r\nContent-Length: 49\r\n\r\n" + std::string(kItems)),
             Step::close()};
     },
     Outcome::Success, "", false, 0, 200, 1, ""},
    {"LengthTooLongConnectionHeld",
     [] {
         return Script{
             Step::send("HTTP/1.1 200 OK\r\nContent-Length: 49\r\n\r\n" + std::string(kItems)),
             Step::silent()};
     },
     Outcome::Timeout, "", false, 0, 408, 1, "Info):setMenuItems() : timedout\n"},
    // Too short: the body is what the receive buffer holds once it has the
    // announced length, so the outcome depends on how the bytes arrive.
    {"LengthTooShortInOneWrite",
     [] {
         return Script{
             Step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + std::string(kItems))};
     },
     Outcome::Success, "", false, 0, 200, 1, ""},
    {"LengthTooShortByteByByte",
     [] {
         return Script{
             Step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + std::string(kItems), 1)};
     },
     Outcome::Error, "* Line 1, Column 3\n  Missing '}' or object member name\n", false, 0, 500, 1,
     "Error):setMenuItems() : * Line 1, Column 3\n  Missing '}' or object member name\n"},
    {"FiftyMegabytesWithoutALineEnd",
     [] {
         return Script{Step::send(std::string(kHuge, 'x')), Step::close()};
     },
     Outcome::Error, "Not an HTTP reply header: xxxxxxxx", true, 26 + kHuge, 500, 1,
     "Error):setMenuItems() : Not an HTTP reply header: xxxxxxxx"},
};

class FaultyReplyTest : public testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        lktest::enableLog(1);
        lktest::clearLog();
        ASSERT_TRUE(peer.listening());
        const Script faulty = GetParam().reply();
        peer.onRequest([this, faulty](const Request&) {
            return healthy.load() ? lktest::reply(kItems) : faulty;
        });
    }
    void TearDown() override { peer.stop(); }

    std::atomic<bool> healthy{false};  // shared with the peer's handler, which goes first
    FakePeer peer;
};

TEST_P(FaultyReplyTest, RightErrorThenRecovery) {
    const FaultCase& c = GetParam();
    std::string target = "/api/contextMenuItems";
    Json::Value body(Json::objectValue);
    body["selection"].append("/home/user/Team/a.txt");

    // The HTTP client, kept for the next request as a worker keeps its own.
    ShellExtHttpCon con;
    con.setNamedPipe(peer.path().c_str());
    con.setTimeout(2000);
    Json::Value reply = con.postRequest(target, body, true, false);
    EXPECT_EQ(c.outcome == Outcome::Error, con.wasError());
    EXPECT_EQ(c.outcome == Outcome::Timeout, con.didTimeout());
    if (c.outcome == Outcome::Error) {
        const std::string error = con.getError();
        if (c.prefixOnly) {
            EXPECT_EQ(0u, error.rfind(c.error, 0)) << error.substr(0, 200);
        } else {
            EXPECT_EQ(c.error, error);
        }
        if (c.errorSize != 0) {
            EXPECT_EQ(c.errorSize, error.size());
        }
    } else if (c.outcome == Outcome::Success) {
        ASSERT_TRUE(reply.isArray());
        EXPECT_EQ("Sync now", reply[0]["text"].asString());
    }
    EXPECT_EQ(c.status, con.getHttpStatus());
    EXPECT_FALSE(con.connected());
    EXPECT_EQ(c.attempts, peer.connectionCount());

    // The menu query over the same kind of reply, and the line it logs.
    ShellExtMenuAPI menu;
    menu.init(peer.path().c_str());
    EXPECT_EQ(c.outcome == Outcome::Success,
              menu.setMenuItems({"/home/user/Team/a.txt"}, true, false));
    EXPECT_EQ(c.outcome == Outcome::Success ? 1u : 0u, menu.menuItemCount());
    EXPECT_EQ(2 * c.attempts, peer.connectionCount());
    const std::string log = lktest::logText();
    if (c.logged.empty()) {
        EXPECT_EQ(std::string::npos, log.find("setMenuItems() : ")) << log.substr(0, 2000);
    } else {
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log.substr(0, 2000);
    }

    // The client is healthy again: both succeed on their next request.
    healthy = true;
    reply = con.postRequest(target, body, true, false);
    EXPECT_FALSE(con.wasError()) << con.getError().substr(0, 200);
    EXPECT_FALSE(con.didTimeout());
    EXPECT_EQ(200, con.getHttpStatus());
    ASSERT_TRUE(reply.isArray());
    EXPECT_EQ("sync", reply[0]["id"].asString());
    EXPECT_TRUE(menu.setMenuItems({"/home/user/Team/a.txt"}, true, false));
    ASSERT_EQ(1u, menu.menuItemCount());
    EXPECT_STREQ("Sync now", menu.getMenuItemTitle(0));
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultyReplyTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
