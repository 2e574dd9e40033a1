// The compact texts of the path tables.
#include "PathText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(PathText, HoldsItsTextAndMovesIt) {
    ShellExtUtils::PathText text;
    EXPECT_EQ("", text.view());
    EXPECT_STREQ("", text.c_str());
    text.assign("/home/a/long/path/name");
    EXPECT_EQ("/home/a/long/path/name", text.view());
    const char* block = text.c_str();
    text.assign("/home/b");  // fits: the block is reused
    EXPECT_EQ(block, text.c_str());
    EXPECT_STREQ("/home/b", text.c_str());
    text.assign(std::string_view("/x\0y", 4));  // a view, not a C string
    EXPECT_EQ(std::string_view("/x\0y", 4), text.view());

    ShellExtUtils::PathText moved(std::move(text));
    EXPECT_EQ(std::string_view("/x\0y", 4), moved.view());
    EXPECT_EQ("", text.view());  // NOLINT(bugprone-use-after-move): emptied on purpose
    text = std::move(moved);
    EXPECT_EQ(std::string_view("/x\0y", 4), text.view());
    text.reset();
    EXPECT_EQ("", text.view());
}

// Names up to NameText::kInline bytes stay in place, longer ones in a block;
// both keep any byte and survive moves and reassignment across the edge.
TEST(NameText, HoldsNamesInPlaceAndOnTheHeap) {
    const std::string atEdge(ShellExtUtils::NameText::kInline, 'e');
    const std::string pastEdge(ShellExtUtils::NameText::kInline + 1, 'p');
    const std::string_view cases[] = {
        "",     "a",      std::string_view("x\0y", 3),
        atEdge, pastEdge, "a-much-longer-file-name-of-forty-bytes.txt"};
    static_assert(sizeof(ShellExtUtils::NameText) == 16, "16 bytes in a record");
    for (std::string_view first : cases) {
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
            name.assign(first);
            moved = std::move(name);  // frees what `moved` held (LSan sees a leak otherwise)
            EXPECT_EQ(first, moved.view());
            moved.reset();
            EXPECT_EQ("", moved.view());
        }
    }
}

}  // namespace
