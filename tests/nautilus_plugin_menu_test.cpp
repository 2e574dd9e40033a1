// The context-menu provider as the file manager calls it: the module loaded
// through its entry points, fake file objects for the selection, and the
// scripted peer listening where the module looks for the client.
#include <gtest/gtest.h>

#include "ShellExtProvider.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "held_menu.h"
#include "test_env.h"

namespace {

using lktest::FakePeer;
using lktest::Request;

FakePeer& peer() {
    return lktest::processPeer();
}

Json::Value parse(const std::string& text) {
    return lktest::parseJson(text);
}

struct ItemInfo {
    std::string name;
    std::string label;
    NautilusMenu* menu;  // new reference or null
};

ItemInfo infoOf(NautilusMenuItem* item) {
    char* name = nullptr;
    char* label = nullptr;
    NautilusMenu* menu = nullptr;
    g_object_get(item, "name", &name, "label", &label, "menu", &menu, nullptr);
    ItemInfo info{name ? name : "", label ? label : "", menu};
    g_free(name);
    g_free(label);
    return info;
}

// "label" for an action item, "label[...]" for an item with a submenu. On
// the way it checks each name, and that each object is held once by its
// owner (the returned list, its item, its menu) besides the `extra`
// reference this walk holds itself.
std::string describe(GList* items, int depth = 0) {
    const unsigned extra = depth == 0 ? 0 : 1;  // nautilus_menu_get_items gives references
    std::string out;
    for (GList* node = items; node != nullptr; node = node->next) {
        NautilusMenuItem* item = NAUTILUS_MENU_ITEM(node->data);
        EXPECT_EQ(1 + extra, G_OBJECT(item)->ref_count);
        ItemInfo info = infoOf(item);
        if (!out.empty()) out += ",";
        out += info.label;
        if (info.menu != nullptr) {
            EXPECT_EQ(2u, G_OBJECT(info.menu)->ref_count);  // its item's and ours
            EXPECT_EQ(depth == 0 ? "LKExtension::root" : "LKExtension::submenu", info.name);
            GList* children = nautilus_menu_get_items(info.menu);
            out += "[" + describe(children, depth + 1) + "]";
            nautilus_menu_item_list_free(children);
            g_object_unref(info.menu);
        } else {
            EXPECT_EQ("LKExtension::menuAction", info.name);
        }
    }
    return out;
}

// The action items in menu order, depth first.
void collectActions(GList* items, std::vector<NautilusMenuItem*>* out) {
    for (GList* node = items; node != nullptr; node = node->next) {
        NautilusMenuItem* item = NAUTILUS_MENU_ITEM(node->data);
        ItemInfo info = infoOf(item);
        if (info.menu == nullptr) {
            out->push_back(item);
            continue;
        }
        GList* children = nautilus_menu_get_items(info.menu);
        collectActions(children, out);
        nautilus_menu_item_list_free(children);  // the menu keeps its items alive
        g_object_unref(info.menu);
    }
}

class MenuProviderTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(lktest::linkAsClientSocket(peer()));
        lktest::enableLog(1);
        ASSERT_NE(G_TYPE_INVALID, lktest::loadModuleOnce());
    }
    // Joins the peer's connection threads, which would otherwise end with
    // the process unjoined.
    static void TearDownTestSuite() { peer().stop(); }
    void SetUp() override {
        extension_ = g_object_new(lktest::loadModuleOnce(), nullptr);
        // The peer answers at once: an ask returns with its answer, and the
        // slice only bounds a test that goes wrong.
        setAskSlice(kLongSlice);
        lktest::clearLog();
    }
    static constexpr unsigned kLongSlice = 10000;
    static void setAskSlice(unsigned ms) {
        ShellExtProvider::Parameters parameters;
        parameters.menuAskMs = ms;
        ShellExtProvider::setParameters(parameters);
    }
    void TearDown() override {
        ShellExtProvider::reset();  // the menu query's worker and what it kept
        g_object_unref(extension_);
    }

    // The client answers the menu query with `items` and records actions.
    void clientOffers(const std::string& items) {
        peer().onRequest([items](const Request& r) {
            if (r.target == "/api/contextMenuItems") return lktest::reply(items);
            if (r.target == "/api/contextMenuAction") return lktest::reply(R"({"result":true})");
            if (r.target.rfind("/sse", 0) == 0) return lktest::eventStream();
            return lktest::reply("{}", 404, "Not Found");
        });
    }
    GList* itemsFor(const std::vector<std::string>& selection) {
        GList* files = lktest::fileList(selection);
        GList* items =
            nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(extension_), files);
        lktest::freeFileList(files);
        return items;
    }
    std::vector<Request> requestsTo(const std::string& target) {
        std::vector<Request> out;
        for (const Request& r : peer().requests()) {
            if (r.target == target) out.push_back(r);
        }
        return out;
    }

    gpointer extension_ = nullptr;
};

