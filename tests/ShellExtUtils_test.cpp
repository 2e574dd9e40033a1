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

#include "ShellExtProvider.h"
#include "module_state.h"

namespace {

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override { ShellExtProvider::reset(); }
    void TearDown() override { ShellExtProvider::reset(); }
};

TEST(OverlayToString, NamesEveryStateAndCallsTheRestUnknown) {
    const struct {
        int value;
        const char* text;
        bool state;  // one the client may send
    } cases[] = {
        {0, "LK_OVERLAY_NONE", true},
        {1, "LK_OVERLAY_UNSYNCED", true},
        {2, "LK_OVERLAY_GREEN_CHECK", true},
        {3, "LK_OVERLAY_WARNNING", true},
        {4, "unknown", false},
        {5, "LK_OVERLAY_PUBLISHED", true},
        {6, "LK_OVERLAY_LOCKED", true},
        {7, "LK_OVERLAY_GREY_CHECK", true},
        {8, "LK_OVERLAY_DOWNLOAD", true},
        {9, "LK_OVERLAY_READCONF", true},
        {10, "LK_OVERLAY_UNKNOWN", true},
        {11, "LK_MAX_OVERLAY", false},
        {12, "unknown", false},
        {1000, "unknown", false},
        {-1, "unknown", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, ShellExtUtils::overlayToString(static_cast<LKOverlay>(c.value)))
            << c.value;
        EXPECT_EQ(c.state, ShellExtUtils::isOverlayState(static_cast<unsigned>(c.value)))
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
