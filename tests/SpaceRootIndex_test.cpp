// The index of Space roots for containment lookups.
#include "SpaceRootIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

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
        unsigned id = 0;
        std::string_view root;
        EXPECT_EQ(c.found, index.find(c.path, &id, &root)) << c.path;
        EXPECT_EQ(c.id, id) << c.path;
        EXPECT_EQ(c.root, root) << c.path;
    }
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

}  // namespace
