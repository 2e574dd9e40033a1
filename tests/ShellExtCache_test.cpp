// The Space table, the overlay cache and the server events, without workers.
// What the tables tell their listener is recorded.
#include "ShellExtCache.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ShownPaths.h"
#include "fake_nautilus.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "recording_listener.h"
#include "test_env.h"

namespace {

// The value is not set back between tests, so each test works with offsets from whatever time it
// finds and never with an absolute one.
std::atomic<time_t> fakeNow{1000000};
time_t fakeClock() {
    return fakeNow.load();
}

// Leaves the parser's success flag unread, so a slip in a test's JSON shows up as a failed
// expectation about the event and not as a parse error. The last argument drops comments from the
// parsed value.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

class CacheTest : public testing::Test {
  protected:
    void SetUp() override {
        ShellExtProvider::reset();
        NativeUtils::setWallClockForTesting(fakeClock);
        lktest::enableLog(2);
        lktest::clearLog();
        cache.setListener(&told);
    }
    void TearDown() override {
        NativeUtils::setWallClockForTesting(nullptr);
        ShellExtProvider::reset();
    }
    // The paths told since the last call, stored or cleared, in order.
    std::vector<std::string> redraws() { return told.takeAll(); }
    void add(unsigned id, std::string root) { ASSERT_TRUE(cache.addSpace(root, id)); }
    void set(std::string path, LKOverlay state) { cache.setOverlay(path, state); }
    bool cached(std::string path) {
        bool found = false;
        cache.getOverlay(path, &found);
        return found;
    }
    void event(const std::string& json) {
        Json::Value payload = parse(json);
        cache.processServerEvent(payload);
    }
    unsigned spaceOf(std::string path) {
        unsigned id = 99;
        cache.getSpace(path, &id);
        return id;
    }