TEST_F(MenuProviderTest, GroupsConsecutiveSubmenuRunsUnderOneRoot) {
    struct Case {
        const char* reply;
        const char* tree;
    };
    const Case cases[] = {
        {R"([{"text":"a"},{"text":"b"},{"text":"c"}])", "Larkspire[a,b,c]"},
        {R"([{"text":"a","submenu":"X"},{"text":"b","submenu":"X"},{"text":"c"}])",
         "Larkspire[X[a,b],c]"},
        {R"([{"text":"a","submenu":"X"},{"text":"b"},{"text":"c","submenu":"X"}])",
         "Larkspire[X[a,c],b]"},
        {R"([{"text":"a","submenu":"X"},{"text":"b","submenu":"Y"},{"text":"c","submenu":"X"}])",
         "Larkspire[X[a],Y[b],X[c]]"},
        {R"([{"text":"a"},{"text":"d","isdefaultaction":true,"submenu":"X"}])",
         "Larkspire[X[d],a]"},
    };
    for (const Case& c : cases) {
        clientOffers(c.reply);
        GList* items = itemsFor({"/s/a.txt"});
        ASSERT_NE(nullptr, items) << c.reply;
        EXPECT_EQ(1u, g_list_length(items));
        EXPECT_EQ(c.tree, describe(items)) << c.reply;
        nautilus_menu_item_list_free(items);
    }
}

TEST_F(MenuProviderTest, ChoosingAnItemPostsItsIdForTheSelection) {
    clientOffers(R"([{"id":"lock","text":"Lock","submenu":"More"},
                     {"id":"share","text":"Share","submenu":"More"},
                     {"id":"sync","text":"Sync now","isdefaultaction":true}])");
    GList* items = itemsFor({"/s/a.txt", "sftp://host/remote", "/s/b c.txt"});
    ASSERT_NE(nullptr, items);
    const auto queries = requestsTo("/api/contextMenuItems");
    ASSERT_FALSE(queries.empty());
    const Json::Value query = parse(queries.back().body);
    EXPECT_EQ(parse(R"(["/s/a.txt","/s/b c.txt"])"), query["selection"]);  // local paths only
    EXPECT_EQ(Json::Value("true"), query["selected"]);
    EXPECT_EQ(Json::Value("false"), query["isDragDrop"]);

    std::vector<NautilusMenuItem*> actions;
    collectActions(items, &actions);
    // Menu order: the default first (Sync now), then More with Lock and Share.
    ASSERT_EQ(3u, actions.size());
    const std::pair<size_t, const char*> choices[] = {{2, "share"}, {0, "sync"}, {1, "lock"}};
    for (const auto& [position, id] : choices) {
        nautilus_menu_item_activate(actions[position]);
        const auto posted = requestsTo("/api/contextMenuAction");
        ASSERT_FALSE(posted.empty());
        const Json::Value action = parse(posted.back().body);
        EXPECT_EQ(Json::Value(id), action["id"]) << action.toStyledString();
        EXPECT_EQ(query["selection"], action["selection"]) << action.toStyledString();
    }
    nautilus_menu_item_list_free(items);
}

TEST_F(MenuProviderTest, NoMenuWithoutLocalPathsItemsOrClient) {
    clientOffers(R"([{"text":"a"}])");
    // (The module's event stream may subscribe meanwhile: only menu queries count.)
    const size_t before = requestsTo("/api/contextMenuItems").size();
    EXPECT_EQ(nullptr, itemsFor({}));
    EXPECT_EQ(nullptr, itemsFor({"sftp://host/a", "trash:///b"}));
    EXPECT_EQ(nullptr, itemsFor({"/s/caf\xe9"}));                   // no UTF-8 path left
    EXPECT_EQ(before, requestsTo("/api/contextMenuItems").size());  // no query at all

    clientOffers("[]");
    EXPECT_EQ(nullptr, itemsFor({"/s/a.txt"}));

    peer().stop();
    EXPECT_EQ(nullptr, itemsFor({"/s/a.txt"}));
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Error):setMenuItems() : connect()  failed: "));
    ASSERT_TRUE(peer().start());
}

