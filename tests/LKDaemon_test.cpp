// The worker framework: start handshake, waits, wake-ups, stop, and the
// shared connection steps, with a worker whose passes the test scripts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ShellExtCache.h"
#include "fake_peer.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class TestDaemon : public LKDaemon {
  public:
    explicit TestDaemon(const std::string& pipe = "/nonexistent/larkspire.sock")
        : LKDaemon("TestDaemon", nullptr, pipe.c_str()) {}
    // The worker's thread calls the doWork override and uses the members below, so it is stopped
    // here: by the time the base destructor runs, they are already destroyed.
    ~TestDaemon() override { stop(); }

    void setWait(unsigned ms) { waitTime = ms; }
    bool stopAsked() const { return stopRequested.load(); }
    int passes() const { return passCount.load(); }
    // Passes count from 0, and at() throws for one that has not begun, so wait for passes() to
    // reach i + 1 first.
    Clock::time_point passStart(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return starts.at(i);
    }
    Clock::time_point passEnd(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return ends.at(i);
    }
    std::vector<unsigned> waitsSeenAtPassStart() {
        std::lock_guard<std::mutex> guard(lock);
        return waitsSeen;
    }
    using LKDaemon::checkHttpStatus;
    using LKDaemon::con;
    using LKDaemon::reconnect;

    // Replaces the creation of the thread (null: pthread_create's).
    using Creator = std::function<int(void* (*)(void*), void*)>;
    Creator creator;

    // The body of each pass; returns what doWork returns.
    std::function<bool(TestDaemon&)> pass = [](TestDaemon&) { return true; };

  protected:
    int createThread(void* (*entry)(void*), void* arg) override {
        return creator ? creator(entry, arg) : LKDaemon::createThread(entry, arg);
    }
    bool doWork() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            starts.push_back(Clock::now());
            waitsSeen.push_back(waitsBegun());
        }
        const bool again = pass(*this);
        {
            std::lock_guard<std::mutex> guard(lock);
            ends.push_back(Clock::now());
        }
        ++passCount;
        return again;
    }

  private:
    std::mutex lock;
    std::vector<Clock::time_point> starts, ends;
    std::vector<unsigned> waitsSeen;
    std::atomic<int> passCount{0};
};

// A gate a pass or a thread can be held at.
class Gate {
  public:
    // A gate stays open, so it does not matter whether open() or await() comes first.
    void open() {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        cv.notify_all();
    }
    void await() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return opened; });
    }

  private:
    std::mutex lock;
    std::condition_variable cv;
    bool opened = false;
};

class DaemonTest : public testing::Test {
  protected:
    void SetUp() override {
        lktest::enableLog(1);
        lktest::clearLog();
        LKDaemon::connect_attempts = 0;
    }
};

TEST_F(DaemonTest, WaitTimeZeroWaitsUntilWokenUp) {
    TestDaemon daemon;
    daemon.setWait(0);
    ASSERT_TRUE(daemon.start());
    // The wake-up below must not come while the first pass still runs, as it would be lost.
    ASSERT_TRUE(lktest::waitUntil([&] { return daemon.waitsBegun() == 1; }));
    std::this_thread::sleep_for(200ms);  // an unbounded wait: nothing may happen meanwhile
    EXPECT_EQ(1, daemon.passes());
    const auto wokenAt = Clock::now();
    daemon.wakeupLK();
    ASSERT_TRUE(lktest::waitUntil([&] { return daemon.passes() == 2; }));
    EXPECT_GE(daemon.passStart(1), wokenAt);
}

TEST_F(DaemonTest, AFalsePassStartsTheNextOneWithoutWaiting) {
    TestDaemon daemon;
    daemon.pass = [](TestDaemon& self) { return self.passes() >= 4; };  // passes 1-4 say "go on"
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(lktest::waitUntil([&] { return daemon.waitsBegun() == 1; }));
    // Passes 1 to 4 see counts 0 to 3 and return false; the fifth sees 4 and returns true. All
    // five therefore began before the first wait.
    EXPECT_EQ((std::vector<unsigned>{0, 0, 0, 0, 0}), daemon.waitsSeenAtPassStart());
}

TEST_F(DaemonTest, AWakeUpDuringAPassIsLost) {
    TestDaemon daemon;
    daemon.setWait(500);
    Gate inPass, release;
    daemon.pass = [&](TestDaemon& self) {
        if (self.passes() == 0) {
            inPass.open();
            release.await();
        }
        return true;
    };
    ASSERT_TRUE(daemon.start());
    inPass.await();
    // The first pass is held between the two gates here, so the wake-up surely falls inside it.
    daemon.wakeupLK();
    release.open();
    ASSERT_TRUE(lktest::waitUntil([&] { return daemon.passes() == 2; }, 3000ms));
    // Had the wake-up been kept, the second pass would follow almost at once. The full wait is 500
    // ms; 400 leaves room for timing error.
    EXPECT_GE(daemon.passStart(1) - daemon.passEnd(0), 400ms);
}

