// The lock of the tables the main thread shares with the workers.
#include "AdaptiveMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// The lock of the tables that the main thread shares with the workers: it
// excludes (no increment lost across threads) and try_lock fails while
// another thread holds it.
TEST(AdaptiveMutex, ExcludesAndTryLockFailsWhileHeld) {
    ShellExtUtils::AdaptiveMutex lock;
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
    bool took = true;
    std::thread([&] { took = lock.try_lock(); }).join();
    EXPECT_FALSE(took);
}

}  // namespace
