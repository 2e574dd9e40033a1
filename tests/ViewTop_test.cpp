#include "ViewTop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ViewTop::Guess;

std::string numbered(int i) {
    char name[32];
    snprintf(name, sizeof name, "file-%05d.txt", i);
    return name;
}

// Sorting `order` shuffled, twenty times, gives `order` back.
void expectEverySortGives(const std::vector<std::string>& order,
                          bool (*less)(std::string_view, std::string_view), unsigned seed) {
    std::vector<std::string> names = order;
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), less);
        EXPECT_EQ(order, names);
    }
}

// `count` distinct names of 1 to `longest` bytes drawn from `bytes`, in byte
// order.
std::vector<std::string> randomNames(std::string_view bytes, size_t count, size_t longest,
                                     std::mt19937& random) {
    std::set<std::string> distinct;
    while (distinct.size() < count) {
        std::string name;
        for (size_t length = 1 + random() % longest; length > 0; --length) {
            name += bytes[random() % bytes.size()];
        }
        distinct.insert(name);
    }
    return {distinct.begin(), distinct.end()};
}

TEST(ViewTopTest, NamesSortAsAFileManagerShowsThem) {
    // Each list is in view order, as GLib's file name key sorts it in a
    // locale whose letters sort without case (en_US.UTF-8).
    const std::vector<std::vector<std::string>> orders = {
        {"file-2", "file-10", "file-100"},  // numbers by value
        {"a", "B", "c", "D"},               // letters without case
        {"x1", "x01", "x001y"},             // leading zeros: equal values, fewer zeros first
        {"abc", "abcd", "abd"},             // a prefix first
        {"1", "9", "10", "a"},              // digits before letters
        {"a.B", "A.a", "ab"},               // dots before anything
        // Runs equal but for case: the small letter first, decided where
        // the run ends (a number, a dot, the end), before what follows.
        {"file", "File"},
        {"file-00001.txt", "File-00000.txt"},
        {"img_0011.JPG", "IMG_0009.jpg", "IMG_0010.jpg"},
        {"file.txt", "File"},
        {"1b11", "1B."},
        {"Ab1", "aBc"},                               // a shorter run first, whatever the case
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9s"},  // other bytes as they are
        // Told apart at the first different byte, or not.
        {"file-00042.txt", "file-00043.txt", "file-100.txt", "file-00100.txt"},
        {"x0012", "x0100", "x00101"},
        {"aB1", "Ab2"},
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
    std::vector<std::string> first = {"b10", "B9", "a", "b010", "b9x", "A", "b", "b09", "10", "9"};
    std::sort(first.begin(), first.end(), ViewTop::nameLess);
    expectEverySortGives(first, ViewTop::nameLess, 7);
    // And a total one over many names of few bytes: sorted, every name is
    // before every later one, whichever way the pair is decided.
    std::mt19937 random(7);
    std::vector<std::string> names = randomNames("019aAb._", 300, 6, random);
    std::sort(names.begin(), names.end(), ViewTop::nameLess);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            ASSERT_TRUE(ViewTop::nameLess(names[i], names[j])) << names[i] << " < " << names[j];
            ASSERT_FALSE(ViewTop::nameLess(names[j], names[i])) << names[j] << " < " << names[i];
        }
    }
}

// As the C locale sorts, letters by their bytes, numbers still by value: the
// order of GLib's file name key there, which the file managers sort by.
TEST(ViewTopTest, NamesSortAsGLibsFileNameKeyInTheCLocale) {
    ASSERT_NE(nullptr, setlocale(LC_COLLATE, "C"));
    ViewTop::setCaseBlind(false);
    expectEverySortGives({"B", "File-9", "File-10", "a", "file-2", "file-10"}, ViewTop::nameLess,
                         3);
    // Against the key itself, over names of digits, letters of both cases,
    // dots and other bytes. Without zeros: the key counts a number's leading
    // zeros at its very end, after whatever follows the number, where
    // nameLess counts them only between names equal in all else.
    std::mt19937 random(3);
    const std::vector<std::string> names = randomNames("19aAbB._- ", 400, 7, random);
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        char* key = g_utf8_collate_key_for_filename(name.c_str(), -1);
        keys.emplace_back(key);
        g_free(key);
    }
    int disagreements = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < names.size(); ++j) {
            if (strcmp(keys[i].c_str(), keys[j].c_str()) < 0 &&
                !ViewTop::nameLess(names[i], names[j]) && ++disagreements <= 5) {
                ADD_FAILURE() << "GLib sorts \"" << names[i] << "\" before \"" << names[j] << "\"";
            }
        }
    }
    EXPECT_EQ(0, disagreements);
    ViewTop::setCaseBlind(true);
}

TEST(ViewTopTest, HiddenNamesAreNeverOnTop) {
    for (const char* name : {".hidden", "backup~", ""}) {
        EXPECT_TRUE(ViewTop::hiddenName(name)) << name;
        Guess guess;
        EXPECT_FALSE(guess.onTop("/s", name, 0)) << name;
    }
    EXPECT_FALSE(ViewTop::hiddenName("a.b"));

    // In a view's order they come after every shown name.
    expectEverySortGives({"b", "C", "c~d", ".a", ".B", "A~"}, ViewTop::viewLess, 11);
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
