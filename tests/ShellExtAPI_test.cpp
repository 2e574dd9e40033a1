// The menu client and the overlay facade against the scripted peer: the exact
// menu request, the reading of replies of every shape, the action request and
// its outcomes, and the shared cache's lifetime behind the facade.
#include "ShellExtAPI.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ShellExtCache.h"
#include "Utf8.h"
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

Json::Value parse(const std::string& text) {
    return lktest::parseJson(text);
}

class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::enableLog(3);
        lktest::clearLog();
        menu.init(peer.path().c_str());
    }

    // Every request the peer receives gets `reply` as its body.
    void replyWith(const std::string& reply) {
        // The text is captured by value because the handler runs after this function has returned
        // and its argument may be gone.
        peer.onRequest([reply](const Request&) { return lktest::reply(reply); });
    }
    // The flags mean selected and not a drag and drop.
    bool query(std::vector<std::string> paths = {"/s/a.txt"}) {
        return menu.setMenuItems(paths, true, false);
    }
    // Copies the titles into strings, so a test can compare the whole menu at once, in menu order.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < menu.menuItemCount(); ++i) out.push_back(menu.getMenuItemTitle(i));
        return out;
    }

    FakePeer peer;
    ShellExtMenuAPI menu;
};

TEST_F(MenuTest, PostsTheSelectionWithFlagsAsJsonStrings) {
    replyWith("[]");
    // The second path has a quote, a percent sign and a line break, which must survive JSON
    // escaping unchanged.
    ASSERT_TRUE(menu.setMenuItems({"/s/a b.txt", "/s/\"q\"%\n-x"}, true, false));
    ASSERT_TRUE(menu.setMenuItems({"/s/c"}, false, true));
    const auto requests = peer.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/api/contextMenuItems", requests[0].target);
    const Json::Value first = parse(requests[0].body);
    // The flags travel as the strings "true" and "false"; a JSON boolean would not compare equal.
    EXPECT_EQ(Json::Value("true"), first["selected"]);
    EXPECT_EQ(Json::Value("false"), first["isDragDrop"]);
    EXPECT_EQ(parse(R"(["/s/a b.txt", "/s/\"q\"%\n-x"])"), first["selection"]);
    const Json::Value second = parse(requests[1].body);
    EXPECT_EQ(Json::Value("false"), second["selected"]);
    EXPECT_EQ(Json::Value("true"), second["isDragDrop"]);
    // Exactly selected, isDragDrop and selection, with no further member.
    EXPECT_EQ(3u, second.size());
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Debug):setMenuItems request : /api/contextMenuItems\n"));
}

TEST_F(MenuTest, RepliesOfEveryShapeGiveTheirItems) {
    struct Case {
        const char* reply;
        std::vector<std::string> titles;  // in menu order
    };
    // Each row expects success, because a reply that is valid JSON but has no usable items is an
    // empty menu and not a failure. A default flag of true or 1 moves an item to the front, while
    // the string "yes" does not: "ok" stays behind the item with the empty title. Numbers and
    // booleans become text, so 12.5 gives "12.5", and null gives an empty title.
    const Case cases[] = {
        {"[]", {}},
        {R"({"id":"1","text":"a"})", {}},  // not an array
        {R"([{"id":"1","text":"a"},{"id":"2","text":"b"},{"id":"3","text":"c"}])", {"a", "b", "c"}},
        // defaults first, the later one first: a, b*, c, d* gives d, b, a, c
        {R"([{"text":"a"},{"text":"b","isdefaultaction":true},{"text":"c"},
             {"text":"d","isdefaultaction":1}])",
         {"d", "b", "a", "c"}},
        // elements that are no objects are skipped; arrays and objects count as absent
        {R"([7, "x", null, [1], {"text":["a"],"submenu":{"x":1},"isdefaultaction":[true]},
             {"text":"ok","isdefaultaction":"yes"}])",
         {"", "ok"}},
        {R"([{"text":12.5},{"text":true},{"text":null}])", {"12.5", "true", ""}},
    };
    for (const Case& c : cases) {
        replyWith(c.reply);
        EXPECT_TRUE(query()) << c.reply;
        EXPECT_EQ(c.titles, titles()) << c.reply;
        for (unsigned i = 0; i < menu.menuItemCount(); ++i) {
            // The one submenu in the table is an object, which counts as absent, so no row yields
            // a submenu.
            EXPECT_EQ(nullptr, menu.getMenuItemSubmenu(i)) << c.reply;
        }
    }
}

