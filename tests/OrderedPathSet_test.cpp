// The ordered set of paths, against std::set.
#include "OrderedPathSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The set against std::map: same members, same order out, duplicates refused
// (their tags replaced, as the last insertion's),
// over several folders, with takes between the inserts, and through draining
// and refilling (which gives the storage back and starts again). Twice: in
// the whole texts' byte order, and folder by folder in an order of names
// (here the names' falling byte order).
TEST(OrderedPathSet, HandsOutPathsAndTagsInTheOrderOfAStdMap) {
    using Less = std::function<bool(const std::string&, const std::string&)>;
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
             const auto [folderA, nameA] = ShellExtUtils::splitPath(a);
             const auto [folderB, nameB] = ShellExtUtils::splitPath(b);
             if (folderA != folderB) return folderA < folderB;
             return nameB < nameA;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        const char* const folders[] = {"/tmp/lk/Space/", "/tmp/lk/Space/sub/", "/tmp/lk/Space-2/",
                                       "/tmp/", ""};
        auto randomPath = [&] {
            std::string name = "file-" + std::to_string(random() % 3000);
            if (random() % 7 == 0) name += "-with-a-name-longer-than-fits-in-place";
            return folders[random() % std::size(folders)] + name;
        };
        ShellExtUtils::OrderedPathSet set(c.nameOrder);
        std::map<std::string, uint32_t, Less> model(c.less);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            for (int i = 0; i < 4000; ++i) {
                const std::string path = randomPath();
                const uint32_t tag = random();
                const auto [at, added] = model.try_emplace(path, tag);
                at->second = tag;
                EXPECT_EQ(added, set.insert(path, tag)) << path;
                // After a first fill, take some out between inserts, as a
                // slice does during a hold.
                if (i >= 2500 && i % 10 == 0) {
                    std::string first;
                    uint32_t tag = 0;
                    ASSERT_TRUE(set.takeFirst(&first, &tag));
                    EXPECT_EQ(model.begin()->first, first);
                    EXPECT_EQ(model.begin()->second, tag);
                    model.erase(model.begin());
                }
            }
            ASSERT_EQ(model.size(), set.size());
            for (int i = 0; i < 200; ++i) {
                const std::string path = randomPath();
                EXPECT_EQ(model.count(path) != 0, set.contains(path)) << path;
            }
            std::string first;
            while (!model.empty()) {
                uint32_t tag = 0;
                ASSERT_TRUE(set.takeFirst(&first, &tag));
                ASSERT_EQ(model.begin()->first, first);
                EXPECT_EQ(model.begin()->second, tag);
                model.erase(model.begin());
                EXPECT_FALSE(set.contains(first));
            }
            EXPECT_TRUE(set.empty());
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

}  // namespace
