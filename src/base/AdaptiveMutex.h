// The lock of a table that the file manager's main thread shares with a
// worker: it spins a few microseconds before it sleeps. Thread: any.
#pragma once

#include <pthread.h>

#include <mutex>

namespace ShellExtUtils {

// A mutex for a table that the file manager's main thread shares with a
// worker, each holder keeping it for one table operation: a thread that
// finds it held first spins for a short, bounded while (glibc's adaptive
// mutex: at most its spin count, 100 pauses by default, a few microseconds)
// and only then sleeps in the kernel. So the main thread seldom sleeps behind
// a worker that is about to let go, and seldom pays the system call that
// wakes a worker sleeping behind it. Same contract as std::mutex (lock_guard
// works); not recursive. Thread: any.
class AdaptiveMutex {
  public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_;
};

// Holds an AdaptiveMutex for its scope.
using AdaptiveGuard = std::lock_guard<AdaptiveMutex>;

}  // namespace ShellExtUtils
