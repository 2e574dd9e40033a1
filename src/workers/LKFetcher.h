// The overlay fetcher: asks the client for the state of queued paths, one
// request and one connection at a time, stores each answer and asks for a
// redraw; purges old states. Driven by its own thread (LKDaemon); setReqest,
// handMiss and forgetRetry are for any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "AdaptiveMutex.h"
#include "FetchQueue.h"
#include "LKDaemon.h"
#include "ShownPaths.h"
#include "SpaceTables.h"

// Each fetch request's time-out, over its send, header block and body (per
// attempt: the transport retries once). The client's contract: an overlay
// reply within 500 ms.
constexpr unsigned kFetchTimeoutMs = 500;

// Fetches the state of queued paths from the client, one request and one
// connection at a time, stores it and asks for a redraw; purges entries
// unused for ten minutes.
class LKFetcher : public LKDaemon {
  public:
    static constexpr unsigned normalWaitTime = 60000;
    // After a failed request nothing at all is sent for this long, so that a
    // client failing every request gets about one request a second.
    static constexpr unsigned retryWaitTime = 1000;
    // The fetcher's waits; the defaults are the contract's, a test shortens
    // them.
    struct Timing {
        // Each request's time-out, over its send, header block and body.
        unsigned requestTimeoutMs = 500;
        // The longest wait between passes with nothing to fetch.
        unsigned idleWaitMs = normalWaitTime;
        // The quiet time after a failed request.
        unsigned retryWaitMs = retryWaitTime;
        // A cached state unused for this long is dropped; the purge runs
        // this often.
        long purgeAgeSeconds = 600;
    };

    LKFetcher(SpaceTables* cache, const char* pipePath, bool logTraffic, const Timing& timing);
    // With the default Timing.
    LKFetcher(SpaceTables* cache, const char* pipePath, bool logTraffic);

    // Queues `path` unless the same text is queued, and has the fetcher look
    // at its queue: a fetcher waiting for work is woken (the first request
    // after its wait began takes waitLock to do so), a busy one, or one in
    // the quiet second after a failure, looks by itself once its pass or
    // its quiet time ends. An `urgent` path (a file likely on screen) is
    // fetched before the others (FetchQueue::push). Average constant time. Thread: any. Takes
    // requestLock, and waitLock inside it when the fetcher waits for work.
    void setReqest(const std::string& path, bool urgent = false);

    // Hands the fetcher a path the emblem query missed: at the start of its
    // next pass, or after the fetch it is making, the fetcher remembers it
    // as shown (ShownPaths::remember) and then queues it as
    // setReqest does. The caller's share is one copy of the path, so the
    // cold tables of the shown paths and of the queue are not the main
    // thread's. When kMaxHandedMisses paths already wait, the caller does
    // both itself. Never waits for the client. Thread: any. Takes
    // handedLock, then (after it) waitLock when the fetcher waits for work;
    // shownPathsLock and requestLock when the hand-off is full.
    void handMiss(const std::string& path, bool urgent);
    static constexpr size_t kMaxHandedMisses = 4096;

    // The client pushed a state for `path`: its pending retry and back-off
    // go (FetchQueue::forget). Thread: any. Takes requestLock.
    void forgetRetry(const std::string& path);

    // Number of queued paths (fresh and failed), and of misses handed over
    // and not yet queued. Takes handedLock, then requestLock.
    size_t queuedCount();
    // Number of failed paths waiting for a retry. Takes requestLock.
    size_t retryCount();
    // The current back-off of `path` in seconds, 0 when none. Takes requestLock.
    long backoffOf(const std::string& path);

    // The request target for the state of `path` in the Space `spaceId`
    // rooted at `root` (a prefix of `path`): the path relative to the root
    // ("/" for the root itself), percent-encoded. Thread: any.
    static std::string overlayTarget(unsigned spaceId, const std::string& root,
                                     const std::string& path);
    // The state of a getFileOverlay reply as the fetcher takes it: a
    // non-empty object whose "overlay" is an unsigned 32-bit number (absent
    // or null read as 0); false for anything else. Thread: any.
    static bool readOverlayReply(const Json::Value& reply, LKOverlay* state);

  protected:
    bool doWork() override;
    bool workArrived() override { return newRequests.load(); }

  private:
    // Fetches the queued paths one by one until the queue is empty, a fetch
    // fails (the quiet second begins) or a stop is asked for; false after a
    // failed fetch. Worker only.
    bool fetchQueued();
    // Shortens the wait to the time the earliest failed path is due. Worker
    // only; takes requestLock.
    void waitForNextDue(long now);
    // Fetches and stores the state of one path; false when the request failed.
    bool loadRequest(std::string& path);
    struct Miss {
        std::string path;
        bool urgent;
    };
    // Takes the handed misses into *misses and remembers each as shown; the
    // caller queues them. Worker only. Takes handedLock, then shownPathsLock.
    void takeMisses(std::vector<Miss>* misses);
    // Queues what takeMisses took and empties it. Worker only; requestLock
    // held.
    void queueMissesLocked(std::vector<Miss>* misses);

    // Guarded by handedLock: the misses handed over, oldest first, at most
    // kMaxHandedMisses.
    std::vector<Miss> handed;
    ShellExtUtils::AdaptiveMutex handedLock;
    std::vector<Miss> takenMisses;  // worker only; swapped with `handed`

    FetchQueue requests;  // guarded by requestLock
    ShellExtUtils::AdaptiveMutex requestLock;
    // Nothing is sent before this (a failure's quiet second). Worker only.
    std::chrono::steady_clock::time_point quietUntil;
    // The last request failed: fresh paths are then taken newest first, since
    // the file shown last is the likeliest to be on screen, and a run of
    // failing paths queued before it must not hold it back. Worker only.
    bool failing = false;
    bool logTraffic;
    const Timing timing;
    long nextPurge = 0;  // worker thread only; 0 until the first pass
    // setReqest was called since the current pass began.
    std::atomic<bool> newRequests{false};
    // The fetcher ended a pass with nothing left to fetch and is about to
    // wait, or waits, for new work: the next setReqest must wake it. Cleared
    // by that setReqest and at the start of every pass; not set when the
    // wait is a failure's quiet time, which no request may cut short.
    std::atomic<bool> wantsWakeup{false};
};

static_assert(FetchQueue::kLimit == SpaceTables::kOverlayLimit,
              "the fetch queue holds no more paths than the cache keeps states");
