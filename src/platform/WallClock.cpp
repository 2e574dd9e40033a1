#include "WallClock.h"

#include <atomic>

namespace NativeUtils {
namespace {

std::atomic<time_t (*)()> testClock{nullptr};

}  // namespace

time_t wallClock() {
    time_t (*clock)() = testClock.load(std::memory_order_acquire);
    return clock ? clock() : time(nullptr);
}

void setWallClockForTesting(time_t (*clock)()) {
    testClock.store(clock, std::memory_order_release);
}

}  // namespace NativeUtils