TEST_F(MenuTest, ItemsKeepTheirIdsSubmenusAndDefaults) {
    replyWith(R"([{"id":7,"text":"Lock","submenu":"More","actiontag":"lock"},
                  {"id":"s","text":"Share","submenu":"","isdefaultaction":true},
                  {"id":"f","text":"Free","actiontag":"free","other":[1,2]}])");
    ASSERT_TRUE(query());
    // The default item moves to the front, so the indexes below are 0 Share, 1 Lock and 2 Free.
    ASSERT_EQ(3u, menu.menuItemCount());
    EXPECT_TRUE(menu.getHasDefault());
    EXPECT_STREQ("Share", menu.getMenuItemTitle(0));
    EXPECT_EQ(nullptr, menu.getMenuItemSubmenu(0));  // "" is the root menu
    EXPECT_STREQ("More", menu.getMenuItemSubmenu(1));
    EXPECT_TRUE(menu.isDefault(0));
    EXPECT_FALSE(menu.isDefault(1));

    // Out of range: null, false, nothing changed.
    EXPECT_EQ(nullptr, menu.getMenuItemTitle(3));
    EXPECT_EQ(nullptr, menu.getMenuItemSubmenu(3));
    EXPECT_FALSE(menu.isDefault(3));
    menu.setMenuItemTag(3, 5);

    menu.setMenuItemTag(2, 5);
    // Two items now share tag 5, set in descending order, to show which of them the look-up
    // returns.
    menu.setMenuItemTag(1, 5);
    // The lowest index wins, whichever item was tagged first.
    EXPECT_EQ(1u, menu.menuItemTagToId(5));
    // An unknown tag gives the item count, 3, which is one past the last item. Callers have to
    // compare the result with the count before using it as an index.
    EXPECT_EQ(3u, menu.menuItemTagToId(6));

    // The argument is an action tag, not a title or id. Free takes over as the default and Share
    // loses the flag, but the order of the items stays.
    menu.setDefault("free");
    EXPECT_FALSE(menu.isDefault(0));
    EXPECT_TRUE(menu.isDefault(2));
    // A tag that matches no item leaves the menu without a default item.
    menu.setDefault("nothing");
    for (unsigned i = 0; i < 3; ++i) EXPECT_FALSE(menu.isDefault(i));
    // This still tells that the reply contained a default; setDefault() does not take it back.
    EXPECT_TRUE(menu.getHasDefault());

    // The action sends the id as text: the number 7 became "7".
    peer.onRequest([](const Request&) { return lktest::reply(R"({"result":true})"); });
    EXPECT_TRUE(menu.performMenuItemAction(1, false));
    EXPECT_EQ(Json::Value("7"), parse(peer.requests().back().body)["id"]);
}

TEST_F(MenuTest, FailuresLeaveNoItemsButKeepTheNewSelection) {
    replyWith(R"([{"id":"1","text":"a"}])");
    // The successful query leaves an item and a selection behind, so the failure below has
    // something to replace.
    ASSERT_TRUE(query({"/s/old"}));
    ASSERT_EQ(1u, menu.menuItemCount());

    // The body is valid JSON, so it is the status that makes the query fail.
    peer.onRequest([](const Request&) { return lktest::reply("{}", 503, "Unavailable"); });
    EXPECT_FALSE(query({"/s/new"}));
    EXPECT_EQ(0u, menu.menuItemCount());
    // The selection is replaced even though the query failed, so it no longer matches the last
    // items shown.
    EXPECT_EQ(parse(R"(["/s/new"])"), menu.getSelection());
    EXPECT_NE(std::string::npos, lktest::logText().find("Error):setMenuItems() : "));

    replyWith("not json");
    EXPECT_FALSE(query());

    peer.stop();  // the client is not running
    lktest::clearLog();
    EXPECT_FALSE(query());
    // The system's error text follows the colon and differs between systems, so the match stops
    // before it.
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Error):setMenuItems() : connect()  failed: "));
}

