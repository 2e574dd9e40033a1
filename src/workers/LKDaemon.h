// The worker framework: a thread repeating a pass of work, with a wait
// between passes that a wake-up or a stop cuts short, and one connection to
// the client. A worker object is driven by its own thread; only start, stop
// and wakeupLK are for other threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HttpCon.h"

class SpaceTables;

// A background worker: one thread repeating doWork(), with a wait between
// passes that wakeupLK() and stop() cut short, and one connection to the
// client used by that thread alone.
class LKDaemon {
  public:
    // Sets up the fields and the connection's socket path; starts nothing.
    LKDaemon(const char* name, SpaceTables* cache, const char* pipePath);
    // Thread: the owner, after stop() has returned.
    virtual ~LKDaemon();
    LKDaemon(const LKDaemon&) = delete;
    LKDaemon& operator=(const LKDaemon&) = delete;

    // Starts the thread and waits up to ~10 ms for it to enter its loop.
    // False (logged) when the system refuses to create the thread; stop() then
    // returns at once. Thread: owner.
    bool start();
    // Asks the thread to end (shutting its connection down, which ends a
    // blocked read or send at once) and returns once it left its loop.
    // Thread: owner. Returns at once when called again or after a failed start.
    void stop();
    // Ends a wait in progress; a wake-up during a pass is lost. Thread: any.
    // Takes waitLock (innermost of the worker's locks).
    void wakeupLK();

    const std::string& getName() const { return name; }
    bool isStarted() const { return started.load(); }
    bool isFinished() const { return finished.load(); }
    unsigned getWaitTime() const { return waitTime; }
    // Waits between passes begun so far (for tests).
    unsigned waitsBegun() const { return waitCount.load(); }

    // Consecutive failed connection attempts of all workers together.
    static std::atomic<unsigned> connect_attempts;

  protected:
    // Creates the detached thread that runs entry(arg): 0, or an errno value
    // as pthread_create gives. A subclass may make it otherwise (hold the
    // thread back, or fail). Thread: owner, in start().
    virtual int createThread(void* (*entry)(void*), void* arg);
    // One pass; true: wait up to waitTime before the next, false: go on at
    // once. Thread: the worker.
    virtual bool doWork() = 0;
    // Asked under waitLock just before a wait: true skips the wait, because
    // work arrived after the pass had stopped looking for it (a wake-up alone
    // is not remembered). Must not take a lock. Thread: the worker.
    virtual bool workArrived() { return false; }
    // Opens `con` when it is not open; logs the first three failures of a run
    // (across all workers). Thread: the worker.
    void reconnect();
    // True when `con` reports neither an error nor a time-out; otherwise logs
    // and returns false. Thread: the worker.
    bool checkHttpStatus();

    std::string name;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    unsigned waitTime = 120000;  // written and read by the worker thread only (and constructors)
    std::atomic<bool> stopRequested{false};
    SpaceTables* cache;  // not owned
    ShellExtHttpCon con;

  private:
    static void* startDaemon(void* worker);
    void run();

    std::mutex waitLock;
    std::condition_variable waitCondition;
    std::atomic<unsigned> waitCount{0};
    bool threadCreated = false;  // owner's thread only
};
