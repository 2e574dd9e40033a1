// Dolphin's side of the core as its two Qt plugins use it, without Qt: the
// emblem answer by path, the redraws handed over by path with the state the
// hand-off looked up, and the menu built through a builder of the plugin's
// own, against the scripted peer in the client's place.
#include "dolphin_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtCache.h"
#include "fake_peer.h"
#include "module_state.h"
#include "test_env.h"

namespace {

using lktest::FakePeer;
using lktest::Request;

FakePeer& peer() {
    return lktest::processPeer();
}

struct Redraw {
    std::string path;
    bool known;
    LKOverlay state;
};
std::vector<Redraw> g_redraws;

void recordRedraw(const char* path, bool known, LKOverlay state) {
    g_redraws.push_back({path, known, state});
}

// Runs the main context until `done()`, for at most five seconds.
template <class Done>
bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    while (redrawPending()) g_main_context_iteration(nullptr, TRUE);
}

// Records the menu as "label" and "title[...]" items, keeping each choice.
class RecordingBuilder : public ShellExtProvider::MenuBuilder {
  public:
    void* addSubmenu(const char* title, unsigned) override {
        menus_.push_back(std::make_unique<std::string>(std::string(title) + "["));
        root_ += (root_.empty() ? "" : ",") + std::string("#") + std::to_string(menus_.size() - 1);
        return menus_.back().get();
    }
    void addAction(void* menu, const char* label, unsigned,
                   std::unique_ptr<ShellExtProvider::MenuChoice> choice) override {
        std::string* into = menu != nullptr ? static_cast<std::string*>(menu) : &root_;
        if (into->back() != '[' && !into->empty()) *into += ",";
        *into += label;
        choices.push_back(std::move(choice));
    }
    std::string text() const {
        std::string out = root_;
        for (size_t i = 0; i < menus_.size(); ++i) {
            const std::string mark = "#" + std::to_string(i);
            out.replace(out.find(mark), mark.size(), *menus_[i] + "]");
        }
        return out;
    }
    std::vector<std::unique_ptr<ShellExtProvider::MenuChoice>> choices;

  private:
    std::string root_;
    std::vector<std::unique_ptr<std::string>> menus_;
};

std::string g_menuReply;  // what the peer answers a menu query with

class DolphinHostTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        peer().onRequest([](const Request& r) {
            if (r.target.rfind("/sse", 0) == 0) return lktest::eventStream();
            if (r.target == "/api/contextMenuItems") return lktest::reply(g_menuReply);
            if (r.target == "/api/contextMenuAction") return lktest::reply(R"({"result":true})");
            if (r.target.rfind("/api/getFileOverlay", 0) == 0) {
                return lktest::reply(R"({"overlay":3})");
            }
            return lktest::reply("{}", 404, "Not Found");
        });
        ASSERT_TRUE(lktest::linkAsClientSocket(peer()));
        DolphinHost::attach(&recordRedraw);
        // A plugin that attaches without a redraw keeps the other's.
        DolphinHost::attach(nullptr);
        // The peer answers at once: a menu's ask returns with the answer.
        ShellExtProvider::Parameters parameters;
        parameters.menuAskMs = 10000;
        ShellExtProvider::setParameters(parameters);
    }
    static void TearDownTestSuite() { peer().stop(); }
};

