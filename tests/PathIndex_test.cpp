// The hash index of the path tables, against a model.
#include "PathIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

// The index against a model, with hashes chosen to collide: few distinct
// values, some at the top of the range, so that probe runs are long, wrap
// around the end of the table and are cut by erasures in their middle.
TEST(PathIndex, AgreesWithAModelThroughCollidingInsertsAndErasures) {
    const struct {
        const char* name;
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
        std::map<unsigned, uint32_t> model;  // key -> slot
        std::vector<unsigned> keyOfSlot;
        std::mt19937 random(42);
        auto find = [&](unsigned key) {
            return index.find(c.hash(key), [&](uint32_t slot) { return keyOfSlot[slot] == key; });
        };
        auto hashOfSlot = [&](uint32_t slot) { return c.hash(keyOfSlot[slot]); };
        for (int step = 0; step < 4000; ++step) {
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
        index.erase(c.hash(1000), 12345, hashOfSlot);  // absent: nothing changes
        EXPECT_EQ(model.size(), index.size());
        index.clear();
        EXPECT_EQ(0u, index.size());
        EXPECT_EQ(ShellExtUtils::PathIndex::kNone, find(model.begin()->first));
    }
}

}  // namespace
