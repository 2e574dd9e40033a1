// The doctor's client and file links against fake clients: no socket,
// something else at its path, a socket served by another user, a client that
// never answers, a stream that ends, no Space, a Space whose folder is
// missing, and a healthy client with a file looked at (its Space, state,
// emblem and menu).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ClientLink.h"
#include "FileCheck.h"
#include "ext_support.h"
#include "fake_client.h"
#include "fake_peer.h"
#include "test_env.h"

namespace {

using exttest::findingOf;
using lktest::TempDir;

ClientLinkContext contextFor(const std::string& socket) {
    ClientLinkContext context;
    context.socketPath = socket;
    context.uid = geteuid();
    context.window = std::chrono::milliseconds(300);
    return context;
}

class DoctorClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client.root = dir / "Team";
        mkdir(client.root.c_str(), 0755);
        lktest::writeFile(client.root + "/a.txt", "a");
        ASSERT_TRUE(peer.listening());
    }
    Findings check(bool* reached = nullptr, std::vector<AnnouncedSpace>* spaces = nullptr) {
        Findings findings;
        bool ignored = false;
        const auto found =
            checkClientLink(contextFor(peer.path()), &findings, reached ? reached : &ignored);
        if (spaces) *spaces = found;
        return findings;
    }
    TempDir dir;
    exttest::FakeClient client;  // before the peer, whose threads use it until the peer goes
    lktest::FakePeer peer;
};

TEST_F(DoctorClientTest, AHealthyClientHoldsEveryLink) {
    client.serve(&peer);
    bool reached = false;
    std::vector<AnnouncedSpace> spaces;
    const Findings findings = check(&reached, &spaces);
    EXPECT_TRUE(reached);
    for (const char* link : {"client.socket", "client.listening", "client.peer",
                             "client.subscription", "client.spaces", "client.space.7"}) {
        EXPECT_EQ(findingOf(findings, link).verdict, Verdict::Ok) << link;
    }
    EXPECT_EQ(findings.find("client.stream"), nullptr);
    EXPECT_EQ(findingOf(findings, "client.spaces").details,
              std::vector<std::string>{"7: " + client.root});
    ASSERT_EQ(spaces.size(), 1u);
    EXPECT_TRUE(findings.allHold());
}

TEST_F(DoctorClientTest, NoSocketOrSomethingElseAtItsPath) {
    {
        Findings findings;
        bool reached = true;
        checkClientLink(contextFor(dir / "absent.sock"), &findings, &reached);
        const Finding socket = findingOf(findings, "client.socket");
        EXPECT_EQ(socket.verdict, Verdict::Fail);
        EXPECT_NE(socket.fix.find("not running"), std::string::npos) << socket.fix;
        EXPECT_FALSE(reached);
        EXPECT_EQ(findings.find("client.listening"), nullptr);
    }
    lktest::writeFile(dir / "file.sock", "");
    Findings findings;
    bool reached = true;
    checkClientLink(contextFor(dir / "file.sock"), &findings, &reached);
    const Finding socket = findingOf(findings, "client.socket");
    EXPECT_EQ(socket.verdict, Verdict::Fail);
    EXPECT_NE(socket.text.find("is a regular file, not a socket"), std::string::npos)
        << socket.text;
}

TEST_F(DoctorClientTest, ASocketNobodyListensOnSaysTheClientQuit) {
    // A socket file left behind: bound, never listened on.
    const std::string path = dir / "left.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    Findings findings;
    bool reached = true;
    checkClientLink(contextFor(path), &findings, &reached);
    EXPECT_EQ(findingOf(findings, "client.socket").verdict, Verdict::Ok);
    const Finding listening = findingOf(findings, "client.listening");
    EXPECT_EQ(listening.verdict, Verdict::Fail);
    EXPECT_NE(listening.text.find("Connection refused"), std::string::npos) << listening.text;
    EXPECT_NE(listening.fix.find("quit or crashed"), std::string::npos) << listening.fix;
}

