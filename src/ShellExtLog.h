// The module's diagnostic log: one text file, one record per message, off
// unless the logging-level file exists. Every function may be called from any
// thread at once; the shared counters are atomics and each record is written
// through its own open, append and close of the file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <ctime>

// Message types, in the order of their values 0-4. Level 1 writes Network,
// Error and Info records, level 2 also Debug, level 3 also Trace.
enum ShellExtLoggingMsgType {
    LOG_NETWORK = 0,
    LOG_ERROR = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
    LOG_TRACE = 4,
};

class ShellExtLog {
  public:
    ShellExtLog() = delete;

    // Writes one record when the level lets `type` through. The level is
    // fetched by the first call in the process and kept. `force` lets the
    // record past the window limit (100 records per ~minute). A type outside
    // 0-4 is written with the tag "Unknown" at level 3 only.
    // Thread: any.
    static void logit(bool force, ShellExtLoggingMsgType type, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Writes one record with `tag`, subject only to the window limit; no
    // level test. Thread: any.
    static void logit_va(bool force, const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // The level 0-3, reading the logging-level file on first use. A file
    // whose first bytes hold no decimal number (empty, letters) gives level 1:
    // the file exists, so logging is wanted. Thread: any.
    static int getLoggingLevel();

    // Stores a level in the logging-level file for processes that read it
    // later; does not change this process's level. Thread: any.
    static void setLoggingLevel(unsigned level);

    // Level as read from the logging-level file; 99 until the first read.
    static std::atomic<int> s_logginLevel;

    // Test seams. Forget the level and the window, as in a new process.
    static void resetForTesting();
};