TEST_F(MenuTest, ANeverAnsweringClientTimesOutAfterTheRetry) {
    // No handler: the peer accepts, reads and stays silent.
    constexpr auto kTimeout = 200ms;
    ShellExtMenuAPI::Options options;
    options.timeoutMs = kTimeout.count();
    menu.setOptions(options);
    const auto before = Clock::now();
    EXPECT_FALSE(query());
    const auto took = Clock::now() - before;
    EXPECT_GE(took, 2 * kTimeout - 50ms);
    EXPECT_LT(took, 3 * kTimeout + 1s);
    EXPECT_EQ(2u, peer.connectionCount());
    EXPECT_NE(std::string::npos, lktest::logText().find("Info):setMenuItems() : timedout\n"));
}

TEST_F(MenuTest, PathsThatAreNotUtf8AreLeftOut) {
    replyWith(R"([{"id":"1","text":"a"}])");
    const std::string bad = "/s/caf\xe9.txt";  // Latin-1, not UTF-8
    // One bad path does not spoil the request: the two valid ones are sent, in their order.
    ASSERT_TRUE(menu.setMenuItems({"/s/ok", bad, "/s/\xc3\xa9t\xc3\xa9"}, true, false));
    EXPECT_EQ(parse(R"(["/s/ok", "/s/été"])"), parse(peer.requests().back().body)["selection"]);
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "path(s) left out of the selection"));

    // Nothing left: no request, no items.
    EXPECT_FALSE(menu.setMenuItems({bad, "/s/\xed\xa0\x80"}, true, false));  // a surrogate
    // The one request is that of the first call; the second call returned before sending anything.
    EXPECT_EQ(1u, peer.requests().size());
    // The item from the first call is gone, so a refused selection does not leave an old menu
    // behind.
    EXPECT_EQ(0u, menu.menuItemCount());
}

// A reply array of `count` items "item N" with ids "idN".
std::string itemsReply(unsigned count, const std::string& extra = "") {
    std::string reply = "[";
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) reply += ",";
        // The pieces are raw strings that end in the middle of a JSON string, and the number
        // completes it: i = 1 gives {"id":"id1","text":"item 1"}. `extra` goes in after the text's
        // closing quote, so it has to begin with a comma.
        reply += R"({"id":"id)" + std::to_string(i) + R"(","text":"item )" + std::to_string(i) +
                 "\"" + extra + "}";
    }
    return reply + "]";
}