TEST(DoctorForeignClientTest, ASocketOfAnotherUserIsAFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    lktest::ForeignPeer foreign(65534, 65534, lktest::httpReply("{}"));
    ASSERT_TRUE(foreign.ok()) << foreign.error();
    Findings findings;
    bool reached = true;
    checkClientLink(contextFor(foreign.path()), &findings, &reached);
    EXPECT_FALSE(reached);
    EXPECT_EQ(findingOf(findings, "client.socket").verdict, Verdict::Fail);  // not ours
    const Finding peer = findingOf(findings, "client.peer");
    EXPECT_EQ(peer.verdict, Verdict::Fail);
    EXPECT_NE(peer.text.find("uid 65534"), std::string::npos) << peer.text;
    EXPECT_NE(peer.fix.find("not with sudo"), std::string::npos) << peer.fix;
}

TEST_F(DoctorClientTest, AClientThatNeverAnswersFailsWithinTheWindow) {
    // No handler: the peer accepts and stays silent.
    const auto start = std::chrono::steady_clock::now();
    const Findings findings = check();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const Finding subscription = findingOf(findings, "client.subscription");
    EXPECT_EQ(subscription.verdict, Verdict::Fail);
    EXPECT_NE(subscription.text.find("did not answer"), std::string::npos) << subscription.text;
    EXPECT_NE(subscription.fix.find("hung"), std::string::npos) << subscription.fix;
}

TEST_F(DoctorClientTest, AStreamThatEndsNoSpaceAndAMissingFolderAreFailures) {
    const struct {
        const char* name;
        std::function<void(exttest::FakeClient&)> change;
        const char* link;
        const char* text;
    } cases[] = {
        {"keep-alive", [](exttest::FakeClient& c) { c.afterAnnounce = ": ping\n\n"; },
         "client.stream", "the event stream ended after 2 event(s): Connection was closed"},
        {"relative root",
         [](exttest::FakeClient& c) {
             c.rootInAnnouncement = "no/such/folder";
             c.spaceId = 0;
         },
         "client.space.0", "its folder no/such/folder does not exist"},
        {"missing folder", [&](exttest::FakeClient& c) { c.rootInAnnouncement = c.root + "/gone"; },
         "client.space.7", "/Team/gone does not exist"},
    };
    for (const auto& c : cases) {
        TempDir caseDir;
        exttest::FakeClient fake;
        lktest::FakePeer casePeer;
        fake.root = client.root;
        c.change(fake);
        fake.serve(&casePeer);
        Findings findings;
        bool reached = false;
        checkClientLink(contextFor(casePeer.path()), &findings, &reached);
        const Finding failed = findingOf(findings, c.link);
        EXPECT_EQ(failed.verdict, Verdict::Fail) << c.name;
        EXPECT_NE(failed.text.find(c.text), std::string::npos) << c.name << ": " << failed.text;
        EXPECT_FALSE(failed.fix.empty()) << c.name;
    }
}

TEST_F(DoctorClientTest, AClientThatAnnouncesNoSpaceIsAFailure) {
    peer.onRequest([](const lktest::Request& r) -> lktest::Script {
        if (r.target.rfind("/sse", 0) == 0) return lktest::eventStream();
        return lktest::reply("{}");
    });
    const Findings findings = check();
    const Finding spaces = findingOf(findings, "client.spaces");
    EXPECT_EQ(spaces.verdict, Verdict::Fail);
    EXPECT_NE(spaces.fix.find("sign in"), std::string::npos) << spaces.fix;
}

