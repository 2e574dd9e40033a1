// The remembered shown paths, each case in a child process: the memory is
// process-wide.
#include "ShownPaths.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <random>
#include <string>
#include <unordered_map>

#include "test_env.h"

namespace {

using lktest::runInChild;

// The shown-path memory against a plain model (a list, most recent last):
// after every call both hold the same paths, in a run long enough to evict
// many times and to shift the index's probe runs back on each eviction.
TEST(ShownPaths, KeepTheMostRecentlyShownPathsLikeAPlainList) {
    EXPECT_EQ("ok", runInChild({}, [] {
                  std::list<std::string> model;
                  std::unordered_map<std::string, std::list<std::string>::iterator> where;
                  std::mt19937 random(7);
                  const size_t limit = ShownPaths::kLimit;
                  for (size_t step = 0; step < 4 * limit; ++step) {
                      // Half the calls show a path again, from the old end of the order.
                      std::string path = "/d/" + std::to_string(random() % (2 * limit));
                      if (!model.empty() && random() % 2 == 0) {
                          auto it = model.begin();
                          std::advance(it, random() % std::min<size_t>(model.size(), 64));
                          path = *it;
                      }
                      ShownPaths::remember(path.c_str());
                      auto found = where.find(path);
                      if (found != where.end()) model.erase(found->second);
                      model.push_back(path);
                      where[path] = std::prev(model.end());
                      if (model.size() > limit) {
                          where.erase(model.front());
                          model.pop_front();
                      }
                  }
                  if (ShownPaths::count() != model.size()) return std::string("count");
                  for (const std::string& path : model)
                      if (!ShownPaths::contains(path)) return "lost " + path;
                  for (size_t i = 0; i < 2 * limit; ++i) {
                      const std::string path = "/d/" + std::to_string(i);
                      const bool inModel = where.count(path) != 0;
                      if (ShownPaths::contains(path) != inModel) return "kept " + path;
                  }
                  return std::string("ok");
              }));
}

}  // namespace
