// The wall clock in whole seconds, as the cache's ages, the fetcher's
// back-offs and the log's record window count time. Thread: any.
#pragma once

#include <ctime>

namespace NativeUtils {

// time(), or the function set by setWallClockForTesting.
time_t wallClock();
// A non-null function replaces the clock process-wide until reset with null.
void setWallClockForTesting(time_t (*clock)());

}  // namespace NativeUtils