TEST_F(DoctorClientTest, AFileOfASpaceHasItsStateEmblemAndMenu) {
    client.menuReply = lktest::httpReply(
        "[{\"id\":\"sync\",\"text\":\"Sync now\"},{\"id\":\"v\",\"text\":\"Show versions\","
        "\"submenu\":\"More\"}]");
    client.serve(&peer);
    bool reached = false;
    std::vector<AnnouncedSpace> spaces;
    check(&reached, &spaces);
    // An icon folder of the test's own with the one emblem the state needs.
    const std::string emblems = dir / "icons/hicolor/scalable/emblems";
    for (const std::string& d :
         {dir / "icons", dir / "icons/hicolor", dir / "icons/hicolor/scalable", emblems}) {
        mkdir(d.c_str(), 0755);
    }
    lktest::writeFile(dir / "icons/hicolor/index.theme",
                      "[Icon Theme]\nName=Hicolor\nDirectories=scalable/emblems\n\n"
                      "[scalable/emblems]\nSize=16\nType=Scalable\n");
    lktest::writeFile(emblems + "/lk_green_check.svg", "<svg/>");

    FileCheckContext context;
    context.path = client.root + "/./a.txt";
    context.socketPath = peer.path();
    context.spaces = spaces;
    context.reached = reached;
    context.iconBases = {dir / "icons"};
    Findings findings;
    checkFile(context, &findings);
    EXPECT_EQ(findingOf(findings, "file.path").text, client.root + "/a.txt");
    EXPECT_EQ(findingOf(findings, "file.space").text, "in Space 7 (" + client.root + ")");
    EXPECT_EQ(findingOf(findings, "file.state").text.rfind("state 2 (LK_OVERLAY_GREEN_CHECK)", 0),
              0u);
    EXPECT_EQ(findingOf(findings, "file.emblem").text,
              "emblem lk_green_check: " + emblems + "/lk_green_check.svg");
    const Finding menu = findingOf(findings, "file.menu");
    EXPECT_EQ(menu.verdict, Verdict::Ok);
    EXPECT_EQ(menu.details, (std::vector<std::string>{"Sync now", "More > Show versions"}));
    EXPECT_TRUE(findings.allHold());
    // The state was asked as the fetcher asks; nothing was chosen.
    bool asked = false;
    for (const lktest::Request& r : peer.requests()) {
        asked = asked || r.target == "/api/getFileOverlay?spaceId=7&filePath=/a.txt";
        EXPECT_NE(r.target, "/api/contextMenuAction");
    }
    EXPECT_TRUE(asked);

    // A file outside every Space, and one reached through a symbolic link.
    lktest::writeFile(dir / "outside.txt", "o");
    ASSERT_EQ(symlink(client.root.c_str(), (dir / "link").c_str()), 0);
    for (const auto& [path, text] :
         {std::pair<std::string, std::string>{dir / "outside.txt", "in no Space"},
          {dir / "link/a.txt", "reached through a symbolic link"}}) {
        context.path = path;
        Findings outside;
        checkFile(context, &outside);
        const Finding space = findingOf(outside, "file.space");
        EXPECT_EQ(space.verdict, Verdict::Fail) << path;
        EXPECT_NE(space.text.find(text), std::string::npos) << space.text;
        EXPECT_EQ(outside.find("file.state"), nullptr);
    }
}

TEST_F(DoctorClientTest, AStateTheClientDoesNotGiveInTimeIsAFailure) {
    client.overlayDelayMs = 5000;
    client.delayedOverlays = 1000;
    client.serve(&peer);
    std::vector<AnnouncedSpace> spaces;
    bool reached = false;
    check(&reached, &spaces);
    FileCheckContext context;
    context.path = client.root + "/a.txt";
    context.socketPath = peer.path();
    context.spaces = spaces;
    context.reached = reached;
    Findings findings;
    const auto start = std::chrono::steady_clock::now();
    checkFile(context, &findings);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    const Finding state = findingOf(findings, "file.state");
    EXPECT_EQ(state.verdict, Verdict::Fail);
    EXPECT_NE(state.text.find("no answer within 500 ms"), std::string::npos) << state.text;
}

}  // namespace