    lktest::RecordingListener told;
    // A new one for each test, since the framework builds the fixture anew. The registry behind
    // isInSpace, the shown paths and the log live outside it, which is why SetUp and TearDown
    // reset shared state separately.
    ShellExtCache cache;
};

// The third argument is the number of leading characters to compare, and 0 asks for equality of
// the whole strings. With 4, "/a/b" and "/a/bc" match because both begin with "/a/b", while a
// string shorter than 4 fails on whichever side it stands. With 0, "same" and "samex" differ
// although one begins the other.
TEST(BinCompare, ComparesPrefixesOrWholeStrings) {
    EXPECT_TRUE(binCompare("/a/b", "/a/bc", 4));
    EXPECT_FALSE(binCompare("/a/b", "/a/c", 4));
    EXPECT_FALSE(binCompare("/a", "/a/b", 4));  // too short
    EXPECT_FALSE(binCompare("/a/b", "/a", 4));
    EXPECT_TRUE(binCompare("same", "same", 0));
    EXPECT_FALSE(binCompare("same", "samex", 0));
    EXPECT_TRUE(binCompare("", "", 0));
}

TEST_F(CacheTest, LowestIdentifierWinsAmongNestedSpaces) {
    const struct {
        unsigned idOfA, idOfAB;
    } layouts[] = {{3, 7}, {7, 3}};
    for (const auto& layout : layouts) {
        ShellExtCache table;
        std::string a = "/a", ab = "/a/b";
        table.addSpace(a, layout.idOfA);
        table.addSpace(ab, layout.idOfAB);
        const unsigned lowest = std::min(layout.idOfA, layout.idOfAB);
        const struct {
            std::string path;
            unsigned id;
            std::string root;
        } cases[] = {
            {"/a/b/x", lowest, lowest == layout.idOfA ? "/a" : "/a/b"},
            {"/a/x", layout.idOfA, "/a"},
            {"/a", layout.idOfA, "/a"},
            {"/a/bc", layout.idOfA, "/a"},
            {"/ab", 0, ""},
            {"/b", 0, ""},
        };
        for (auto c : cases) {
            unsigned id = 99;
            EXPECT_EQ(c.root, table.getSpace(c.path, &id)) << c.path;
            EXPECT_EQ(c.id, id) << c.path;
            EXPECT_EQ(c.id != 0, table.haveSpace(c.path)) << c.path;
        }
    }
}

// The root's text is used as it was given, without tidying a trailing slash. "/t//x" is inside
// "/t/" because a slash follows the root, "/t/x" is not because an x follows it, and "/t" is
// shorter than the root.
TEST_F(CacheTest, ContainmentNeedsASlashOrTheEndAfterTheRoot) {
    add(1, "/a/b");
    add(2, "/t/");
    EXPECT_EQ(1u, spaceOf("/a/b"));
    EXPECT_EQ(1u, spaceOf("/a/b/c"));
    EXPECT_EQ(0u, spaceOf("/a/bc"));
    EXPECT_EQ(2u, spaceOf("/t/"));
    EXPECT_EQ(2u, spaceOf("/t//x"));
    EXPECT_EQ(0u, spaceOf("/t/x"));
    EXPECT_EQ(0u, spaceOf("/t"));
}

// A refused addSpace returns false and leaves both records alone: the table still answers
// "/first", and the registry never hears of "/second". Looking up an unknown identifier gives an
// empty string and clears the flag.
TEST_F(CacheTest, AddSpaceKeepsTheFirstRootOfAnIdentifierAndRegistersIt) {
    add(5, "/first");
    std::string second = "/second";
    EXPECT_FALSE(cache.addSpace(second, 5));
    bool found = false;
    EXPECT_EQ("/first", cache.findSpace(5, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ("", cache.findSpace(6, &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(ShellExtUtils::isInSpace("/first/x"));
    EXPECT_FALSE(ShellExtUtils::isInSpace("/second/x"));
}

// Each case adds Spaces, then takes some out by identifier, and checks which
// Space holds each path in the Space table and whether the registry that the
// emblem provider consults still has it.
TEST_F(CacheTest, SpacesAreKeyedByWhatIdentifiesThem) {
    struct Lookup {
        std::string path;
        bool found;
        unsigned id;
        bool registered;
    };
    const struct {
        const char* name;
        std::vector<std::pair<unsigned, std::string>> spaces;
        std::vector<unsigned> leave;
        std::vector<Lookup> lookups;
    } cases[] = {
        {"one root under two identifiers, the lower one deleted",
         {{3, "/r"}, {5, "/r"}},
         {3},
         {{"/r/f", true, 5, true}, {"/r", true, 5, true}}},
        {"one root under two identifiers, the higher one deleted",
         {{3, "/r"}, {5, "/r"}},
         {5},
         {{"/r/f", true, 3, true}}},
        {"one root under two identifiers, both deleted",
         {{3, "/r"}, {5, "/r"}},
         {5, 3},
         {{"/r/f", false, 0, false}}},
        {"equal last names after a backslash",
         {{1, "/m\\s"}, {2, "/n\\s"}},
         {},
         {{"/m\\s/f", true, 1, true}, {"/n\\s/f", true, 2, true}, {"/o\\s/f", false, 0, false}}},
        {"equal last names, one deleted",
         {{1, "/m\\s"}, {2, "/n\\s"}},
         {1},
         {{"/m\\s/f", false, 0, false}, {"/n\\s/f", true, 2, true}}},
        {"identifier 0 is a Space like any other",
         {{0, "/zero"}},
         {},
         {{"/zero/f", true, 0, true}, {"/zero", true, 0, true}, {"/zerox", false, 0, false}}},
        {"nested Spaces: the lowest identifier wins, not the longest root",
         {{9, "/a/b/c"}, {4, "/a"}, {6, "/a/b"}},
         {},
         {{"/a/b/c/d", true, 4, true}, {"/a/b/x", true, 4, true}, {"/b", false, 0, false}}},
        {"nested Spaces, the outer one deleted",
         {{9, "/a/b/c"}, {4, "/a"}, {6, "/a/b"}},
         {4},
         {{"/a/b/c/d", true, 6, true}, {"/a/x", false, 0, false}, {"/a/b", true, 6, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellExtProvider::reset();
        ShellExtCache table;
        for (auto [id, root] : c.spaces) ASSERT_TRUE(table.addSpace(root, id));
        for (unsigned id : c.leave) table.leaveSpace(id);
        for (const Lookup& l : c.lookups) {
            unsigned id = 99;
            bool found = !l.found;
            table.getSpace(l.path, &id, &found);
            EXPECT_EQ(l.found, found) << l.path;
            EXPECT_EQ(l.id, id) << l.path;
            EXPECT_EQ(l.found, table.haveSpace(l.path)) << l.path;
            EXPECT_EQ(l.registered, ShellExtUtils::isInSpace(l.path.c_str())) << l.path;
        }
        table.setOffline();
        EXPECT_TRUE(lktest::registeredSpaces() == 0);
    }
    redraws();
}

TEST_F(CacheTest, DeletingOneOfTwoIdentifiersOfARootRedrawsItsFilesForAFreshFetch) {
    add(3, "/r");
    add(5, "/r");
    set("/r/f", LK_OVERLAY_GREEN_CHECK);
    // Empties the record first, so that the comparison after the event holds only what the
    // deletion caused.
    redraws();
    event(R"({"event":"SpaceDeleted","spaceId":3})");
    // The state may have been the deleted Space's: it goes, and the redraw
    // makes the file manager ask again, which queues a fetch for Space 5.
    EXPECT_FALSE(cached("/r/f"));
    EXPECT_EQ((std::vector<std::string>{"/r/f"}), redraws());
    EXPECT_TRUE(ShellExtUtils::isInSpace("/r/f"));
    EXPECT_EQ(5u, spaceOf("/r/f"));
    // Space 5 still needs the root, so the registry must not be told to remove it at all; removing
    // and adding it again would leave a moment in which the emblem provider finds no Space for the
    // file.
    EXPECT_EQ(0u, lktest::countOf(lktest::logText(), "removeSpace("));
}

TEST_F(CacheTest, TheCacheDropsTheLeastRecentlyUsedStatesButKeepsShownOnes) {
    // Paths of their own, so that the shown paths they leave behind lie in
    // no Space of the other cases.
    auto path = [](size_t i) { return "/lru/" + std::to_string(i); };
    const size_t limit = ShellExtCache::kOverlayLimit;
    ShownPaths::remember(path(0).c_str());  // shown, and the oldest
    for (size_t i = 0; i < limit; ++i) set(path(i), LK_OVERLAY_GREEN_CHECK);
    EXPECT_EQ(limit, cache.overlayCount());
    EXPECT_TRUE(cached(path(1)));  // a lookup makes it the most recent
    for (size_t i = limit; i < limit + 3; ++i) set(path(i), LK_OVERLAY_LOCKED);
    EXPECT_EQ(limit, cache.overlayCount());
    EXPECT_TRUE(cached(path(0)));   // shown: passed over
    EXPECT_TRUE(cached(path(1)));   // used recently
    EXPECT_FALSE(cached(path(2)));  // the least recently used went
    EXPECT_FALSE(cached(path(3)));
    EXPECT_FALSE(cached(path(4)));
    EXPECT_TRUE(cached(path(5)));
    EXPECT_TRUE(cached(path(limit + 2)));
    // Storing again refreshes an entry, so it outlives the older ones.
    set(path(6), LK_OVERLAY_LOCKED);
    for (size_t i = limit + 3; i < limit + 5; ++i) set(path(i), LK_OVERLAY_LOCKED);
    EXPECT_TRUE(cached(path(6)));
    EXPECT_FALSE(cached(path(7)));
    // A flood of distinct paths never grows the cache past its bound.
    for (size_t i = 0; i < limit; ++i) set("/flood/" + std::to_string(i), LK_OVERLAY_NONE);
    EXPECT_EQ(limit, cache.overlayCount());
    EXPECT_TRUE(cached(path(0)));
    EXPECT_TRUE(told.takeCleared().empty());  // dropped states are not on screen
}

// The flag starts as true so that the miss has to clear it. The count of 0 afterwards shows that
// asking for an unknown path leaves no empty entry behind.
TEST_F(CacheTest, LookupsMissWithoutCreatingAndHitsRefreshTheTime) {
    std::string path = "/a/f";
    bool found = true;
    EXPECT_EQ(LK_OVERLAY_NONE, cache.getOverlay(path, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(0u, cache.overlayCount());

    // The return value tells whether the stored state is different now, and a first store counts
    // as a difference. The event handling relies on the same distinction to avoid needless
    // redraws.
    EXPECT_TRUE(cache.setOverlay(path, LK_OVERLAY_LOCKED));     // new
    EXPECT_FALSE(cache.setOverlay(path, LK_OVERLAY_LOCKED));    // the same again
    EXPECT_TRUE(cache.setOverlay(path, LK_OVERLAY_PUBLISHED));  // changed
    // The last store now lies 100 seconds back, so the entry survives the purge below only if the
    // lookup itself moved its time. The purge limit is exclusive: an entry used at the limit
    // stays.
    fakeNow += 100;
    EXPECT_EQ(LK_OVERLAY_PUBLISHED, cache.getOverlay(path, &found));
    EXPECT_TRUE(found);
    cache.purgeCache(fakeNow.load());  // used exactly now: stays
    EXPECT_TRUE(cached(path));
}

// The tables tell each stored change with its state, in the order of the
// stores, and tell as cleared what they drop and the shown files inside a
// Space that becomes known; a fetched first state without an emblem, a
// stale answer and an unchanged state are not told.
TEST_F(CacheTest, TheTablesTellStoredStatesAndClearedPaths) {
    using Told = std::vector<std::pair<std::string, LKOverlay>>;
    set("/s/a", LK_OVERLAY_LOCKED);
    set("/s/a", LK_OVERLAY_LOCKED);  // unchanged
    set("/s/a", LK_OVERLAY_GREEN_CHECK);
    EXPECT_EQ((Told{{"/s/a", LK_OVERLAY_LOCKED}, {"/s/a", LK_OVERLAY_GREEN_CHECK}}),
              told.takeStored());

    const unsigned long now = cache.offlineCount();
    std::string path = "/s/first-without-emblem";
    EXPECT_TRUE(cache.setOverlayAskedAt(path, LK_OVERLAY_NONE, now));
    path = "/s/first-with-emblem";
    EXPECT_TRUE(cache.setOverlayAskedAt(path, LK_OVERLAY_LOCKED, now));
    path = "/s/a";
    EXPECT_TRUE(cache.setOverlayAskedAt(path, LK_OVERLAY_NONE, now));  // known: told
    EXPECT_FALSE(cache.setOverlayAskedAt(path, LK_OVERLAY_NONE, now));
    path = "/s/stale";
    EXPECT_FALSE(cache.setOverlayAskedAt(path, LK_OVERLAY_LOCKED, now + 1));
    EXPECT_FALSE(cached("/s/stale"));
    EXPECT_EQ((Told{{"/s/first-with-emblem", LK_OVERLAY_LOCKED}, {"/s/a", LK_OVERLAY_NONE}}),
              told.takeStored());

    // Shown before their Space is known: told as cleared when it comes, and
    // again when the Spaces are reported.
    for (const char* shown : {"/t/1", "/elsewhere/2", "/t/sub/3"}) ShownPaths::remember(shown);
    add(9, "/t");
    EXPECT_EQ((std::vector<std::string>{"/t/1", "/t/sub/3"}), told.takeCleared());
    cache.reportSpaces();
    EXPECT_EQ((std::vector<std::string>{"/t/1", "/t/sub/3"}), told.takeCleared());
    EXPECT_TRUE(told.takeStored().empty());
}

// The fetcher stores an answer and learns in the same step whether the path
// had a state before (a first state without emblem is not worth a redraw).
TEST_F(CacheTest, AnAnswerIsStoredOnlyForItsConnectionAndTellsWhetherThePathWasKnown) {
    // The number from offlineCount works as a ticket: the asker reads it when it sends the
    // question and hands it back with the answer. If setOffline has run in between, the numbers
    // differ and the answer is dropped, so a state from a lost connection cannot enter the emptied
    // cache.
    struct Case {
        const char* what;
        LKOverlay before;  // LK_OVERLAY_UNKNOWN: no entry
        bool offlineSinceAsked;
        bool changed;
        bool known;
        LKOverlay after;  // LK_OVERLAY_UNKNOWN: no entry
    };
    const Case cases[] = {
        {"new path", LK_OVERLAY_UNKNOWN, false, true, false, LK_OVERLAY_LOCKED},
        {"known path, changed state", LK_OVERLAY_GREEN_CHECK, false, true, true, LK_OVERLAY_LOCKED},
        {"known path, the same state", LK_OVERLAY_LOCKED, false, false, true, LK_OVERLAY_LOCKED},
        {"new path, stream lost since", LK_OVERLAY_UNKNOWN, true, false, false, LK_OVERLAY_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the cache between cases, which share one path. It also moves the count, so the
        // ticket must be read after it.
        cache.setOffline();
        std::string path = "/a/f";
        if (c.before != LK_OVERLAY_UNKNOWN) set(path, c.before);
        const unsigned long asked = cache.offlineCount();
        if (c.offlineSinceAsked) cache.setOffline();
        // Set to the opposite of the expected value, so that the call has to write it in each
        // case, also when it drops the answer.
        bool known = !c.known;
        EXPECT_EQ(c.changed, cache.setOverlayAskedAt(path, LK_OVERLAY_LOCKED, asked, &known));
        EXPECT_EQ(c.known, known);
        bool found = false;
        const LKOverlay after = cache.getOverlay(path, &found);
        // Folds a miss into LK_OVERLAY_UNKNOWN, the table's mark for no entry, because getOverlay
        // itself reports a miss as LK_OVERLAY_NONE.
        EXPECT_EQ(c.after, found ? after : LK_OVERLAY_UNKNOWN);
    }
}

// The emblem query remembers the shown files that may need a redraw once
// their Space is known (again): the ones without a state, in a Space or not.
// The ones with a state are left to the provider.
TEST_F(CacheTest, TheEmblemQueryRemembersTheShownPathsWithoutAKnownState) {
    add(1, "/s");
    set("/s/known", LK_OVERLAY_LOCKED);
    const struct {
        const char* path;
        LKOverlay state;
        bool known;
    } cases[] = {
        {"/s/known", LK_OVERLAY_LOCKED, true},
        {"/s/unknown", LK_OVERLAY_NONE, false},
        {"/elsewhere/f", LK_OVERLAY_NONE, false},
    };
    for (const auto& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(c.state, cache.getFileOverlay(std::string(c.path), false, &known)) << c.path;
        EXPECT_EQ(c.known, known) << c.path;
    }
    EXPECT_FALSE(ShownPaths::contains("/s/known"));
    EXPECT_TRUE(ShownPaths::contains("/s/unknown"));
    EXPECT_TRUE(ShownPaths::contains("/elsewhere/f"));
}

TEST_F(CacheTest, PurgeDropsOnlyEntriesLastUsedBeforeTheLimit) {
    set("/old", LK_OVERLAY_GREEN_CHECK);
    fakeNow += 1;
    set("/limit", LK_OVERLAY_GREEN_CHECK);
    fakeNow += 1;
    set("/new", LK_OVERLAY_GREEN_CHECK);
    cache.purgeCache(fakeNow.load() - 1);
    EXPECT_FALSE(cached("/old"));
    EXPECT_TRUE(cached("/limit"));
    EXPECT_TRUE(cached("/new"));
    EXPECT_TRUE(told.takeCleared().empty());  // purged states are fetched again, not redrawn

    // The times are kept from the cache's first one: twenty years on (and
    // back to before it) they still order the entries.
    fakeNow += 20L * 365 * 24 * 3600;
    set("/later", LK_OVERLAY_GREEN_CHECK);
    cache.purgeCache(fakeNow.load());
    EXPECT_FALSE(cached("/new"));
    EXPECT_TRUE(cached("/later"));
    fakeNow -= 40L * 365 * 24 * 3600;
    set("/earlier", LK_OVERLAY_GREEN_CHECK);
    fakeNow += 40L * 365 * 24 * 3600;
    cache.purgeCache(fakeNow.load() - 1);
    EXPECT_FALSE(cached("/earlier"));
    EXPECT_TRUE(cached("/later"));  // used by cached() just now
}

// The states are matched by the beginning of their text, which is wider than the Space itself:
// "/a/bc" is not inside "/a/b" but starts with it and is dropped too. Of six entries four go, and
// "/a/a" and "/z/k" remain.
TEST_F(CacheTest, LeaveSpaceDropsEveryStateUnderTheRootTextAndRedrawsThemAfterwards) {
    add(1, "/a/b");
    add(2, "/z");
    for (const char* path : {"/a/b", "/a/b/x", "/a/bc", "/a/bc/y", "/a/a", "/z/k"}) {
        set(path, LK_OVERLAY_GREEN_CHECK);
    }
    redraws();
    cache.leaveSpace(1);
    EXPECT_FALSE(ShellExtUtils::isInSpace("/a/b/x"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/z/k"));
    EXPECT_EQ(0u, spaceOf("/a/b/x"));
    EXPECT_TRUE(cached("/a/a"));
    EXPECT_TRUE(cached("/z/k"));
    EXPECT_EQ(2u, cache.overlayCount());
    // The reverse of the paths' byte order, in which a slash sorts before a letter: "/a/b",
    // "/a/b/x", "/a/bc", "/a/bc/y".
    EXPECT_EQ((std::vector<std::string>{"/a/bc/y", "/a/bc", "/a/b/x", "/a/b"}), redraws());

    cache.leaveSpace(42);  // unknown: nothing happens
    EXPECT_EQ(2u, cache.overlayCount());
    EXPECT_TRUE(redraws().empty());
}

TEST_F(CacheTest, ResetSpaceBasePathMovesRootsUnderTheOldBase) {
    add(1, "/m/s");
    add(2, "/ms");
    add(3, "/m");
    add(4, "/other/m/s");
    // The slash at the end of the old base does not matter: "/m" itself becomes "/v" and "/m/s"
    // becomes "/v/s". "/ms" merely shares the letters and "/other/m/s" has the base in the middle,
    // so both stay.
    cache.resetSpaceBasePath("/m/", "/v");
    bool found = false;
    EXPECT_EQ("/v/s", cache.findSpace(1, &found));
    EXPECT_EQ("/ms", cache.findSpace(2, &found));
    EXPECT_EQ("/v", cache.findSpace(3, &found));
    EXPECT_EQ("/other/m/s", cache.findSpace(4, &found));
    // Every root begins with an empty text, so without a special case this call would move all of
    // them.
    cache.resetSpaceBasePath("", "/w");  // an empty old base moves nothing
    EXPECT_EQ("/v/s", cache.findSpace(1, &found));
    // The registry is not told about moved roots.
    EXPECT_TRUE(ShellExtUtils::isInSpace("/m/s/f"));
}

TEST_F(CacheTest, SetOfflineForgetsEverythingAndRedrawsEveryCachedPath) {
    add(1, "/a");
    add(2, "/b");
    set("/a/1", LK_OVERLAY_LOCKED);
    set("/b/2", LK_OVERLAY_LOCKED);
    set("/outside", LK_OVERLAY_LOCKED);
    redraws();
    // Cleared first, so that the expectation below shows setOffline raising the flag and not its
    // earlier value.
    cache.offline = false;
    cache.setOffline();
    EXPECT_TRUE(cache.offline.load());
    EXPECT_EQ(0u, cache.overlayCount());
    EXPECT_EQ(0u, spaceOf("/a/1"));
    EXPECT_TRUE(lktest::registeredSpaces() == 0);
    // The path outside every Space is included, because the whole cache is dropped and not just
    // what lies under the known roots. Here the paths come in ascending order, unlike after
    // leaveSpace.
    EXPECT_EQ((std::vector<std::string>{"/a/1", "/b/2", "/outside"}), redraws());
    const std::string log = lktest::logText();
    // Compares positions in the log: the root of Space 2 has to be taken out before that of Space
    // 1.
    EXPECT_LT(log.find("removeSpace(\"/b\")"), log.find("removeSpace(\"/a\")"));  // descending ids
}

TEST_F(CacheTest, ReportSpacesRegistersEveryRootAgain) {
    add(1, "/a");
    add(2, "/b");
    ShellExtProvider::reset();
    cache.reportSpaces();
    EXPECT_TRUE(ShellExtUtils::isInSpace("/a/x"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/b/x"));
}

// -- server events ----------------------------------------------------------

TEST_F(CacheTest, OverlayUpdateStoresAnyPathAndRedrawsOnlyOnChange) {
    // No Space was added, yet the state is stored. Only getFileOverlay looks at the Spaces first,
    // which is why it still answers none further down.
    event(R"({"event":"OverlayUpdate","path":"/nowhere/f","overlay":6})");
    EXPECT_TRUE(cached("/nowhere/f"));
    EXPECT_EQ((std::vector<std::string>{"/nowhere/f"}), redraws());
    event(R"({"event":"OverlayUpdate","path":"/nowhere/f","overlay":6})");
    EXPECT_TRUE(redraws().empty());
    // Outside every Space the query still answers none.
    EXPECT_EQ(LK_OVERLAY_NONE, cache.getFileOverlay("/nowhere/f"));
    EXPECT_NE(
        std::string::npos,
        lktest::logText().find("Debug):processServerEvent: /nowhere/f,  LK_OVERLAY_LOCKED\n"));
}

// A number without a name is stored as it came and only the log calls it unknown. A missing
// overlay becomes LK_OVERLAY_NONE and a missing path the empty string, which is then an ordinary
// key. Members of a wrong type are treated differently: they make the event malformed.
TEST_F(CacheTest, OverlayUpdateKeepsValuesWithoutANameAndDefaultsMissingMembers) {
    event(R"({"event":"OverlayUpdate","path":"/x/four","overlay":4})");
    event(R"({"event":"OverlayUpdate","path":"/x/twelve","overlay":12})");
    event(R"({"event":"OverlayUpdate","path":"/x/none"})");
    event(R"({"event":"OverlayUpdate","overlay":2})");
    bool found = false;
    std::string four = "/x/four", twelve = "/x/twelve", none = "/x/none", empty;
    EXPECT_EQ(4, cache.getOverlay(four, &found));
    EXPECT_EQ(12, cache.getOverlay(twelve, &found));
    EXPECT_EQ(LK_OVERLAY_NONE, cache.getOverlay(none, &found));
    // Needed because a miss would also have returned LK_OVERLAY_NONE.
    EXPECT_TRUE(found);
    EXPECT_EQ(LK_OVERLAY_GREEN_CHECK, cache.getOverlay(empty, &found));
    const std::string log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("processServerEvent: /x/four,  unknown\n"));
    EXPECT_NE(std::string::npos, log.find("processServerEvent: /x/twelve,  unknown\n"));
}

TEST_F(CacheTest, SpaceEventsAddDeleteAndRename) {
    // A directory that really exists, so that the two additions below differ in their log lines.
    // Existence affects only the log; both Spaces are added.
    lktest::TempDir disk;
    const std::string root = disk.path();
    // The JSON is put together from two raw strings: the first ends just after the quote that
    // opens the path, and the second begins with the one that closes it.
    event(R"({"event":"SpaceAdded","spaceId":4,"path":")" + root + R"("})");
    event(R"({"event":"SpaceAdded","spaceId":5,"path":"/not/on/disk"})");
    EXPECT_EQ(4u, spaceOf(root + "/f"));
    EXPECT_EQ(5u, spaceOf("/not/on/disk/f"));
    std::string log = lktest::logText();
    EXPECT_NE(std::string::npos,
              log.find("ServerEvent SpaceAdded :: space_id: 4 path: " + root + " \n"));
    EXPECT_NE(std::string::npos, log.find("ServerEvent SpaceAdded :: space_id: 5 path: "
                                          "/not/on/disk (Not in file system)\n"));

    // The same identifier again: the first root stays.
    event(R"({"event":"SpaceAdded","spaceId":5,"path":"/elsewhere"})");
    EXPECT_EQ(5u, spaceOf("/not/on/disk/f"));
    EXPECT_EQ(0u, spaceOf("/elsewhere/f"));

    // A rename drops and redraws the old root's states and registers the new.
    set("/not/on/disk/f", LK_OVERLAY_LOCKED);
    redraws();
    // The old root has to be left before the new one is added, since addSpace refuses an
    // identifier that it already has.
    event(R"({"event":"SpaceRenamed","spaceId":5,"path":"/renamed"})");
    EXPECT_EQ(5u, spaceOf("/renamed/f"));
    EXPECT_EQ(0u, spaceOf("/not/on/disk/f"));
    EXPECT_FALSE(cached("/not/on/disk/f"));
    EXPECT_EQ((std::vector<std::string>{"/not/on/disk/f"}), redraws());
    EXPECT_FALSE(ShellExtUtils::isInSpace("/not/on/disk/f"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/renamed/f"));

    // A rename of an unknown identifier adds it.
    event(R"({"event":"SpaceRenamed","spaceId":9,"path":"/nine"})");
    EXPECT_EQ(9u, spaceOf("/nine/f"));

    // Deleting the unknown Space 77 is logged in the same way as the real deletion and has no
    // other effect.
    event(R"({"event":"SpaceDeleted","spaceId":4})");
    event(R"({"event":"SpaceDeleted","spaceId":77})");
    EXPECT_EQ(0u, spaceOf(root + "/f"));
    log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("ServerEvent SpaceDeleted :: space_id: 4\n"));
    EXPECT_NE(std::string::npos, log.find("ServerEvent SpaceDeleted :: space_id: 77\n"));
}

// The form depends on whether a spaceId is present, and the texts differ in the space before the
// colon. SpaceAdded without an identifier counts as unknown, and names are matched with their
// case, so "overlayupdate" is unknown too.
TEST_F(CacheTest, UnknownEventsAreLoggedInTheirTwoForms) {
    event(R"({"event":"SpaceAdded","path":"/no/id"})");
    event(R"({"event":"overlayupdate","path":"/p","overlay":2})");
    event(R"({"event":"SpaceMoved","spaceId":3})");
    // The largest identifier that is accepted, 2^32 - 1. The log prints it as a signed 32-bit
    // number, hence the -1 expected below.
    event(R"({"event":"Whatever","spaceId":4294967295})");
    EXPECT_EQ(0u, spaceOf("/no/id/f"));
    EXPECT_EQ(0u, cache.overlayCount());
    const std::string log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("Error):Unknown server event : 'SpaceAdded'\n"));
    EXPECT_NE(std::string::npos, log.find("Error):Unknown server event : 'overlayupdate'\n"));
    EXPECT_NE(std::string::npos,
              log.find("Error):Unknown server event: 'SpaceMoved', spaceId: '3'\n"));
    EXPECT_NE(std::string::npos,
              log.find("Error):Unknown server event: 'Whatever', spaceId: '-1'\n"));
}

// The Space's root is the same after both events: a mount notice does not move any root by itself.
TEST_F(CacheTest, FileSystemEventsOnlyLog) {
    add(1, "/m/s");
    event(R"({"event":"VirtualFileSystemMounted","mountPath":"/v"})");
    event(R"({"event":"VirtualFileSystemUnmounted","mountPath":"/v"})");
    bool found = false;
    EXPECT_EQ("/m/s", cache.findSpace(1, &found));
    const std::string log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("VirtualFileSystemMounted: mountPath = /v\n"));
    EXPECT_NE(std::string::npos, log.find("VirtualFileSystemUnmounted: mountPath = /v\n"));
}

TEST_F(CacheTest, MalformedPayloadsApplyNothingAndDoNotThrow) {
    // The groups are: a root that is no object, a missing or non-text event name, overlay values
    // of a wrong type or range, paths that are no text, the same for spaceId, and mount paths.
    // 4294967296 is the first number too large for 32 bits, and a spaceId of null is malformed
    // where an absent one would make the event unknown.
    const char* payloads[] = {
        R"([1,2])",
        R"("text")",
        R"(null)",
        R"({"path":"/p","overlay":2})",
        R"({"event":7,"path":"/p"})",
        R"({"event":["OverlayUpdate"]})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":-1})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":"2"})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":2.5})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":4294967296})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":true})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":[2]})",
        R"({"event":"OverlayUpdate","path":"/p","overlay":{"v":2}})",
        R"({"event":"OverlayUpdate","path":["/p"],"overlay":2})",
        R"({"event":"OverlayUpdate","path":{"p":1},"overlay":2})",
        R"({"event":"SpaceAdded","spaceId":-3,"path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":"3","path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":[3],"path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":{"id":3},"path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":4294967296,"path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":null,"path":"/s"})",
        R"({"event":"SpaceAdded","spaceId":3,"path":["/s"]})",
        R"({"event":"SpaceRenamed","spaceId":3,"path":{"p":"/s"}})",
        R"({"event":"VirtualFileSystemMounted","mountPath":["/v"]})",
        R"({"event":"VirtualFileSystemUnmounted","mountPath":{"m":1}})",
    };
    for (const char* text : payloads) {
        EXPECT_NO_THROW(event(text)) << text;
    }
    // A payload with one bad member must not be applied in part, so neither a state, a Space, a
    // registration nor a redraw may be left.
    EXPECT_EQ(0u, cache.overlayCount());
    EXPECT_EQ(0u, spaceOf("/s/f"));
    EXPECT_TRUE(lktest::registeredSpaces() == 0);
    EXPECT_TRUE(redraws().empty());
    const std::string log = lktest::logText();
    // The total matches one log line for each payload, and taking the size of the array keeps this
    // right when payloads are added.
    EXPECT_EQ(std::size(payloads), lktest::countOf(log, "Error):Malformed server event (")) << log;
    // Handling goes on with the next event.
    event(R"({"event":"OverlayUpdate","path":"/p","overlay":2})");
    EXPECT_TRUE(cached("/p"));
}

}  // namespace