TEST(FitMenuText, MakesLabelsValidUtf8AndCutsThemAtACharacterBoundary) {
    // U+FFFD takes three bytes in UTF-8, so repairing a label can make it up to three times as
    // long.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string more = "\xE2\x80\xA6";  // the ellipsis of a cut label
    // 252 bytes leave room for one more byte before the ellipsis, too little for a three-byte
    // character.
    const std::string a252(252, 'a');
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Each byte that cannot be part of a valid character becomes its own U+FFFD: the two overlong
    // bytes give two, the surrogate's three bytes give three. A label of up to 256 bytes is kept
    // whole. A longer one keeps at most 253 bytes, which with the three-byte ellipsis makes 256
    // again. If byte 253 falls inside a character, that character is left out: 252 letters before
    // a euro sign give 252 + 3 = 255 bytes.
    const Case cases[] = {
        {"empty", "", ""},
        {"plain", "Share link", "Share link"},
        {"UTF-8 kept", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Latin-1 byte", "caf\xE9", "caf" + fffd},
        {"truncated sequence", "x\xC3", "x" + fffd},
        {"stray continuation", "\x80y", fffd + "y"},
        {"overlong", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"256 bytes fit", std::string(256, 'b'), std::string(256, 'b')},
        {"257 bytes cut", std::string(257, 'b'), std::string(253, 'b') + more},
        {"two-byte end fits", std::string(254, 'a') + "\xC3\xA9",
         std::string(254, 'a') + "\xC3\xA9"},
        {"two-byte end over", std::string(255, 'a') + "\xC3\xA9", std::string(253, 'a') + more},
        {"cut before a character", a252 + "\xE2\x82\xAC\xE2\x82\xAC", a252 + more},
        {"cut inside 4-byte run",
         [] {
             // 100 characters of four bytes are 400 bytes, well over the limit.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         [&] {
             // 63 characters are 252 bytes and a 64th would reach 256, past the 253 that may be
             // kept.
             std::string s;
             for (int i = 0; i < 63; ++i) s += "\xF0\x9F\x98\x80";
             return s + more;
         }()},
        {"repaired then cut", std::string(300, '\xFF'),
         [&] {
             // The repair comes before the cut: 300 bad bytes grow to 900, of which 84 replacement
             // characters, 252 bytes, fit ahead of the ellipsis.
             std::string s;
             for (int i = 0; i < 84; ++i) s += fffd;
             return s + more;
         }()},
    };
    for (const Case& c : cases) {
        const std::string out = fitMenuText(c.in);
        EXPECT_EQ(c.out, out) << c.what;
        // The limit and the validity are checked apart from the table, so a mistaken expectation
        // cannot hide a label that breaks them.
        EXPECT_LE(out.size(), kMaxMenuTextBytes) << c.what;
        EXPECT_TRUE(ShellExtUtils::isValidUtf8(out)) << c.what;
    }
}

TEST_F(MenuTest, AtMostTheItemLimitIsReadFromAReply) {
    struct Case {
        unsigned count;
        unsigned kept;
        const char* line;  // the one log line, or null for none
    };
    // The limit is 256 items, so a reply of 257 loses 1 and a reply of 100000 loses 100000 - 256 =
    // 99744.
    const Case cases[] = {
        {kMaxMenuItems, kMaxMenuItems, nullptr},
        {kMaxMenuItems + 1, kMaxMenuItems, "1 of the reply's 257 items dropped: more than 256"},
        {100000, kMaxMenuItems, "99744 of the reply's 100000 items dropped: more than 256"},
    };
    for (const Case& c : cases) {
        replyWith(itemsReply(c.count));
        lktest::clearLog();
        ASSERT_TRUE(query()) << c.count;
        ASSERT_EQ(c.kept, menu.menuItemCount()) << c.count;
        EXPECT_STREQ("item 0", menu.getMenuItemTitle(0));
        EXPECT_EQ("item " + std::to_string(c.kept - 1), menu.getMenuItemTitle(c.kept - 1));
        const std::string log = lktest::logText();
        // However many items are dropped, there is one line for the whole reply.
        EXPECT_EQ(c.line ? 1u : 0u, lktest::countOf(log, "items dropped")) << log;
        if (c.line) {
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        }
    }

    // The limit counts the reply's elements in order: a default item past it
    // is dropped, one within it still comes first.
    std::string reply = itemsReply(300);
    // Replacing zero characters inserts the flag ahead of the id. The search text includes the
    // id's closing quote, so it finds id10 and not id100.
    reply.replace(reply.find(R"("id":"id10")"), 0, R"("isdefaultaction":true,)");
    reply.replace(reply.find(R"("id":"id280")"), 0, R"("isdefaultaction":true,)");
    replyWith(reply);
    ASSERT_TRUE(query());
    ASSERT_EQ(kMaxMenuItems, menu.menuItemCount());
    // Item 10 moves to the front and items 0 to 9 shift down by one, while items 11 to 255 keep
    // their index. Item 280 lies past the limit, so its flag has no effect.
    EXPECT_STREQ("item 10", menu.getMenuItemTitle(0));
    EXPECT_STREQ("item 0", menu.getMenuItemTitle(1));
    EXPECT_STREQ("item 255", menu.getMenuItemTitle(kMaxMenuItems - 1));

    // A broken array is still refused as a whole, as the transport's parser
    // would: an unclosed string, a missing bracket, an empty element.
    for (const char* broken : {R"([{"text":"a"},{"text":"b)", R"([{"text":"a"})",
                               R"([{"text":"a"},,{"text":"b"}])", R"([{"text":"a"},])"}) {
        replyWith(broken);
        EXPECT_FALSE(query()) << broken;
        // The well-formed first element is not kept either.
        EXPECT_EQ(0u, menu.menuItemCount()) << broken;
    }

    // Past 64 KiB such a reply is not parsed: a valid object fails too, with
    // its size named, as does an array whose last string never closes.
    const std::string filler(kMaxParsedOtherReplyBytes, 'x');
    struct Big {
        std::string reply;
        bool result;
    };
    // The filler alone is as long as the limit, so the text around it pushes the second and third
    // replies over it. In the third, the last bracket is still inside the open string, so the
    // array has no end.
    const Big bigs[] = {
        {R"({"text":")" + filler.substr(0, 1000) + "\"}", true},  // small: parsed, no items
        {R"({"text":")" + filler + "\"}", false},
        {R"([{"text":"a"},{"text":")" + filler + "]", false},
    };
    for (const Big& big : bigs) {
        replyWith(big.reply);
        lktest::clearLog();
        EXPECT_EQ(big.result, query()) << big.reply.size();
        EXPECT_EQ(0u, menu.menuItemCount());
        // The expected line names the exact size of the reply, so it is built from the string that
        // was sent.
        const std::string line = "setMenuItems() : reply of " + std::to_string(big.reply.size()) +
                                 " bytes is not a JSON array of items";
        EXPECT_EQ(big.result ? 0u : 1u, lktest::countOf(lktest::logText(), line));
    }
}