TEST_F(DolphinHostTest, AnswersByPathAndHandsRedrawsOverWithTheirState) {
    lktest::TempDir space;
    const std::string path = space / "a.txt";
    // The first answer starts the workers; nothing is known yet.
    EXPECT_EQ(nullptr, DolphinHost::emblemFor(path, false));
    ASSERT_TRUE(peer().waitForSubscribers(1));
    std::string root = space.path();
    ASSERT_TRUE(lktest::sharedCache()->addSpace(root, 7));
    drainMainContext();
    g_redraws.clear();

    // A miss goes to the fetcher; its answer comes back as a redraw of the
    // path with the stored state, which the plugin answers with at once.
    EXPECT_EQ(nullptr, DolphinHost::emblemFor(path, false));
    ASSERT_TRUE(runUntil([] { return !g_redraws.empty(); }));
    drainMainContext();
    ASSERT_EQ(1u, g_redraws.size());
    EXPECT_EQ(path, g_redraws[0].path);
    EXPECT_TRUE(g_redraws[0].known);
    EXPECT_EQ(LK_OVERLAY_WARNNING, g_redraws[0].state);
    EXPECT_STREQ("lk_conflict", DolphinHost::emblemOf(g_redraws[0].state));
    EXPECT_STREQ("lk_conflict", DolphinHost::emblemFor(path, true));

    // A pushed state takes the same road, from the observer.
    g_redraws.clear();
    ASSERT_TRUE(peer().push(
        lktest::sseEvent(R"({"event":"OverlayUpdate","path":")" + path + R"(","overlay":6})")));
    ASSERT_TRUE(runUntil([] { return !g_redraws.empty(); }));
    drainMainContext();
    ASSERT_EQ(1u, g_redraws.size());
    EXPECT_EQ(LK_OVERLAY_LOCKED, g_redraws[0].state);
    EXPECT_STREQ("lk_locked", DolphinHost::emblemFor(path, false));
    // Outside every Space: no emblem.
    EXPECT_EQ(nullptr, DolphinHost::emblemFor("/elsewhere/b.txt", false));
}

TEST_F(DolphinHostTest, BuildsTheClientsMenuAndPostsEachChoiceWithItsSelection) {
    EXPECT_STREQ("Larkspire", DolphinHost::menuTitle());
    // Consecutive items of one submenu title share it; an item of the root
    // does not break the run; the default item comes first.
    const struct {
        const char* reply;
        const char* menu;
    } cases[] = {
        {R"([{"text":"a","id":"a","submenu":"X"},{"text":"b","id":"b"},
             {"text":"c","id":"c","submenu":"X"}])",
         "X[a,c],b"},
        {R"([{"text":"a","id":"a","submenu":"X"},{"text":"b","id":"b","submenu":"Y"},
             {"text":"c","id":"c","submenu":"X"}])",
         "X[a],Y[b],X[c]"},
        {R"([{"text":"a","id":"a"},{"text":"d","id":"d","isdefaultaction":true}])", "d,a"},
    };
    for (const auto& c : cases) {
        g_menuReply = c.reply;
        RecordingBuilder builder;
        ASSERT_TRUE(DolphinHost::buildMenu({"/s/one.txt"}, &builder)) << c.reply;
        EXPECT_EQ(c.menu, builder.text()) << c.reply;
    }

    // A choice posts its own id with its own selection, even after a later
    // menu asked about another selection.
    g_menuReply = R"([{"text":"Lock","id":"lock"}])";
    RecordingBuilder first;
    ASSERT_TRUE(DolphinHost::buildMenu({"/s/one.txt", "/s/two.txt"}, &first));
    RecordingBuilder later;
    ASSERT_TRUE(DolphinHost::buildMenu({"/s/three.txt"}, &later));
    DolphinHost::choose(*first.choices.at(0));
    const std::vector<Request> requests = peer().requests();
    ASSERT_EQ("/api/contextMenuAction", requests.back().target);
    const Json::Value body = lktest::parseJson(requests.back().body);
    EXPECT_EQ("lock", body["id"].asString());
    ASSERT_EQ(2u, body["selection"].size());
    EXPECT_EQ("/s/two.txt", body["selection"][1].asString());

    // No local file, or no item: nothing is built.
    RecordingBuilder none;
    EXPECT_FALSE(DolphinHost::buildMenu({}, &none));
    g_menuReply = "[]";
    EXPECT_FALSE(DolphinHost::buildMenu({"/s/one.txt"}, &none));
    EXPECT_EQ("", none.text());
}

}  // namespace
