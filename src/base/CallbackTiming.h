// Time spent inside the file manager's emblem callback, for the folder
// benchmark: a build with -DLK_CALLBACK_TIMING=ON puts a CallbackTimer at the
// top of update_file_info and writes the totals when the process exits.
// Thread: main only (the callback's thread); the totals are not locked.
#pragma once

#include <cstdint>

namespace CallbackTiming {

// Adds the time from construction to destruction, and one call, to the
// totals. Thread: main.
class CallbackTimer {
  public:
    CallbackTimer();
    ~CallbackTimer();
    CallbackTimer(const CallbackTimer&) = delete;
    CallbackTimer& operator=(const CallbackTimer&) = delete;

  private:
    int64_t start_;
};

}  // namespace CallbackTiming