TEST_F(MenuTest, LabelsReachTheMenuAsUtf8WhileIdsStayByteExact) {
    // An id of exactly the permitted length is kept; the same id with one more letter is dropped
    // further down.
    const std::string longId(kMaxMenuIdBytes, 'i');
    const std::string longText(1000, 't');
    // Five items, of which the third has an id that is not UTF-8 and the fourth an id one byte too
    // long. Both are dropped, so the first, second and fifth become indexes 0, 1 and 2.
    replyWith(
        "[{\"id\":\"bad-text\",\"text\":\"caf\xE9\",\"submenu\":\"S\xFF\"},"
        "{\"id\":\"" +
        longId + "\",\"text\":\"" + longText + "\",\"submenu\":\"" + longText +
        "\"},"
        "{\"id\":\"x\xE9y\",\"text\":\"id not UTF-8\"},"
        "{\"id\":\"" +
        longId +
        "j\",\"text\":\"id too long\"},"
        "{\"id\":\"\xC3\xA9t\xC3\xA9\",\"text\":\"ok\"}]");
    ASSERT_TRUE(query());
    ASSERT_EQ(3u, menu.menuItemCount());
    // A label is only shown, so it may be repaired. An id has to match what the client sent, so an
    // item with a bad id is dropped instead of being changed.
    EXPECT_STREQ("caf\xEF\xBF\xBD", menu.getMenuItemTitle(0));
    EXPECT_STREQ("S\xEF\xBF\xBD", menu.getMenuItemSubmenu(0));
    // Title and submenu are cut alike: 253 of the 1000 letters and the ellipsis.
    EXPECT_EQ(std::string(253, 't') + "\xE2\x80\xA6", menu.getMenuItemTitle(1));
    EXPECT_EQ(std::string(253, 't') + "\xE2\x80\xA6", menu.getMenuItemSubmenu(1));
    EXPECT_EQ(longId, menu.getMenuItemId(1));
    EXPECT_STREQ("ok", menu.getMenuItemTitle(2));
    // Each reason for dropping an item has its own line with its own count.
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "1 item(s) dropped: id not UTF-8"));
    EXPECT_EQ(1u,
              lktest::countOf(lktest::logText(), "1 item(s) dropped: id longer than 1024 bytes"));

    // The action sends the ids back exactly as they came.
    replyWith(R"({"result":true})");
    ASSERT_TRUE(menu.performMenuItemAction(1, false));
    EXPECT_EQ(Json::Value(longId), parse(peer.requests().back().body)["id"]);
    ASSERT_TRUE(menu.performMenuItemAction(2, false));
    EXPECT_EQ(Json::Value("\xC3\xA9t\xC3\xA9"), parse(peer.requests().back().body)["id"]);
}