TEST_F(MenuProviderTest, AnItemOfAReplacedMenuPostsItsOwnIdAndSelection) {
    // The list is rebuilt with other items for another selection while the
    // first menu is still open (a selection change in another window).
    clientOffers(R"([{"id":"lock","text":"Lock"},{"id":"share","text":"Share","submenu":"X"}])");
    GList* old = itemsFor({"/s/a.txt", "/s/b.txt"});
    ASSERT_NE(nullptr, old);
    clientOffers(R"([{"id":"sync","text":"Sync now"}])");
    GList* current = itemsFor({"/s/other.txt"});
    ASSERT_NE(nullptr, current);

    std::vector<NautilusMenuItem*> oldActions;
    std::vector<NautilusMenuItem*> currentActions;
    collectActions(old, &oldActions);
    collectActions(current, &currentActions);
    ASSERT_EQ(2u, oldActions.size());
    ASSERT_EQ(1u, currentActions.size());
    // Both items of the old menu, the second one past the new list's end.
    const std::pair<NautilusMenuItem*, const char*> choices[] = {
        {oldActions[1], R"({"id":"share","selection":["/s/a.txt","/s/b.txt"]})"},
        {oldActions[0], R"({"id":"lock","selection":["/s/a.txt","/s/b.txt"]})"},
        {currentActions[0], R"({"id":"sync","selection":["/s/other.txt"]})"},
    };
    for (const auto& [item, body] : choices) {
        const size_t before = requestsTo("/api/contextMenuAction").size();
        nautilus_menu_item_activate(item);
        const auto posted = requestsTo("/api/contextMenuAction");
        ASSERT_EQ(before + 1, posted.size()) << body;
        EXPECT_EQ(parse(body), parse(posted.back().body));
    }
    EXPECT_EQ(std::string::npos, lktest::logText().find("index out of range"));
    // The old menu goes first; the current menu's choice stays intact.
    nautilus_menu_item_list_free(old);
    nautilus_menu_item_activate(currentActions[0]);
    EXPECT_EQ(parse(R"({"id":"sync","selection":["/s/other.txt"]})"),
              parse(requestsTo("/api/contextMenuAction").back().body));
    nautilus_menu_item_list_free(current);
}

TEST_F(MenuProviderTest, AnItemKeepsItsSelectionForTheLastSixteenQueries) {
    // The file manager never releases the items of a menu, so an item holds
    // its selection only while the menu client keeps it: for the queries of
    // the last kKeptMenuSelections menus.
    clientOffers(R"([{"id":"first","text":"First"}])");
    GList* old = itemsFor({"/s/old.txt"});
    ASSERT_NE(nullptr, old);
    std::vector<NautilusMenuItem*> actions;
    collectActions(old, &actions);
    ASSERT_EQ(1u, actions.size());
    clientOffers(R"([{"id":"later","text":"Later"}])");
    for (int i = 0; i < 15; ++i) nautilus_menu_item_list_free(itemsFor({"/s/new.txt"}));
    nautilus_menu_item_activate(actions[0]);  // its menu is the 16th last
    EXPECT_EQ(parse(R"({"id":"first","selection":["/s/old.txt"]})"),
              parse(requestsTo("/api/contextMenuAction").back().body));

    nautilus_menu_item_list_free(itemsFor({"/s/new.txt"}));
    const size_t before = requestsTo("/api/contextMenuAction").size();
    nautilus_menu_item_activate(actions[0]);  // now the 17th last: nothing sent
    EXPECT_EQ(before, requestsTo("/api/contextMenuAction").size());
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(),
                                  "Error):performMenuItemAction() : the item's menu is older "
                                  "than the last 16; nothing sent.\n"));
    nautilus_menu_item_list_free(old);
}

// A client slower than the ask: the file manager gets no menu at first; when
// the answer comes it is told (items-updated, which makes Nautilus ask again),
// and that ask builds the whole menu from the answer, without another query.
TEST_F(MenuProviderTest, ASlowAnswerIsOfferedWhenItComes) {
    lktest::HeldMenu client(R"([{"id":"sync","text":"Sync now"}])");
    peer().onRequest(client.handler());
    setAskSlice(20);
    unsigned updates = 0;
    const gulong handler = g_signal_connect(
        extension_, "items-updated",
        G_CALLBACK(+[](gpointer, gpointer count) { ++*static_cast<unsigned*>(count); }), &updates);
    const size_t before = requestsTo("/api/contextMenuItems").size();
    EXPECT_EQ(nullptr, itemsFor({"/s/slow.txt"}));
    ASSERT_TRUE(client.waitHeld(1));
    client.release(1);
    EXPECT_TRUE(lktest::waitUntil([&] {
        g_main_context_iteration(nullptr, FALSE);
        return updates > 0;
    }));
    GList* items = itemsFor({"/s/slow.txt"});
    EXPECT_EQ("Larkspire[Sync now]", describe(items));
    EXPECT_EQ(before + 1, requestsTo("/api/contextMenuItems").size());
    nautilus_menu_item_list_free(items);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(1u, updates);
    g_signal_handler_disconnect(extension_, handler);
}

}  // namespace
