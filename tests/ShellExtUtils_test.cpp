/*
 * Checks the ShellExtUtils helpers with GoogleTest, mostly through tables of inputs with their
 * expected results. The containers are run beside a plain standard-library model, fed the same
 * seeded pseudo-random operations and compared as they go, so a failing run repeats exactly. The
 * path types build on one another: a path is split into folder and name, a folder table shared by
 * the records holds the folder texts by count, and comparison and composing need that same table.
 * The registry tests work on state shared by the whole process and so use a fixture that resets
 * it, while the others build their own objects.
 */
#include "ShellExtUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module_state.h"

namespace {

// The Space registry is reached through free functions and outlives a single test, so it is reset
// on both sides: before, so that nothing left by another test counts, and after, so that nothing
// leaks into the next one.
class RegistryTest : public testing::Test {
  protected:
    void SetUp() override { lktest::resetSharedState(); }
    void TearDown() override { lktest::resetSharedState(); }
};

// The table holds plain integers and casts them, so that values without a name can be passed too.
// Note the gap at 4, which yields "unknown", whereas 10 is a named state of its own and yields
// "LK_OVERLAY_UNKNOWN".
TEST(OverlayToString, NamesEveryStateAndCallsTheRestUnknown) {
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {0, "LK_OVERLAY_NONE"},
        {1, "LK_OVERLAY_UNSYNCED"},
        {2, "LK_OVERLAY_GREEN_CHECK"},
        {3, "LK_OVERLAY_WARNNING"},
        {4, "unknown"},
        {5, "LK_OVERLAY_PUBLISHED"},
        {6, "LK_OVERLAY_LOCKED"},
        {7, "LK_OVERLAY_GREY_CHECK"},
        {8, "LK_OVERLAY_DOWNLOAD"},
        {9, "LK_OVERLAY_READCONF"},
        {10, "LK_OVERLAY_UNKNOWN"},
        {11, "LK_MAX_OVERLAY"},
        {12, "unknown"},
        {1000, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, ShellExtUtils::overlayToString(static_cast<LKOverlay>(c.value)))
            << c.value;
    }
}

