// The fetcher's queue: the order of fresh, urgent and failed paths, the
// back-offs and the bound.
#include "FetchQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The queue alone: order, back-off and bound, on a given clock.
std::string take(FetchQueue& queue, long now, bool newestFirst = false) {
    std::string path;
    return queue.pop(now, newestFirst, &path) ? path : "(none)";
}

TEST(FetchQueueTest, FreshPathsGoBeforeFailedOnesWhichWaitTheirBackoff) {
    FetchQueue queue;
    queue.push("/a");
    queue.push("/b");
    EXPECT_EQ("/a", take(queue, 100));
    queue.failed("/a", 100);
    EXPECT_FALSE(queue.push("/a"));  // shown again: it keeps its back-off
    queue.push("/c");
    EXPECT_EQ("/b", take(queue, 100));
    EXPECT_EQ("/c", take(queue, 100));
    EXPECT_EQ("(none)", take(queue, 100));  // /a is due at 101
    EXPECT_EQ("/a", take(queue, 101));
    EXPECT_EQ(0u, queue.size());
    // With newestFirst the latest fresh path goes first.
    for (const char* p : {"/x", "/y", "/z"}) queue.push(p);
    EXPECT_EQ("/z", take(queue, 0, true));
    EXPECT_EQ("/x", take(queue, 0, false));
}

TEST(FetchQueueTest, TheBackoffDoublesUpToItsCapAndIsResetBySuccessOrAPush) {
    FetchQueue queue;
    queue.push("/f");
    long now = 1000;
    std::vector<long> waits;
    for (int failures = 0; failures < 11; ++failures) {
        ASSERT_EQ("/f", take(queue, now));
        queue.failed("/f", now);
        long due = 0;
        ASSERT_TRUE(queue.nextDue(&due));
        waits.push_back(due - now);
        EXPECT_EQ("(none)", take(queue, due - 1));
        now = due;
    }
    EXPECT_EQ((std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}), waits);

    // A success forgets the back-off: the next failure waits 1 s again.
    ASSERT_EQ("/f", take(queue, now));
    queue.succeeded("/f");
    EXPECT_EQ(0, queue.backoffOf("/f"));
    ASSERT_TRUE(queue.push("/f"));
    ASSERT_EQ("/f", take(queue, now));
    queue.failed("/f", now);
    EXPECT_EQ(1, queue.backoffOf("/f"));

    // A state pushed by the client drops the pending retry and its back-off.
    ASSERT_EQ("/f", take(queue, now + 1));
    queue.failed("/f", now + 1);
    EXPECT_EQ(2, queue.backoffOf("/f"));
    queue.forget("/f");
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(0, queue.backoffOf("/f"));
    EXPECT_EQ("(none)", take(queue, now + 1000));
    ASSERT_TRUE(queue.push("/f"));  // a later miss queues it fresh
    EXPECT_EQ("/f", take(queue, now + 1));
}

TEST(FetchQueueTest, APathFailingWhileQueuedAgainKeepsOneEntry) {
    FetchQueue queue;
    queue.push("/f");
    ASSERT_EQ("/f", take(queue, 0));
    EXPECT_TRUE(queue.push("/f"));  // asked for again while its fetch runs
    queue.failed("/f", 0);
    EXPECT_EQ(1u, queue.size());
    EXPECT_EQ(1u, queue.retryCount());
}

TEST(FetchQueueTest, AFullQueueDropsTheRetryDueLastThenTheOldestFreshPath) {
    FetchQueue queue;
    const size_t limit = FetchQueue::kLimit;
    for (const char* p : {"/r1", "/r2"}) {
        queue.push(p);
        ASSERT_EQ(p, take(queue, 0));
    }
    queue.failed("/r1", 10);  // due at 11
    queue.failed("/r2", 0);   // due at 1
    for (size_t i = 0; queue.size() < limit; ++i) queue.push("/f" + std::to_string(i));
    EXPECT_EQ(limit, queue.size());
    queue.push("/new1");  // /r1, due last, goes
    EXPECT_EQ(limit, queue.size());
    EXPECT_EQ(0, queue.backoffOf("/r1"));
    EXPECT_EQ(1, queue.backoffOf("/r2"));
    queue.push("/new2");  // /r2 goes
    queue.push("/new3");  // no retry left: the oldest fresh path goes
    EXPECT_EQ(limit, queue.size());
    EXPECT_EQ(0u, queue.retryCount());
    EXPECT_EQ("/f1", take(queue, 100));
    EXPECT_EQ("/new3", take(queue, 100, true));
}

TEST(FetchQueueTest, UrgentPathsGoFirstNewestFirstAndAQueuedPathMovesToThem) {
    FetchQueue queue;
    for (const char* p : {"/a", "/b", "/c"}) queue.push(p);
    EXPECT_TRUE(queue.push("/u1", true));
    EXPECT_TRUE(queue.push("/b", true));   // queued already: moves to the urgent lane
    EXPECT_FALSE(queue.push("/b", true));  // nothing left to move
    EXPECT_FALSE(queue.push("/b"));        // a plain push leaves it urgent
    EXPECT_EQ(4u, queue.size());
    EXPECT_EQ("/b", take(queue, 0));
    EXPECT_EQ("/u1", take(queue, 0));
    EXPECT_EQ("/a", take(queue, 0));
    EXPECT_EQ("/c", take(queue, 0));
    EXPECT_EQ("(none)", take(queue, 0));

    // Failed paths keep their back-off, urgent or not; when failing, urgent
    // paths still go before the fresh ones taken newest first.
    queue.push("/f", true);
    ASSERT_EQ("/f", take(queue, 0));
    queue.failed("/f", 0);
    EXPECT_FALSE(queue.push("/f", true));
    for (const char* p : {"/x", "/y"}) queue.push(p);
    queue.push("/u2", true);
    EXPECT_EQ("/u2", take(queue, 0, true));
    EXPECT_EQ("/y", take(queue, 0, true));
    EXPECT_EQ("/x", take(queue, 0, true));
    EXPECT_EQ("/f", take(queue, 1));
}

TEST(FetchQueueTest, AFullQueueDropsPlainFreshPathsBeforeUrgentOnes) {
    FetchQueue queue;
    const size_t limit = FetchQueue::kLimit;
    queue.push("/old-urgent", true);
    queue.push("/plain");
    for (size_t i = 0; queue.size() < limit; ++i) queue.push("/u" + std::to_string(i), true);
    queue.push("/newest", true);  // the plain path goes, though newer than /old-urgent
    EXPECT_EQ(limit, queue.size());
    EXPECT_TRUE(queue.push("/plain"));  // dropped, so new again; only urgent paths were
                                        // left, so the oldest of them, /old-urgent, goes
    EXPECT_EQ(limit, queue.size());
    std::string path;
    size_t taken = 0;
    bool sawOldest = false;
    bool sawPlain = false;
    while (queue.pop(0, false, &path)) {
        ++taken;
        sawOldest = sawOldest || path == "/old-urgent";
        sawPlain = sawPlain || path == "/plain";
    }
    EXPECT_EQ(limit, taken);
    EXPECT_FALSE(sawOldest);
    EXPECT_TRUE(sawPlain);
}

// -- the fetcher against the peer ----------------------------------------------

}  // namespace
