// check-client against fake clients: one that keeps the whole contract (no
// deviation), and one per rule that breaks that rule alone, each reported
// with that rule and nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "ClientCheck.h"
#include "ContractRules.h"
#include "fake_client.h"
#include "fake_peer.h"
#include "test_env.h"

namespace {

using exttest::FakeClient;
using lktest::httpReply;
using lktest::sseEvent;

// One fault: what it changes in the client, and the rule it breaks.
struct Fault {
    const char* name;
    const char* rule;
    std::function<void(FakeClient&)> change;
    bool act = false;  // check-client is asked to choose an item
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string items(size_t count, const std::string& item) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
    return text + "]";
}

std::string headerPadding() {
    std::string lines;
    for (int i = 0; i < 80; ++i)
        lines += "X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    return lines;
}

const Fault kFaults[] = {
    {"OverlayStatus500", "http.status-line",
     [](FakeClient& c) { c.overlayReply = httpReply("{\"overlay\":2}", 500, "Internal Error"); }},
    {"OverlayNotHttp", "http.status-line",
     [](FakeClient& c) { c.overlayReply = "OVERLAY 2\r\n\r\n"; }},
    {"OverlayWithoutLength", "http.content-length",
     [](FakeClient& c) { c.overlayReply = "HTTP/1.1 200 OK\r\n\r\n{\"overlay\":2}"; }},
    {"OverlayChunked", "http.content-length",
     [](FakeClient& c) {
         c.overlayReply =
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
             "chunked\r\n\r\nd\r\n{\"overlay\":2}\r\n0\r\n\r\n";
     }},
    {"OverlayBodyCut", "http.content-length",
     [](FakeClient& c) {
         c.overlayReply = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"overlay\":2}";
     }},
    {"OverlaySlow", "http.time.overlay", [](FakeClient& c) { c.overlayDelayMs = 700; }},
    {"MenuSlow", "http.time.menu", [](FakeClient& c) { c.firstMenuDelayMs = 2300; }},
    {"EndlessLine", "bound.line", [](FakeClient& c) { c.floodBytes = (1u << 20) + 4096; }},
    {"EndlessEvent", "bound.event",
     [](FakeClient& c) {
         const std::string line = "data: " + std::string(600 * 1024, 'x') + "\n";
         c.afterAnnounce = line + line;
     }},
    {"EndlessHeaderBlock", "bound.header-block",
     [](FakeClient& c) {
         c.overlayReply =
             "HTTP/1.1 200 OK\r\n" + headerPadding() + "Content-Length: 13\r\n\r\n{\"overlay\":2}";
     }},
    {"HugeBodyAnnounced", "bound.body",
     [](FakeClient& c) {
         c.overlayReply = "HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n{\"overlay\":2}";
     }},
    {"StreamWithLength", "stream.no-length",
     [](FakeClient& c) {
         c.streamHead =
             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 0\r\n\r\n";
     }},
    {"StreamClosed", "stream.stays-open", [](FakeClient& c) { c.closeStream = true; }},
    {"KeepAliveComment", "stream.block",
     [](FakeClient& c) { c.afterAnnounce = ": keep-alive\n\n"; }},
    {"SecondEmptyLine", "stream.block", [](FakeClient& c) { c.afterAnnounce = "\n"; }},
    {"EventNotJson", "stream.json",
     [](FakeClient& c) { c.afterAnnounce = "data: {not json}\n\n"; }},
    {"EventNotUtf8", "stream.utf8",
     [](FakeClient& c) {
         c.afterAnnounce = sseEvent("{\"event\":\"OverlayUpdate\",\"path\":\"" + c.root +
                                    "/caf\xe9\",\"overlay\":2}");
     }},
    {"UnknownEvent", "stream.event-name",
     [](FakeClient& c) { c.afterAnnounce = sseEvent("{\"event\":\"Hello\"}"); }},
    {"OverlayUpdateWithoutOverlay", "stream.event-members",
     [](FakeClient& c) {
         c.afterAnnounce =
             sseEvent("{\"event\":\"OverlayUpdate\",\"path\":\"" + c.root + "/a.txt\"}");
     }},
    {"SpaceIdNotANumber", "stream.event-members",
     [](FakeClient& c) {
         c.afterAnnounce = sseEvent("{\"event\":\"SpaceDeleted\",\"spaceId\":\"seven\"}");
     }},
    {"RootWithTrailingSlash", "stream.space-root",
     [](FakeClient& c) { c.rootInAnnouncement = c.root + "/"; }},
    {"NoAnnouncementOnTheNextSubscription", "stream.announce",
     [](FakeClient& c) { c.announceAgain = false; }},
    {"PushedStateOutOfRange", "overlay.value",
     [](FakeClient& c) {
         c.afterAnnounce = sseEvent("{\"event\":\"OverlayUpdate\",\"path\":\"" + c.root +
                                    "/a.txt\",\"overlay\":11}");
     }},
    {"OverlayWithoutMember", "overlay.body",
     [](FakeClient& c) { c.overlayReply = httpReply("{\"state\":2}"); }},
    {"OverlayNotJson", "overlay.body", [](FakeClient& c) { c.overlayReply = httpReply("two"); }},
    {"OverlayStateOutOfRange", "overlay.value",
     [](FakeClient& c) { c.overlayReply = httpReply("{\"overlay\":4}"); }},
    {"MenuNoArray", "menu.array", [](FakeClient& c) { c.menuReply = httpReply("{\"items\":[]}"); }},
    {"MenuNotJson", "menu.array", [](FakeClient& c) { c.menuReply = httpReply("[{\"id\":"); }},
    {"MenuItemWithoutText", "menu.item",
     [](FakeClient& c) { c.menuReply = httpReply("[{\"id\":\"sync\"}]"); }},
    {"MenuItemNoObject", "menu.item",
     [](FakeClient& c) { c.menuReply = httpReply("[\"Sync now\"]"); }},
    {"MenuTooManyItems", "menu.count",
     [](FakeClient& c) {
         c.menuReply = httpReply(items(300, "{\"id\":\"s\",\"text\":\"Sync\"}"));
     }},
    {"MenuLabelTooLong", "menu.text-length",
     [](FakeClient& c) {
         c.menuReply = httpReply("[{\"id\":\"s\",\"text\":\"" + std::string(300, 'L') + "\"}]");
     }},
    {"MenuSubmenuNotUtf8", "menu.text-utf8",
     [](FakeClient& c) {
         c.menuReply = httpReply("[{\"id\":\"s\",\"text\":\"Sync\",\"submenu\":\"Caf\xe9\"}]");
     }},
    {"MenuIdTooLong", "menu.id-length",
     [](FakeClient& c) {
         c.menuReply = httpReply("[{\"id\":\"" + std::string(1100, 'i') + "\",\"text\":\"Sync\"}]");
     }},
    {"MenuIdNotUtf8", "menu.id-utf8",
     [](FakeClient& c) { c.menuReply = httpReply("[{\"id\":\"s\xff\",\"text\":\"Sync\"}]"); }},
    {"ActionWithoutResult", "action.result",
     [](FakeClient& c) { c.actionReply = httpReply("{\"ok\":true}"); }, true},
    {"ActionFailureWithoutTexts", "action.result",
     [](FakeClient& c) { c.actionReply = httpReply("{\"result\":false}"); }, true},
};

ClientCheckOptions optionsFor(const lktest::FakePeer& peer, bool act) {
    ClientCheckOptions options;
    options.socket = peer.path();
    options.streamWindow = std::chrono::milliseconds(300);
    options.overlayRounds = 2;
    options.menuRounds = 2;
    if (act) options.act = "sync";
    return options;
}

std::set<std::string> rulesOf(const ContractReport& report) {
    std::set<std::string> rules;
    for (const Deviation& deviation : report.deviations) rules.insert(deviation.rule);
    return rules;
}

std::string describe(const ContractReport& report) {
    std::string text;
    for (const Deviation& d : report.deviations)
        text += d.rule + " at " + d.endpoint + ": " + d.detail + "\n";
    return text;
}

class CheckClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client.root = dir.path() + "/Team";
        mkdir(client.root.c_str(), 0755);
        lktest::writeFile(client.root + "/a.txt", "a");
        ASSERT_TRUE(peer.listening());
    }
    lktest::TempDir dir;
    FakeClient client;  // before the peer, whose threads use it until the peer goes
    lktest::FakePeer peer;
};