// Slashes stay as they are, so a whole path can be encoded in one call. Other bytes become a
// percent sign and two uppercase hex digits, one byte at a time: the two UTF-8 bytes C3 A9 give
// "%C3%A9". Bytes above 7F must be treated as unsigned, so FF gives "%FF".
TEST(SetUrlEncodedPath, EncodesEveryByteOutsideTheUnreservedSet) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"/Docs/Reports", "/Docs/Reports"},
        {"/My Docs/a.txt", "/My%20Docs/a.txt"},
        {"a&b=c%d", "a%26b%3Dc%25d"},
        {"/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
        {"!'()*-._~", "!'()*-._~"},
        {"\"#$+,:;<>?@[\\]^`{|}", "%22%23%24%2B%2C%3A%3B%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {"\x01\x1F\x7F\xFF", "%01%1F%7F%FF"},
        {"\n", "%0A"},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty string shows that the result replaces the old content instead
        // of being appended; the empty input must therefore leave an empty string.
        std::string out = "stale";
        ShellExtUtils::setUrlEncodedPath(c.in.c_str(), &out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

// Only the backslash separates here, so a path with forward slashes alone counts as one name and
// comes back whole from both functions. A trailing backslash means an empty last name, and removal
// keeps the backslash itself: "x\y\z" becomes "x\y\".
TEST(PathNames, SplitAtTheLastBackslash) {
    const struct {
        std::string path, last, removed;
    } cases[] = {
        {"/home/u/Spaces/A", "/home/u/Spaces/A", "/home/u/Spaces/A"},
        {"a\\b", "b", "a\\"},
        {"x\\y\\z", "z", "x\\y\\"},
        {"ends\\", "", "ends\\"},
        {"\\first", "first", "\\"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.last, ShellExtUtils::lastNameOfPath(c.path.c_str())) << c.path;
        // The removal works in place on a writable buffer, hence the copy. It is read back through
        // c_str() because the std::string keeps its old length when the text inside is cut short
        // by a terminator.
        std::string buffer = c.path;
        ShellExtUtils::removeLastNameOfPath(buffer.data());
        EXPECT_EQ(c.removed, std::string(buffer.c_str())) << c.path;
    }
}

// The index against a model, with hashes chosen to collide: few distinct
// values, some at the top of the range, so that probe runs are long, wrap
// around the end of the table and are cut by erasures in their middle.
TEST(PathIndex, AgreesWithAModelThroughCollidingInsertsAndErasures) {
    const struct {
        const char* name;
        // A plain function pointer is enough because none of the hash lambdas captures anything.
        uint32_t (*hash)(unsigned key);
    } cases[] = {
        {"real hashes",
         [](unsigned key) { return ShellExtUtils::PathIndex::hashOf(std::to_string(key)); }},
        {"five values", [](unsigned key) { return key % 5 * 1000u; }},
        {"top of the range", [](unsigned key) { return UINT32_MAX - key % 3; }},
        {"one value", [](unsigned) { return 7u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellExtUtils::PathIndex index;
        // The model maps a key to the slot it was stored under. Slots are never reused: a key
        // inserted again gets a new number, so an entry surviving from an earlier insertion would
        // show up as a wrong slot.
        std::map<unsigned, uint32_t> model;  // key -> slot
        std::vector<unsigned> keyOfSlot;
        std::mt19937 random(42);
        // Equal hashes do not mean equal keys, so the lookup takes a callback that decides whether
        // a candidate slot really holds the key. With "one value" this callback alone tells the
        // keys apart.
        auto find = [&](unsigned key) {
            return index.find(c.hash(key), [&](uint32_t slot) { return keyOfSlot[slot] == key; });
        };
        // Insert and erase are given this callback to get the hash of a slot already stored. It
        // reads keyOfSlot, so a key has to be pushed there before its slot is inserted.
        auto hashOfSlot = [&](uint32_t slot) { return c.hash(keyOfSlot[slot]); };
        for (int step = 0; step < 4000; ++step) {
            // Drawing from 300 keys over 4000 steps makes keys return often. An absent key is
            // inserted, a present one is erased about two times in three and otherwise left alone,
            // so the table keeps both growing and shrinking.
            const unsigned key = random() % 300;
            auto it = model.find(key);
            if (it == model.end()) {
                const uint32_t slot = static_cast<uint32_t>(keyOfSlot.size());
                keyOfSlot.push_back(key);
                index.insert(c.hash(key), slot, hashOfSlot);
                model.emplace(key, slot);
            } else if (random() % 3 != 0) {
                index.erase(c.hash(key), it->second, hashOfSlot);
                model.erase(it);
            }
            // A full comparison looks up all 300 keys, absent ones included, so it runs only every
            // 97th step and then on each of the last 99, from 3901 to 3999.
            if (step % 97 == 0 || step > 3900) {
                ASSERT_EQ(model.size(), index.size());
                for (unsigned k = 0; k < 300; ++k) {
                    auto m = model.find(k);
                    ASSERT_EQ(m == model.end() ? ShellExtUtils::PathIndex::kNone : m->second,
                              find(k))
                        << "key " << k << " at step " << step;
                }
            }
        }
        // Key 1000 lies outside the drawn range, and slot 12345 is beyond the 4000 that can be
        // handed out. Under "one value" its hash is 7 like that of every stored key, so erase must
        // match the slot number and not just the hash.
        index.erase(c.hash(1000), 12345, hashOfSlot);  // absent: nothing changes
        EXPECT_EQ(model.size(), index.size());
        index.clear();
        EXPECT_EQ(0u, index.size());
        // This key was still stored just before the clear, so finding kNone shows that the entries
        // are gone and not merely the count.
        EXPECT_EQ(ShellExtUtils::PathIndex::kNone, find(model.begin()->first));
    }
}

// The lock of the tables that the main thread shares with the workers: it
// excludes (no increment lost across threads) and try_lock fails while
// another thread holds it.
TEST(AdaptiveMutex, ExcludesAndTryLockFailsWhileHeld) {
    ShellExtUtils::AdaptiveMutex lock;
    // Deliberately not atomic: the lock is all that protects it. Two threads inside at once could
    // both read the same value and lose an increment, leaving the total under 4 * 20000 = 80000.
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                std::lock_guard<ShellExtUtils::AdaptiveMutex> guard(lock);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(static_cast<long>(kThreads) * kIncrements, counter);

    std::lock_guard<ShellExtUtils::AdaptiveMutex> held(lock);
    // Starts as true so that the false expected below can only come from try_lock. The attempt is
    // made on a second thread, and the join makes its write visible before the check.
    bool took = true;
    std::thread([&] { took = lock.try_lock(); }).join();
    EXPECT_FALSE(took);
}

TEST(PathText, HoldsItsTextAndMovesIt) {
    ShellExtUtils::PathText text;
    EXPECT_EQ("", text.view());
    EXPECT_STREQ("", text.c_str());
    text.assign("/home/a/long/path/name");
    EXPECT_EQ("/home/a/long/path/name", text.view());
    // Kept to compare addresses, not text: a shorter text must land in the block already owned, so
    // the pointer stays the same.
    const char* block = text.c_str();
    text.assign("/home/b");  // fits: the block is reused
    EXPECT_EQ(block, text.c_str());
    EXPECT_STREQ("/home/b", text.c_str());
    // The length 4 counts '/', 'x', the zero byte and 'y'. Measured as a C string the text would
    // end after "/x", so the length has to be kept apart from the terminator, also through the
    // moves below.
    text.assign(std::string_view("/x\0y", 4));  // a view, not a C string
    EXPECT_EQ(std::string_view("/x\0y", 4), text.view());

    ShellExtUtils::PathText moved(std::move(text));
    EXPECT_EQ(std::string_view("/x\0y", 4), moved.view());
    EXPECT_EQ("", text.view());  // NOLINT(bugprone-use-after-move): emptied on purpose
    // An emptied object must remain usable as the target of a later assignment.
    text = std::move(moved);
    EXPECT_EQ(std::string_view("/x\0y", 4), text.view());
    text.reset();
    EXPECT_EQ("", text.view());
}

// Names up to NameText::kInline bytes stay in place, longer ones in a block;
// both keep any byte and survive moves and reassignment across the edge.
TEST(NameText, HoldsNamesInPlaceAndOnTheHeap) {
    // The two lengths on either side of the limit, kInline and kInline + 1, are where an
    // off-by-one in choosing the storage would show.
    const std::string atEdge(ShellExtUtils::NameText::kInline, 'e');
    const std::string pastEdge(ShellExtUtils::NameText::kInline + 1, 'p');
    const std::string_view cases[] = {
        "",     "a",      std::string_view("x\0y", 3),
        atEdge, pastEdge, "a-much-longer-file-name-of-forty-bytes.txt"};
    static_assert(sizeof(ShellExtUtils::NameText) == 16, "16 bytes in a record");
    for (std::string_view first : cases) {
        // Pairing the texts with one another, 6 by 6, covers the four changes of storage: in place
        // to in place, in place to block, block to in place and block to block.
        for (std::string_view second : cases) {
            SCOPED_TRACE(std::string(first) + " then " + std::string(second));
            ShellExtUtils::NameText name;
            EXPECT_EQ("", name.view());
            name.assign(first);
            EXPECT_EQ(first, name.view());
            ShellExtUtils::NameText moved(std::move(name));
            EXPECT_EQ(first, moved.view());
            EXPECT_EQ("", name.view());  // NOLINT(bugprone-use-after-move): emptied on purpose
            moved.assign(second);
            EXPECT_EQ(second, moved.view());
            // The object moved from above is filled again, so the move assignment below has a real
            // source and a target that still holds the second text.
            name.assign(first);
            moved = std::move(name);  // frees what `moved` held (LSan sees a leak otherwise)
            EXPECT_EQ(first, moved.view());
            moved.reset();
            EXPECT_EQ("", moved.view());
        }
    }
}

// The folder part keeps its slash, so folder and name put together give the path back without
// adding anything. A path without a slash has an empty folder, and one ending in a slash has an
// empty name.
TEST(SplitPath, SplitsAfterTheLastSlashAndComposesTheWholePath) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/tmp/Space/file-00042.txt", "/tmp/Space/", "file-00042.txt"},
        {"/file", "/", "file"},
        {"/tmp/Space/", "/tmp/Space/", ""},
        {"relative", "", "relative"},
        {"", "", ""},
        {"/a\\b/c\\d", "/a\\b/", "c\\d"},  // a backslash is an ordinary byte here
    };
    ShellExtUtils::FolderTable folders;
    std::vector<ShellExtUtils::SplitPath> records(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        const auto [folder, name] = ShellExtUtils::splitPath(cases[i].path);
        EXPECT_EQ(cases[i].folder, folder);
        EXPECT_EQ(cases[i].name, name);
        ShellExtUtils::assignPath(folders, &records[i], cases[i].path);
        EXPECT_TRUE(ShellExtUtils::samePath(folders, records[i], cases[i].path));
        // One more byte at the end changes only the name, so a comparison that looked at the
        // folder alone or stopped at the end of the stored name would wrongly report a match.
        EXPECT_FALSE(
            ShellExtUtils::samePath(folders, records[i], std::string(cases[i].path) + "x"));
        std::string composed = "left over";
        ShellExtUtils::composePath(folders, records[i], &composed);
        EXPECT_EQ(cases[i].path, composed);
    }
    // "/tmp/Space/" twice, "/" and "" once each, "/a\b/" once.
    EXPECT_EQ(4u, folders.size());
    // The table counts holders, so each record is released once, including those with an empty
    // folder, before the size can return to 0.
    for (auto& record : records) ShellExtUtils::releasePath(folders, &record);
    EXPECT_EQ(0u, folders.size());
}

// A folder's text is kept once, counted per path, and goes with its last path;
// a record moved to another path gives up its old folder.
TEST(FolderTable, KeepsEachFolderOnceUntilItsLastPathGoes) {
    ShellExtUtils::FolderTable folders;
    ShellExtUtils::SplitPath a, b, c;
    ShellExtUtils::assignPath(folders, &a, "/tmp/one/a");
    ShellExtUtils::assignPath(folders, &b, "/tmp/one/b");
    ShellExtUtils::assignPath(folders, &c, "/tmp/two/c");
    // Records refer to a folder by a number from the table. As each text is kept once, equal
    // numbers mean equal folders and no text has to be compared.
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_NE(a.folder, c.folder);
    EXPECT_EQ(2u, folders.size());
    ShellExtUtils::assignPath(folders, &a, "/tmp/one/a2");  // same folder, new name
    EXPECT_EQ(b.folder, a.folder);
    EXPECT_EQ(2u, folders.size());
    ShellExtUtils::releasePath(folders, &b);
    EXPECT_EQ(2u, folders.size());  // a still holds /tmp/one/
    // With b released, a is the last holder of /tmp/one/. Assigning it elsewhere must both drop
    // that count to zero and add a holder to /tmp/two/, which leaves one folder.
    ShellExtUtils::assignPath(folders, &a, "/tmp/two/a");
    EXPECT_EQ(c.folder, a.folder);
    EXPECT_EQ(1u, folders.size());  // /tmp/one/ went with its last path
    EXPECT_EQ("/tmp/two/", folders.text(a.folder));
    // A released record can be assigned again. If the new folder takes over a freed number,
    // looking it up must give the new text, and the number held by c must still lead to its own.
    ShellExtUtils::assignPath(folders, &b, "/tmp/three/b");  // may take the freed number
    EXPECT_EQ("/tmp/three/", folders.text(b.folder));
    EXPECT_EQ("/tmp/two/", folders.text(c.folder));
    for (auto* record : {&a, &b, &c}) ShellExtUtils::releasePath(folders, record);
    EXPECT_EQ(0u, folders.size());
}

// The order of split paths is that of their whole texts, also where a
// folder's text and another path's folder and name part at different places.
TEST(SplitPath, ComparesAsTheWholeTexts) {
    const std::vector<std::string> paths = {
        "/a/b-c",  "/a/b/x",    "/a/b",    "/a/b/",   "/a/",    "/a",    "a",
        "",        "/a/b/x/y",  "/a/bc",   "/a/b.x",  "/a/b0",  "/ab/c", "/a/\xff",
        "/a/\x01", "/a/b/\xff", "/a/b/xa", "/a/b/x/", "/a/b//", "/a//b", "relative/x",
    };
    ShellExtUtils::FolderTable folders;
    std::vector<ShellExtUtils::SplitPath> records(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        ShellExtUtils::assignPath(folders, &records[i], paths[i]);
    // Both comparisons promise only a negative, zero or positive result, so the values are reduced
    // to -1, 0 or 1 before they are compared.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (size_t i = 0; i < paths.size(); ++i) {
        // Runs over ordered pairs, 21 by 21, so each path also meets itself, where the result must
        // be 0, and each pair is seen from both sides.
        for (size_t j = 0; j < paths.size(); ++j) {
            EXPECT_EQ(sign(paths[i].compare(paths[j])),
                      sign(ShellExtUtils::comparePaths(folders, records[i], records[j])))
                << paths[i] << " against " << paths[j];
        }
    }
    for (auto& record : records) ShellExtUtils::releasePath(folders, &record);
}

// The set against std::set: same members, same order out, duplicates refused,
// over several folders, with takes between the inserts, and through draining
// and refilling (which gives the storage back and starts again). Twice: in
// the whole texts' byte order, and folder by folder in an order of names
// (here the names' falling byte order).
TEST(OrderedPathSet, HandsOutPathsInTheOrderOfAStdSet) {
    using Less = std::function<bool(const std::string&, const std::string&)>;
    // An order that differs from the default makes it visible whether the set really uses the
    // function it was given. It is strict, as ordered containers require: equal names give false
    // both ways.
    const ShellExtUtils::NameOrder falling = [](std::string_view a, std::string_view b) {
        return b < a;
    };
    const struct {
        const char* name;
        ShellExtUtils::NameOrder nameOrder;
        Less less;
    } cases[] = {
        {"byte order", nullptr, std::less<std::string>()},
        {"folders, then names falling", falling,
         [](const std::string& a, const std::string& b) {
             // Folders rise while names inside one folder fall. So "/tmp/b" comes before "/tmp/a",
             // and both come before "/tmp/lk/Space/a", whose folder is greater than "/tmp/".
             const auto [folderA, nameA] = ShellExtUtils::splitPath(a);
             const auto [folderB, nameB] = ShellExtUtils::splitPath(b);
             if (folderA != folderB) return folderA < folderB;
             return nameB < nameA;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        // Some folders are prefixes of others, and "Space/" and "Space-2/" part at '/' against
        // '-', which is where byte order and folder order are easily confused. The empty folder
        // stands for bare names.
        const char* const folders[] = {"/tmp/lk/Space/", "/tmp/lk/Space/sub/", "/tmp/lk/Space-2/",
                                       "/tmp/", ""};
        auto randomPath = [&] {
            std::string name = "file-" + std::to_string(random() % 3000);
            if (random() % 7 == 0) name += "-with-a-name-longer-than-fits-in-place";
            return folders[random() % std::size(folders)] + name;
        };
        ShellExtUtils::OrderedPathSet set(c.nameOrder);
        std::set<std::string, Less> model(c.less);
        // The same set is used for all three rounds, so the second and third fill one that has
        // been drained before.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            for (int i = 0; i < 4000; ++i) {
                const std::string path = randomPath();
                // The second member of the model's result is true only for a new element, so this
                // checks the return value for duplicates as well as for new paths.
                EXPECT_EQ(model.insert(path).second, set.insert(path)) << path;
                // After a first fill, take some out between inserts, as a
                // slice does during a hold.
                if (i >= 2500 && i % 10 == 0) {
                    // Inserts go on after these takes, so a later path may sort before ones
                    // already handed out, and a path that was taken may be inserted again as new.
                    // The set must always give the smallest of what it holds now.
                    std::string first;
                    ASSERT_TRUE(set.takeFirst(&first));
                    EXPECT_EQ(*model.begin(), first);
                    model.erase(model.begin());
                }
            }
            ASSERT_EQ(model.size(), set.size());
            for (int i = 0; i < 200; ++i) {
                // Drawn from the same generator, these are a mix of members and absent paths, so
                // both answers of contains are checked.
                const std::string path = randomPath();
                EXPECT_EQ(model.count(path) != 0, set.contains(path)) << path;
            }
            std::string first;
            while (!model.empty()) {
                ASSERT_TRUE(set.takeFirst(&first));
                ASSERT_EQ(*model.begin(), first);
                model.erase(model.begin());
                EXPECT_FALSE(set.contains(first));
            }
            EXPECT_TRUE(set.empty());
            // On an empty set takeFirst reports false and must not touch the output string.
            first = "untouched";
            EXPECT_FALSE(set.takeFirst(&first));
            EXPECT_EQ("untouched", first);
        }
        set.insert("/tmp/x");
        set.clear();
        EXPECT_TRUE(set.empty());
        EXPECT_FALSE(set.contains("/tmp/x"));
    }
}

// A root already ending in a backslash gets no second one, and an empty root becomes a lone
// backslash. That keeps it distinct from an unknown name, for which the lookup gives an empty
// string and not a null pointer.
TEST_F(RegistryTest, StoresRootsWithOneTrailingBackslash) {
    ShellExtUtils::addSpace("A", "/s/A");
    ShellExtUtils::addSpace("B", "/s/B\\");
    ShellExtUtils::addSpace("E", "");
    EXPECT_STREQ("/s/A\\", ShellExtUtils::lookupSpace("A"));
    EXPECT_STREQ("/s/B\\", ShellExtUtils::lookupSpace("B"));
    EXPECT_STREQ("\\", ShellExtUtils::lookupSpace("E"));
    EXPECT_STREQ("", ShellExtUtils::lookupSpace("missing"));
}

// A name is unique: adding it again replaces the root instead of making a second entry. Removing a
// name that was never added does nothing.
TEST_F(RegistryTest, ReplacesAndRemovesByName) {
    ShellExtUtils::addSpace("A", "/old");
    ShellExtUtils::addSpace("A", "/new");
    EXPECT_EQ(1u, lktest::registeredSpaces());
    EXPECT_STREQ("/new\\", ShellExtUtils::lookupSpace("A"));
    ShellExtUtils::removeSpace("A");
    ShellExtUtils::removeSpace("never added");
    EXPECT_TRUE(lktest::registeredSpaces() == 0);
    EXPECT_STREQ("", ShellExtUtils::lookupSpace("A"));
}

// A path is inside when it equals a root or continues it with a slash. So "/a/bc" is not in
// "/a/b", and a root that itself ends in a slash needs another: "/t//x" is in "/t/", but "/t/x" is
// not. The match starts at the beginning of the path, which rules out "/x/a/b".
TEST_F(RegistryTest, IsInSpaceTestsContainmentLikeTheSpaceTable) {
    EXPECT_FALSE(ShellExtUtils::isInSpace("/a"));  // empty registry
    ShellExtUtils::addSpace("/a/b", "/a/b");
    ShellExtUtils::addSpace("/t/", "/t/");
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"/a/b", true},  {"/a/b/", true}, {"/a/b/x/y", true}, {"/a/bc", false},
        {"/a", false},   {"/a/", false},  {"", false},        {"/t/", true},
        {"/t//x", true}, {"/t/x", false}, {"/t", false},      {"/x/a/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.inside, ShellExtUtils::isInSpace(c.path)) << c.path;
    EXPECT_FALSE(ShellExtUtils::isInSpace(nullptr));
}

// The empty root is an exception to continuing a root with a slash: otherwise it would contain
// every absolute path.
TEST_F(RegistryTest, EmptyRootHoldsOnlyTheEmptyPath) {
    ShellExtUtils::addSpace("", "");
    EXPECT_TRUE(ShellExtUtils::isInSpace(""));
    EXPECT_FALSE(ShellExtUtils::isInSpace("/"));
    EXPECT_FALSE(ShellExtUtils::isInSpace("/anything"));
}

TEST_F(RegistryTest, ConcurrentAddsRemovesAndLookupsStayConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread owns its roots: what it added must be found
                // until it removes it, whatever the others do meanwhile.
                const std::string root = "/s/" + std::to_string(t) + "/" + std::to_string(i % 10);
                ShellExtUtils::addSpace(root, root);
                // A failing ASSERT returns only from this lambda: it ends the one thread, while
                // the others run on and are still joined.
                ASSERT_TRUE(ShellExtUtils::isInSpace((root + "/f").c_str()));
                ShellExtUtils::removeSpace(root);
                ASSERT_FALSE(ShellExtUtils::isInSpace((root + "/f").c_str()));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(lktest::registeredSpaces() == 0);
}

// The lowest identifier wins among all containing roots. For "/a/b/c/d/e" the candidates are 7, 3,
// 5 and 1, so the answer is 1; "/a/b/c/dd" is not under "/a/b/c/d", which leaves 7, 3 and 5 and
// gives 3. The root reported is the one that owns the identifier.
TEST(SpaceRootIndex, FindsTheLowestIdentifierAmongTheRootsContainingAPath) {
    ShellExtUtils::SpaceRootIndex index;
    index.add("/a", 7);
    index.add("/a/b", 3);
    index.add("/a/b", 5);  // one root, two identifiers
    index.add("/t/", 2);
    index.add("/a/b/c/d", 1);
    const struct {
        const char* path;
        bool found;
        unsigned id;
        const char* root;
    } cases[] = {
        {"/a/b/x", true, 3, "/a/b"},
        {"/a/b", true, 3, "/a/b"},
        {"/a/bc", true, 7, "/a"},
        {"/a", true, 7, "/a"},
        {"/a/b/c/d/e", true, 1, "/a/b/c/d"},
        {"/a/b/c/dd", true, 3, "/a/b"},
        {"/t//x", true, 2, "/t/"},
        {"/t/x", false, 0, ""},
        {"/ab", false, 0, ""},
        {"", false, 0, ""},
        {"/", false, 0, ""},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so that after a miss the expected 0 and empty root cannot be
        // left over from an earlier hit.
        unsigned id = 0;
        std::string_view root;
        EXPECT_EQ(c.found, index.find(c.path, &id, &root)) << c.path;
        EXPECT_EQ(c.id, id) << c.path;
        EXPECT_EQ(c.root, root) << c.path;
    }
    // Removal takes one identifier off a root, and the root stays while another remains: first 5
    // takes over from 3, then "/a/b" disappears and the lookup falls back to "/a" with 7. The root
    // output is optional and may be null.
    index.remove("/a/b", 3);
    unsigned id = 0;
    ASSERT_TRUE(index.find("/a/b/x", &id, nullptr));
    EXPECT_EQ(5u, id);
    index.remove("/a/b", 5);
    EXPECT_FALSE(index.hasRoot("/a/b"));
    ASSERT_TRUE(index.find("/a/b/x", &id, nullptr));
    EXPECT_EQ(7u, id);
    index.remove("/a", 99);  // not stored under that identifier: no change
    EXPECT_TRUE(index.hasRoot("/a"));
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.find("/a", &id, nullptr));
}

TEST_F(RegistryTest, RootsAreTheirOwnNamesAndTwoNamesMayShareARoot) {
    // The Space hooks register each root under itself; roots with the same
    // text after their last backslash stay apart.
    ShellExtUtils::addSpace("/m\\s", "/m\\s");
    ShellExtUtils::addSpace("/n\\s", "/n\\s");
    EXPECT_TRUE(ShellExtUtils::isInSpace("/m\\s/f"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/n\\s/f"));
    ShellExtUtils::removeSpace("/m\\s");
    EXPECT_FALSE(ShellExtUtils::isInSpace("/m\\s/f"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/n\\s/f"));
    // Two names with one root: the root stays until both are gone.
    ShellExtUtils::addSpace("A", "/r");
    // A and B both hold "/r", so removing A must not end it. Giving B the root "/q" then takes
    // away the last holder, and "/r" goes without any call to removeSpace for B.
    ShellExtUtils::addSpace("B", "/r");
    ShellExtUtils::removeSpace("A");
    EXPECT_TRUE(ShellExtUtils::isInSpace("/r/f"));
    ShellExtUtils::addSpace("B", "/q");  // replacing a value moves it
    EXPECT_FALSE(ShellExtUtils::isInSpace("/r/f"));
    EXPECT_TRUE(ShellExtUtils::isInSpace("/q/f"));
}

}  // namespace