TEST_F(DaemonTest, StopBeforeTheLoopBeginsRunsNoPass) {
    Gate gate;
    {
        TestDaemon daemon;
        daemon.creator = [&gate](void* (*entry)(void*), void* arg) {
            std::thread([&gate, entry, arg] {
                gate.await();
                entry(arg);
            }).detach();
            return 0;
        };
        EXPECT_TRUE(daemon.start());  // the thread is held: a slow start
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            daemon.stop();
            stopped = true;
        });
        EXPECT_FALSE(stopped.load());
        // The thread may enter its loop only once the stop has been asked for.
        EXPECT_TRUE(lktest::waitUntil([&] { return daemon.stopAsked(); }));
        gate.open();
        stopper.join();
        EXPECT_TRUE(daemon.isFinished());
        EXPECT_EQ(0, daemon.passes());
        const auto before = Clock::now();
        daemon.stop();  // a second stop returns at once
        EXPECT_LT(Clock::now() - before, 100ms);
    }
    EXPECT_NE(
        std::string::npos,
        lktest::logText().find("Info):LKDaemon thread was slow to start, may not be running\n"));
}

TEST_F(DaemonTest, AThreadThatCannotBeCreatedIsReportedAndStopReturns) {
    TestDaemon daemon;
    daemon.creator = [](void* (*)(void*), void*) { return EAGAIN; };
    EXPECT_FALSE(daemon.start());
    const auto before = Clock::now();
    daemon.stop();
    EXPECT_LT(Clock::now() - before, 100ms);
    EXPECT_EQ(0, daemon.passes());
    EXPECT_NE(std::string::npos,
              lktest::logText().find("Error):LKDaemon TestDaemon thread could not be created: "));
}

TEST_F(DaemonTest, CreationAndReleaseAreLogged) {
    {
        TestDaemon daemon;
    }
    const std::string log = lktest::logText();
    EXPECT_NE(std::string::npos, log.find("Info):LKDaemon TestDaemon Created.\n"));
    EXPECT_NE(std::string::npos, log.find("Info):LKDaemon TestDaemon Released.\n"));
}

TEST_F(DaemonTest, OnlyTheFirstThreeFailedConnectsOfARunAreLogged) {
    const std::string line = "Info):Connection error in TestDaemon: connect()  failed: ";
    TestDaemon down, other;
    // The order is down, other, down, other: four failures across two workers, of which three are
    // logged, though all four are counted.
    for (int i = 0; i < 4; ++i) (i % 2 ? other : down).reconnect();  // either worker counts
    EXPECT_EQ(3u, lktest::countOf(lktest::logText(), line));
    EXPECT_EQ(4u, LKDaemon::connect_attempts.load());

    lktest::FakePeer peer;
    TestDaemon up(peer.path());
    // A successful connect sets the shared count back to 0, so the next failure, by another
    // worker, is logged again as the fourth line.
    up.reconnect();
    EXPECT_TRUE(up.con.connected());
    EXPECT_EQ(0u, LKDaemon::connect_attempts.load());
    down.reconnect();
    EXPECT_EQ(4u, lktest::countOf(lktest::logText(), line));
    up.reconnect();  // already connected: nothing
    EXPECT_TRUE(peer.waitForConnections(1));
    // This wait is expected to run out: a second connection within 300 ms would mean that the
    // repeated call had connected again.
    EXPECT_FALSE(peer.waitForConnections(2, 300ms));
}

TEST_F(DaemonTest, CheckHttpStatusLogsTheConnectionsError) {
    TestDaemon daemon;
    // Before any connect there is no error to report, so the check passes.
    EXPECT_TRUE(daemon.checkHttpStatus());
    daemon.reconnect();
    EXPECT_FALSE(daemon.checkHttpStatus());
    EXPECT_NE(std::string::npos, lktest::logText().find("Error):TestDaemon : connect()  failed: "));
}

TEST_F(DaemonTest, StopEndsAPassBlockedOnTheClientWithinAboutASecond) {
    lktest::FakePeer peer;  // accepts and never answers
    TestDaemon daemon(peer.path());
    daemon.pass = [](TestDaemon& self) {
        self.reconnect();
        self.con.readLine();  // no time-out: blocks until the connection is shut down
        return true;
    };
    ASSERT_TRUE(daemon.start());
    // Makes sure the stop comes after the worker has connected, and not before its first pass.
    ASSERT_TRUE(peer.waitForConnections(1));
    const auto before = Clock::now();
    daemon.stop();
    EXPECT_LT(Clock::now() - before, 1500ms);
    EXPECT_TRUE(daemon.con.wasError());
    // The error text shows that the read was ended by the stop and not by the peer.
    EXPECT_EQ("Shutdown", daemon.con.getError());
}

}  // namespace