// Starts every action test with two items, `first` and `second`, and a stored selection of two
// paths. If an ASSERT in SetUp() fails, the test body does not run, so the tests can rely on both.
class ActionTest : public MenuTest {
  protected:
    void SetUp() override {
        // The base sets the socket path, which the query below needs.
        MenuTest::SetUp();
        replyWith(R"([{"id":"first","text":"a"},{"id":"second","text":"b"}])");
        ASSERT_TRUE(query({"/s/a.txt", "/s/b.txt"}));
        ASSERT_EQ(2u, menu.menuItemCount());
        // The log lines of the preparing query go, so the tests find those of the action.
        lktest::clearLog();
    }
    size_t actionRequests() const {
        size_t n = 0;
        // The peer also recorded the menu query from SetUp(), so the target is compared; a match
        // adds 1.
        for (const Request& r : peer.requests()) n += r.target == "/api/contextMenuAction";
        return n;
    }
};

TEST_F(ActionTest, PostsTheItemsIdWithTheStoredSelection) {
    replyWith(R"({"result":true,"action":"open"})");
    EXPECT_TRUE(menu.performMenuItemAction(1, false));
    const Request request = peer.requests().back();
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/api/contextMenuAction", request.target);
    // The whole object is compared, so a stray droptarget or tryAgain member would fail the check.
    EXPECT_EQ(parse(R"({"id":"second","selection":["/s/a.txt","/s/b.txt"]})"), parse(request.body));
    EXPECT_TRUE(menu.performMenuItemAction(0, true));  // a drop also sends the (empty) target
    EXPECT_EQ(parse(R"({"id":"first","selection":["/s/a.txt","/s/b.txt"],"droptarget":""})"),
              parse(peer.requests().back().body));
}

TEST_F(ActionTest, RepliesDecideTheOutcomeAndTheLogLines) {
    struct Case {
        const char* reply;
        bool result;
        std::vector<std::string> lines;  // expected in this order
    };
    // This line marks the attempt to show the error to the user; it comes before the Error line of
    // the action.
    const std::string hook =
        "Info):Unexpected call to mailTo() assumed to be handled by the client directly. : ";
    // An action succeeds when `result` is true; a missing or null result is a failure, and so is a
    // reply that is an array. The error is shown when title and text are both present. An empty
    // string counts as present, an empty object does not. With no dialog answer set, tryAgain
    // changes nothing and the action is posted once.
    const Case cases[] = {
        {R"({"result":true})", true, {}},
        {R"({"result":true,"action":"x"})", true, {}},
        {R"({"text":"no result"})", false, {"Error):performMenuItemAction() : no result\n"}},
        {R"({"result":null,"text":"t"})", false, {"Error):performMenuItemAction() : t\n"}},
        {"[1,2]", false, {"Error):performMenuItemAction() : \n"}},
        {R"({"result":false,"text":"why","errorTitle":"Title","errorText":"Body"})",
         false,
         {hook + "\"Title\" : \"Body\"\n",
          "Error):performMenuItemAction() : why Error(\"Title\", \"Body\")\n"}},
        {R"({"result":false,"text":"t","errorTitle":"","errorText":"e"})",
         false,
         {hook + "\"\" : \"e\"\n", "Error):performMenuItemAction() : t Error(\"\", \"e\")\n"}},
        {R"({"result":false,"text":"t","errorTitle":{},"errorText":"e"})",
         false,
         {"Error):performMenuItemAction() : t\n"}},  // an empty object is absent
        {R"({"result":false,"text":"t","errorTitle":"T","errorText":"e","tryAgain":true})",
         false,
         {hook + "\"T\" : \"e\"\n", "Error):performMenuItemAction() : t Error(\"T\", \"e\")\n"}},
    };
    for (const Case& c : cases) {
        replyWith(c.reply);
        lktest::clearLog();
        const size_t before = actionRequests();
        EXPECT_EQ(c.result, menu.performMenuItemAction(0, false)) << c.reply;
        EXPECT_EQ(before + 1, actionRequests()) << c.reply;  // one post each, also with tryAgain
        const std::string log = lktest::logText();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            // Each search begins where the last line was found, so the right lines in the wrong
            // order fail.
            at = log.find(line, at);
            EXPECT_NE(std::string::npos, at) << c.reply << " lacks, in order: " << line << log;
            // With `at` at npos, the later searches would fail as well and bury the first message.
            if (at == std::string::npos) break;
        }
        if (c.lines.empty()) {
            // A successful action leaves no line of its own in the log.
            EXPECT_EQ(std::string::npos, log.find("performMenuItemAction")) << log;
        }
        EXPECT_EQ(2u, menu.menuItemCount()) << c.reply;  // no failure changes the items
    }
}