TEST_F(CheckClientTest, AClientThatKeepsTheContractHasNoDeviation) {
    client.serve(&peer);
    const ContractReport report = checkClient(optionsFor(peer, true));
    EXPECT_TRUE(report.reached);
    EXPECT_TRUE(report.deviations.empty()) << describe(report);
    ASSERT_EQ(report.spaces.size(), 1u);
    EXPECT_EQ(report.spaces[0].id, 7u);
    EXPECT_EQ(report.spaces[0].root, client.root);
    // Root, a.txt, twice each; a file that is not there and an unknown Space.
    ASSERT_EQ(report.latencies.size(), 3u);
    EXPECT_EQ(report.latencies[0].endpoint, "GET /api/getFileOverlay");
    EXPECT_EQ(report.latencies[0].samples.size(), 8u);
    EXPECT_EQ(report.latencies[1].samples.size(), 3u);  // the selection twice, "/" once
    EXPECT_EQ(report.latencies[2].samples.size(), 1u);
    const std::vector<lktest::Request> requests = peer.requests();
    std::set<std::string> targets;
    for (const lktest::Request& r : requests) targets.insert(r.target);
    EXPECT_TRUE(targets.count("/api/getFileOverlay?spaceId=7&filePath=/a.txt"));
    EXPECT_TRUE(targets.count("/api/getFileOverlay?spaceId=7&filePath=/"));
    EXPECT_TRUE(targets.count("/api/getFileOverlay?spaceId=1&filePath=/"));
    // The action was posted once, for the selection the menu was asked for.
    size_t actions = 0;
    for (const lktest::Request& r : requests) {
        if (r.target != "/api/contextMenuAction") continue;
        ++actions;
        EXPECT_EQ(r.body, "{\"id\":\"sync\",\"selection\":[\"" + client.root + "/a.txt\"]}\n");
    }
    EXPECT_EQ(actions, 1u);
}

