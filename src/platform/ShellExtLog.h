// The module's diagnostic log: one text file, one record per message, off
// unless the logging-level file exists. Every function may be called from any
// thread at once; the shared counters are atomics and each record is written
// through its own open, append and close of the file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <ctime>

// Bounds of the log, so that a client that floods the module cannot fill the
// user's disk or bury the records that matter.

// The longest message of one record; a longer one is cut (at a character
// boundary) and ends with "…[cut]". Two paths of the longest kind (4096
// bytes) and their text fit; only traffic lines with whole bodies reach it.
constexpr size_t kMaxMessageBytes = 8192;
// The log file is moved to shellExt.log.1 (replacing the previous one) before
// a record would take it past this size: at most about twice this on disk. At
// ~150 bytes a record, 8 MiB hold some 50,000 records: days of ordinary use.
constexpr size_t kMaxLogBytes = 8u << 20;
// Each kind of record counts in a window of its own, so that no kind pushes
// another out: Network, Error and Info records 100 per window, Debug and
// Trace records 100, forced records (past those) 100, and the HTTP client's
// traffic lines (logTraffic_va) kTrafficWindowRecords. Each event of the
// stream costs two to three traffic lines, so 1,000 show a few hundred events
// a minute in full; a flood of traffic is cut there.
constexpr int kTrafficWindowRecords = 1000;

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
    // record past the window limit (100 records per ~minute of its kind,
    // Network/Error/Info or Debug/Trace) into the window of forced records
    // (100, counted apart). A type outside 0-4 is written with the tag
    // "Unknown" at level 3 only, counted as Debug and Trace are.
    // Thread: any.
    static void logit(bool force, ShellExtLoggingMsgType type, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Writes one record with `tag`, subject only to the window limits; no
    // level test. The message is cut at kMaxMessageBytes; the file is rotated
    // at kMaxLogBytes. Thread: any.
    static void logit_va(bool force, const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // Writes one traffic line of the HTTP client (request text, lines read,
    // bodies) with `tag`, in the traffic window (kTrafficWindowRecords); no
    // level test. Thread: any.
    static void logTraffic_va(const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

    // The level 0-3, reading the logging-level file on first use. A file
    // whose first bytes hold no decimal number (empty, letters) gives level 1:
    // the file exists, so logging is wanted. Thread: any.
    static int getLoggingLevel();

    // The level that a logging-level file holding `text` (its first
    // kLevelFileBytes bytes, NUL-terminated) gives: 0-2 as written, any other
    // number 3, no number at all 1. Thread: any.
    static int levelFromText(const char* text);
    static constexpr int kLevelFileBytes = 4;

    // Stores a level in the logging-level file for processes that read it
    // later; does not change this process's level. Thread: any.
    static void setLoggingLevel(unsigned level);

    // Level as read from the logging-level file; 99 until the first read.
    static std::atomic<int> s_logginLevel;

    // Test seams. Forget the level and the window, as in a new process.
    static void resetForTesting();
};