TEST_F(ActionTest, AskingToTryAgainRepostsWithTheFlag) {
    static int answers;
    answers = 0;
    ShellExtMenuAPI::Options options;
    options.errorDialog = [](const std::string&, const std::string&, bool offer) {
        return offer && ++answers < 3;
    };
    menu.setOptions(options);
    replyWith(R"({"result":false,"text":"t","errorTitle":"T","errorText":"e","tryAgain":true})");
    EXPECT_FALSE(menu.performMenuItemAction(1, false));
    const auto requests = peer.requests();
    ASSERT_EQ(3u, actionRequests());
    const Json::Value first = parse(requests[requests.size() - 3].body);
    const Json::Value last = parse(requests.back().body);
    EXPECT_FALSE(first.isMember("tryAgain"));
    EXPECT_EQ(Json::Value(true), last["tryAgain"]);
    EXPECT_EQ(Json::Value("second"), last["id"]);
}

TEST_F(ActionTest, AStaleIndexSendsNothing) {
    replyWith(R"([{"id":"only","text":"a"}])");
    // The new query replaces the items, so index 1, valid for the old menu, is now out of range.
    ASSERT_TRUE(query());  // a later query with fewer items
    EXPECT_FALSE(menu.performMenuItemAction(1, false));
    // The index is checked before anything is sent, so a stale click cannot trigger another item's
    // action.
    EXPECT_EQ(0u, actionRequests());
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Error):performMenuItemAction() index out of range.\n"));
}

TEST_F(ActionTest, TransportFailuresAreLogged) {
    peer.onRequest([](const Request&) { return lktest::reply("{}", 500, "Broken"); });
    EXPECT_FALSE(menu.performMenuItemAction(0, false));
    EXPECT_NE(std::string::npos, lktest::logText().find("Error):performMenuItemAction() : "));
    peer.onRequest(nullptr);  // silent from now on
    lktest::clearLog();
    ShellExtMenuAPI::Options options;
    options.timeoutMs = 200;
    menu.setOptions(options);
    EXPECT_FALSE(menu.performMenuItemAction(0, false));
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Info):performMenuItemAction() : timedout\n"));
}

// No init() call, so there is no socket path. The query has to fail with a logged error instead of
// crashing.
TEST(MenuWithoutInit, FailsOnTheMissingSocketPath) {
    lktest::enableLog(1);
    lktest::clearLog();
    ShellExtMenuAPI menu;
    EXPECT_FALSE(menu.setMenuItems({"/s/a"}, true, false));
    EXPECT_NE(std::string::npos, lktest::logText().find("Error):setMenuItems() : "));
    menu.reportSpaces();  // without a shared cache: nothing
}

// ---------------------------------------------------------------------------
// The overlay facade

class FacadeTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::resetModuleState();
        peer.onRequest([this](const Request& r) {
            if (r.target == "/sse?events=overlay") return lktest::eventStream();
            if (r.target.rfind("/api/getFileOverlay?", 0) == 0) {
                return lktest::reply(R"({"overlay":6})");
            }
            return lktest::reply("{}", 404, "Not Found");
        });
    }
    void TearDown() override { ShellExtProvider::reset(); }
    FakePeer peer;
};