TEST_F(CheckClientTest, WithoutActTheActionIsNeverPosted) {
    client.serve(&peer);
    const ContractReport report = checkClient(optionsFor(peer, false));
    EXPECT_TRUE(report.deviations.empty()) << describe(report);
    for (const lktest::Request& r : peer.requests()) EXPECT_NE(r.target, "/api/contextMenuAction");
}

TEST_F(CheckClientTest, NoClientIsReportedAsNotListening) {
    peer.stop();
    const ContractReport report = checkClient(optionsFor(peer, false));
    EXPECT_FALSE(report.reached);
    EXPECT_EQ(rulesOf(report), std::set<std::string>{"socket.listens"});
}

TEST(CheckClientForeignTest, AClientOfAnotherUserIsReportedAsSuch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    lktest::ForeignPeer foreign(65534, 65534, httpReply("{}"));
    ASSERT_TRUE(foreign.ok()) << foreign.error();
    ClientCheckOptions options;
    options.socket = foreign.path();
    const ContractReport report = checkClient(options);
    EXPECT_FALSE(report.reached);
    EXPECT_EQ(rulesOf(report), std::set<std::string>{"socket.same-user"});
    EXPECT_NE(report.peer.find("uid 65534"), std::string::npos) << report.peer;
}

class FaultyClientTest : public CheckClientTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultyClientTest, ReportsTheDeviationOfItsRuleAndNothingElse) {
    const Fault& fault = GetParam();
    fault.change(client);
    client.serve(&peer);
    const ContractReport report = checkClient(optionsFor(peer, fault.act));
    EXPECT_EQ(rulesOf(report), std::set<std::string>{fault.rule}) << describe(report);
    EXPECT_NE(contractRule(fault.rule).id, "unknown");
    EXPECT_FALSE(contractRule(fault.rule).where.empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, FaultyClientTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return info.param.name;
                         });

TEST(ContractRulesTest, EveryRuleHasAClientThatBreaksIt) {
    std::set<std::string> broken{"socket.listens", "socket.same-user"};  // the tests above
    for (const Fault& fault : kFaults) broken.insert(fault.rule);
    std::set<std::string> rules;
    for (const ContractRule& rule : contractRules()) rules.insert(rule.id);
    EXPECT_EQ(broken, rules);
}

TEST(ContractRulesTest, EveryRuleSaysWhereItIsWritten) {
    for (const ContractRule& rule : contractRules()) {
        EXPECT_TRUE(rule.where.rfind("README.md, \"How the client connects\"", 0) == 0 ||
                    rule.where.rfind("docs/ROBUSTNESS.md", 0) == 0)
            << rule.id << ": " << rule.where;
    }
    EXPECT_NE(contractRule("overlay.value").rule.find("0, 1, 2, 3, 5, 6, 7, 8, 9, 10."),
              std::string::npos)
        << contractRule("overlay.value").rule;
}

}  // namespace
