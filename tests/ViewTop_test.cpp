#include "ViewTop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using ViewTop::Guess;

std::string numbered(int i) {
    char name[32];
    snprintf(name, sizeof name, "file-%05d.txt", i);
    return name;
}

TEST(ViewTopTest, NamesSortAsAFileManagerShowsThem) {
    // Each list is in view order.
    const std::vector<std::vector<std::string>> orders = {
        {"file-2", "file-10", "file-100"},  // numbers by value
        {"a", "B", "c", "D"},               // letters without case
        {"x01", "x1", "x001y"},             // leading zeros: equal values, then bytes
        {"abc", "abcd", "abd"},             // a prefix first
        {"File", "file"},                   // equal keys: plain byte order
        {"1", "9", "10", "a"},              // digits before letters
        {"IMG_0009.jpg", "IMG_0010.jpg", "img_0011.JPG"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9s"},  // other bytes as they are
    };
    for (const auto& order : orders) {
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_FALSE(ViewTop::nameLess(order[i], order[i])) << order[i];
            for (size_t j = i + 1; j < order.size(); ++j) {
                EXPECT_TRUE(ViewTop::nameLess(order[i], order[j])) << order[i] << " < " << order[j];
                EXPECT_FALSE(ViewTop::nameLess(order[j], order[i]))
                    << order[j] << " < " << order[i];
            }
        }
    }
    // A strict weak order: sorting mixed names gives one answer whatever
    // the order they came in.
    std::vector<std::string> names = {"b10", "B9", "a", "b010", "b9x", "A", "b", "b09", "10", "9"};
    std::vector<std::string> first = names;
    std::sort(first.begin(), first.end(), ViewTop::nameLess);
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), ViewTop::nameLess);
        EXPECT_EQ(first, names);
    }
}

TEST(ViewTopTest, HiddenNamesAreNeverOnTop) {
    for (const char* name : {".hidden", "backup~", ""}) {
        EXPECT_TRUE(ViewTop::hiddenName(name)) << name;
        Guess guess;
        EXPECT_FALSE(guess.onTop("/s", name, 0)) << name;
    }
    EXPECT_FALSE(ViewTop::hiddenName("a.b"));
}

TEST(ViewTopTest, TheFirstNamesOfAFolderAreOnTopWhenTheyAreAskedAbout) {
    // Files asked about in random order, then each again (the second call
    // after its redraw): every one of the final first names is on top when
    // it comes, about 128 * (1 + ln(50000 / 128)) = 892 names are on top
    // when they come, and afterwards exactly the first names are.
    constexpr int kFiles = 50000;
    std::vector<int> order(kFiles);
    for (int i = 0; i < kFiles; ++i) order[i] = i;
    std::mt19937 random(42);
    std::shuffle(order.begin(), order.end(), random);
    Guess guess;
    size_t reports = 0;
    for (int i : order) {
        const bool onTop = guess.onTop("/s/big", numbered(i), 0);
        if (i < static_cast<int>(Guess::kNames)) {
            EXPECT_TRUE(onTop) << i;
        }
        reports += onTop;
    }
    EXPECT_GT(reports, 700u);
    EXPECT_LT(reports, 1100u);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(i < static_cast<int>(Guess::kNames), guess.onTop("/s/big", numbered(i), 0)) << i;
    }
}

TEST(ViewTopTest, NamesInFallingOrderAreEachOnTopWhenTheyCome) {
    Guess guess;
    size_t reports = 0;
    for (int i = 9999; i >= 0; --i) reports += guess.onTop("/s/down", numbered(i), 0);
    EXPECT_EQ(10000u, reports);
    // The last ones, the folder's first names, are kept; one before them all
    // still joins them, pushing out the last.
    EXPECT_TRUE(guess.onTop("/s/down", numbered(127), 0));
    EXPECT_FALSE(guess.onTop("/s/down", numbered(128), 0));
    EXPECT_TRUE(guess.onTop("/s/down", "a-first.txt", 0));
    EXPECT_FALSE(guess.onTop("/s/down", numbered(127), 0));
    EXPECT_TRUE(guess.onTop("/s/down", numbered(126), 0));
}

TEST(ViewTopTest, FoldersAreFollowedApartTheLeastRecentForgottenAndAnIdleOneStartsAgain) {
    Guess guess;
    // Two folders loading side by side keep their own first names.
    for (int i = 0; i < 300; ++i) {
        guess.onTop("/s/one", numbered(i), 0);
        guess.onTop("/s/two", numbered(1000 + i), 0);
    }
    EXPECT_FALSE(guess.onTop("/s/one", numbered(200), 0));
    EXPECT_TRUE(guess.onTop("/s/two", numbered(1000), 0));
    EXPECT_FALSE(guess.onTop("/s/two", numbered(1200), 0));

    // More folders than are followed: "/s/one", asked about least recently,
    // is forgotten, and its next name starts a new list.
    for (size_t f = 0; f < Guess::kFolders - 1; ++f) {
        guess.onTop("/s/other" + std::to_string(f), "x", 0);
    }
    EXPECT_TRUE(guess.onTop("/s/two", numbered(1001), 0));  // still followed
    EXPECT_TRUE(guess.onTop("/s/one", numbered(250), 0));   // forgotten: a first name again

    // A folder not asked about for kForgetUs is a new load.
    EXPECT_FALSE(guess.onTop("/s/two", numbered(1250), 1));
    EXPECT_TRUE(guess.onTop("/s/two", numbered(1250), 1 + Guess::kForgetUs));
}

}  // namespace