TEST_F(FacadeTest, WithoutInitEverythingIsUnknownAndNothingIsCounted) {
    {
        // The inner scope runs the destructor before the count is read. An instance that was never
        // initialised must not lower the count below zero.
        ShellExtOverlayAPI facade;
        EXPECT_EQ(LK_OVERLAY_UNKNOWN, facade.getFileOverlay("/s/a"));
        facade.reportSpaces();
    }
    EXPECT_EQ(0, lktest::facadeInitCount());
}

TEST_F(FacadeTest, SharesOneCacheAndReleasesItWithTheLastInstance) {
    {
        // Both instances end with this scope, so the checks after it see what the last one
        // releases.
        ShellExtOverlayAPI first;
        first.init(peer.path().c_str());
        ASSERT_TRUE(peer.waitForSubscribers(1));
        first.init(peer.path().c_str());  // the same instance is counted once
        ShellExtOverlayAPI second;
        // The cache already exists, so this path is not connected to; the second instance gets its
        // answers through the first one's cache.
        second.init("/elsewhere");  // only counts
        EXPECT_EQ(2, lktest::facadeInitCount());
        ASSERT_NE(nullptr, lktest::sharedCache());
        ASSERT_TRUE(
            peer.push(lktest::sseEvent(R"({"event":"SpaceAdded","spaceId":4,"path":"/s"})")));
        // The Space has to be known before the query below, because a path outside every Space
        // also gives NONE but would not lead to LOCKED later.
        ASSERT_TRUE(lktest::waitUntil([] { return ShellExtUtils::isInSpace("/s/a"); }));

        // A miss answers at once and queues a fetch; the answer lands later.
        EXPECT_EQ(LK_OVERLAY_NONE, second.getFileOverlay("/s/a"));
        // The query went through `second` and the answer is read through `first`, which shows that
        // they share one cache.
        ASSERT_TRUE(
            lktest::waitUntil([&] { return first.getFileOverlay("/s/a") == LK_OVERLAY_LOCKED; }));
        EXPECT_EQ(LK_OVERLAY_NONE, first.getFileOverlay("/elsewhere/a"));  // outside every Space
    }
    // The peer notices the closed stream a little later, so this is polled. The shared state is
    // gone as soon as the destructors return, so the checks below need no waiting.
    EXPECT_TRUE(lktest::waitUntil([&] { return peer.subscriberCount() == 0; }));
    EXPECT_EQ(0, lktest::facadeInitCount());
    EXPECT_EQ(nullptr, lktest::sharedCache());
    EXPECT_EQ(0u, lktest::registeredSpaces());  // the workers' Spaces went with the cache
}

TEST_F(FacadeTest, AQueryWhileOfflineWakesTheObserverAtOnce) {
    ShellExtOverlayAPI facade;
    facade.init(peer.path().c_str());
    ASSERT_TRUE(peer.waitForSubscribers(1));
    // The observer belongs to the shared cache, so the pointer is good for as long as `facade`
    // lives.
    LKObserver* observer = lktest::sharedCache()->getObserver();
    // Taken before the peer stops, so a pause begun by this outage is recognised whatever the
    // count was.
    const unsigned waits = observer->waitsBegun();
    peer.stop();
    // Offline, and the observer has begun its ten-second pause.
    ASSERT_TRUE(lktest::waitUntil([&] { return observer->waitsBegun() > waits; }));
    ASSERT_TRUE(peer.start());
    const auto before = Clock::now();
    // The offline query does not wait for the connection: it answers NONE and wakes the observer.
    EXPECT_EQ(LK_OVERLAY_NONE, facade.getFileOverlay("/s/a"));
    ASSERT_TRUE(peer.waitForSubscribers(1, 3000ms));
    // Well under the ten-second pause, so it was the query that brought the subscription back.
    EXPECT_LT(Clock::now() - before, 3s);
}

}  // namespace
