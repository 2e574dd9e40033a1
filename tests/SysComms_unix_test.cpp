#include "SysComms_unix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_peer.h"
#include "test_env.h"

namespace {

using lktest::FakePeer;
using lktest::Step;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Reads until `want` bytes have arrived or a read gives 0.
std::string readAll(SysComms& c, size_t want) {
    std::string got;
    char buf[1024];
    while (got.size() < want) {
        long n = c.sys_readData(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(SysCommsTest, ConnectFailuresSayWhy) {
    FakePeer peer;
    ASSERT_TRUE(peer.listening());
    // A socket file that nobody listens on.
    std::string deaf = peer.dir() + "/deaf.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, deaf.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"", "Pipe name has not been set."},
        {peer.dir() + "/missing.sock", "connect()  failed: No such file or directory"},
        {deaf, "connect()  failed: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SysComms comms;
        comms.sys_setNamedPipe(c.path.c_str());
        EXPECT_FALSE(comms.sys_connect());
        EXPECT_TRUE(comms.sys_wasError());
        EXPECT_FALSE(comms.sys_didTimeout());
        EXPECT_FALSE(comms.sys_connected());
        EXPECT_EQ(c.error, comms.sys_getError());
    }
    close(fd);
    unlink(deaf.c_str());
}

TEST(SysCommsTest, ClosedChannelRefusesIoAndKeepsLastErrorText) {
    FakePeer peer;
    SysComms comms;
    char buf[8];
    EXPECT_FALSE(comms.sys_sendData("x", 1));
    EXPECT_EQ("sys_sendData(): Not connected", comms.sys_getError());
    EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));
    EXPECT_TRUE(comms.sys_wasError());
    EXPECT_EQ("sys_readData(): Not connected", comms.sys_getError());

    comms.sys_close();  // closing a closed channel changes nothing
    comms.sys_setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(comms.sys_connect());
    EXPECT_FALSE(comms.sys_wasError());
    EXPECT_EQ("sys_readData(): Not connected", comms.sys_getError());
}

TEST(SysCommsTest, ExchangesExactBytesAndSeesPeerClose) {
    FakePeer peer;
    peer.answer({Step::send("pong"), Step::close()});
    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(comms.sys_connect());
    EXPECT_TRUE(comms.sys_connected());

    EXPECT_TRUE(comms.sys_sendData("", 0));
    const std::string request = "GET /ping HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(comms.sys_sendData(request.data(), request.size()));
    EXPECT_EQ("pong", readAll(comms, 4));
    char buf[16];
    EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));  // the peer has closed
    EXPECT_FALSE(comms.sys_wasError());
    EXPECT_FALSE(comms.sys_didTimeout());
    EXPECT_TRUE(comms.sys_connected());  // only the owner closes
    EXPECT_EQ(request, peer.received(0));
}

TEST(SysCommsTest, ConnectOnConnectedChannelOpensNothing) {
    FakePeer peer;
    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(comms.sys_connect());
    ASSERT_TRUE(comms.sys_connect());
    ASSERT_TRUE(comms.sys_sendData("a", 1));
    comms.sys_close();
    EXPECT_FALSE(comms.sys_connected());

    // Connections are accepted in order: a stray second socket would take
    // index 1 and push this one to 2.
    SysComms next;
    next.sys_setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(next.sys_connect());
    ASSERT_TRUE(next.sys_sendData("b", 1));
    ASSERT_TRUE(peer.waitForConnections(2));
    ASSERT_TRUE(lktest::waitUntil([&] { return peer.received(1) == "b"; }));
    // The peer reads each connection on its own: "a" may still be on its way.
    EXPECT_TRUE(lktest::waitUntil([&] { return peer.received(0) == "a"; })) << peer.received(0);
}

TEST(SysCommsTest, LongPipeNameIsCutToTheAddressField) {
    FakePeer peer;
    peer.stop();
    const size_t field = sizeof(sockaddr_un{}.sun_path);
    ASSERT_LT(peer.dir().size() + 1, field);
    ASSERT_TRUE(peer.start(std::string(field - peer.dir().size() - 1, 's')));
    ASSERT_EQ(field, peer.path().size());

    SysComms comms;
    comms.sys_setNamedPipe((peer.path() + "-beyond-the-field").c_str());
    ASSERT_TRUE(comms.sys_connect()) << comms.sys_getError();
    ASSERT_TRUE(comms.sys_sendData("x", 1));
    EXPECT_TRUE(lktest::waitUntil([&] { return peer.received(0) == "x"; }));
}

TEST(SysCommsTest, OneDeadlineCoversEveryRead) {
    FakePeer peer;  // silent
    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    comms.sys_setTimeout(300);
    ASSERT_TRUE(comms.sys_connect());
    char buf[16];

    comms.sys_setStartTime();
    auto start = Clock::now();
    EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));
    long long first = msSince(start);
    EXPECT_TRUE(comms.sys_didTimeout());
    EXPECT_FALSE(comms.sys_wasError());
    EXPECT_GE(first, 290);
    EXPECT_LT(first, 1200);

    // No new start: the deadline has passed, so the next read gives up at its
    // first wait.
    start = Clock::now();
    EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));
    EXPECT_TRUE(comms.sys_didTimeout());
    EXPECT_LT(msSince(start), 100);
    EXPECT_EQ("", comms.sys_getError());  // a time-out sets no text
}

TEST(SysCommsTest, TimeoutWithoutStartTimeFailsAtFirstWait) {
    FakePeer peer;
    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    comms.sys_setTimeout(2000);
    ASSERT_TRUE(comms.sys_connect());
    char buf[16];
    auto start = Clock::now();
    EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));
    EXPECT_TRUE(comms.sys_didTimeout());
    EXPECT_LT(msSince(start), 100);
}

TEST(SysCommsTest, SendWaitsWhileFullAndTimesOutOnStuckPeer) {
    // Far more than a Unix socket buffers, so send() must wait for room.
    const std::string big(4 << 20, 'z');
    {
        FakePeer reader;  // reads and records everything
        SysComms comms;
        comms.sys_setNamedPipe(reader.path().c_str());
        ASSERT_TRUE(comms.sys_connect());
        EXPECT_TRUE(comms.sys_sendData(big.data(), big.size()));
        comms.sys_close();
        ASSERT_TRUE(reader.waitForClosed(1));
        EXPECT_EQ(big.size(), reader.received(0).size());
    }
    {
        FakePeer stuck;
        stuck.script({Step::delay(10000)});  // reads nothing; ends when the peer stops
        SysComms comms;
        comms.sys_setNamedPipe(stuck.path().c_str());
        comms.sys_setTimeout(300);
        ASSERT_TRUE(comms.sys_connect());
        comms.sys_setStartTime();
        auto start = Clock::now();
        EXPECT_FALSE(comms.sys_sendData(big.data(), big.size()));
        EXPECT_TRUE(comms.sys_didTimeout());
        EXPECT_FALSE(comms.sys_wasError());
        EXPECT_LT(msSince(start), 1200);
    }
}

TEST(SysCommsTest, SendToVanishedPeerFailsWithoutSignal) {
    // With the default action a SIGPIPE would end this test process.
    struct sigaction dfl = {}, old;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);

    FakePeer peer;
    peer.script({Step::close()});
    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    ASSERT_TRUE(comms.sys_connect());
    ASSERT_TRUE(peer.waitForClosed(1));
    EXPECT_FALSE(comms.sys_sendData("x", 1));
    EXPECT_TRUE(comms.sys_wasError());
    EXPECT_EQ("send()  failed: Broken pipe", comms.sys_getError());
    EXPECT_TRUE(comms.sys_connected());

    sigaction(SIGPIPE, &old, nullptr);
}

// Makes opening a descriptor fail while it lives (the soft limit at the
// lowest free number); restores the limit when destroyed.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() {
        getrlimit(RLIMIT_NOFILE, &old_);
        const int fd = dup(STDERR_FILENO);
        if (fd < 0) return;
        close(fd);
        rlimit limited = old_;
        limited.rlim_cur = static_cast<rlim_t>(fd);
        setrlimit(RLIMIT_NOFILE, &limited);
    }
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &old_); }

  private:
    rlimit old_;
};

TEST(SysCommsTest, ShutdownFromAnotherThreadEndsTheWaitAtOnceOrWithinASlice) {
    struct Case {
        const char* name;
        bool wakeDescriptor;  // false: made when no descriptor was free
        int withinMs;
    };
    // The wait slice is a second: a wait woken by the stop ends well before
    // it; one that only sees the flag after its slice, within it.
    for (const Case& c : {Case{"woken", true, 500}, Case{"no wake-up descriptor", false, 1200}}) {
        SCOPED_TRACE(c.name);
        FakePeer peer;  // silent
        std::unique_ptr<SysComms> made;
        if (c.wakeDescriptor) {
            made = std::make_unique<SysComms>();
        } else {
            NoFreeDescriptor none;
            made = std::make_unique<SysComms>();
        }
        SysComms& comms = *made;
        comms.sys_setNamedPipe(peer.path().c_str());
        ASSERT_TRUE(comms.sys_connect());  // no time-out: the wait has no end of its own

        std::promise<long> result;
        std::future<long> done = result.get_future();
        std::thread reader([&] {
            char buf[16];
            result.set_value(comms.sys_readData(buf, sizeof buf));
        });
        ASSERT_TRUE(peer.waitForConnections(1));
        // Let the reader reach its wait.
        std::this_thread::sleep_for(milliseconds(50));

        auto start = Clock::now();
        comms.sys_shutdown();
        ASSERT_EQ(std::future_status::ready, done.wait_for(milliseconds(c.withinMs)));
        long long took = msSince(start);
        reader.join();
        EXPECT_EQ(0, done.get());
        EXPECT_TRUE(comms.sys_wasError());
        EXPECT_EQ("Shutdown", comms.sys_getError());
        RecordProperty(std::string("shutdown_to_return_ms ") + c.name, std::to_string(took));

        // One-way: a new connection of the same channel still ends its waits.
        comms.sys_close();
        ASSERT_TRUE(comms.sys_connect());
        char buf[16];
        start = Clock::now();
        EXPECT_EQ(0, comms.sys_readData(buf, sizeof buf));
        EXPECT_EQ("Shutdown", comms.sys_getError());
        EXPECT_LT(msSince(start), 500);
    }
}

// Holds every free descriptor below `floor`, so that the next one opened lies
// at or above it; gives them back and restores the limit when destroyed.
class LowDescriptors {
  public:
    explicit LowDescriptors(int floor) {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit raised = old_;
        raised.rlim_cur = raised.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
        for (;;) {
            int fd = dup(STDERR_FILENO);
            if (fd < 0) break;
            if (fd >= floor) {
                close(fd);
                break;
            }
            held_.push_back(fd);
        }
    }
    ~LowDescriptors() {
        for (int fd : held_) close(fd);
        setrlimit(RLIMIT_NOFILE, &old_);
    }
    // The number the next descriptor will get.
    static int next() {
        int fd = dup(STDERR_FILENO);
        if (fd >= 0) close(fd);
        return fd;
    }

  private:
    rlimit old_;
    std::vector<int> held_;
};

TEST(SysCommsTest, WorksOnDescriptorAboveSelectLimit) {
    FakePeer peer;
    // The answer comes late, so the read must wait on the descriptor.
    peer.answer({Step::delay(100), Step::send("HTTP/1.1 200 OK\r\n\r\n")});
    LowDescriptors low(1100);
    int expected = LowDescriptors::next();
    if (expected < 1100) GTEST_SKIP() << "RLIMIT_NOFILE hard limit too low";

    SysComms comms;
    comms.sys_setNamedPipe(peer.path().c_str());
    comms.sys_setTimeout(2000);
    ASSERT_TRUE(comms.sys_connect());
    EXPECT_GT(LowDescriptors::next(), expected);  // the socket took `expected`
    comms.sys_setStartTime();
    const std::string request = "GET /x HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(comms.sys_sendData(request.data(), request.size()));
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", readAll(comms, 19));
    EXPECT_FALSE(comms.sys_wasError()) << comms.sys_getError();
    EXPECT_FALSE(comms.sys_didTimeout());
    EXPECT_EQ(request, peer.received(0));
    RecordProperty("socket_descriptor", std::to_string(expected));
}

TEST(SysCommsTest, RefusesPeerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
    struct Case {
        uid_t uid;
        bool accepted;
    };
    for (const Case& c : {Case{65534, false}, Case{geteuid(), true}}) {
        SCOPED_TRACE(c.uid);
        lktest::ForeignPeer peer(c.uid, c.uid == 0 ? 0 : 65534, reply);
        ASSERT_TRUE(peer.ok()) << peer.error();
        SysComms comms;
        comms.sys_setNamedPipe(peer.path().c_str());
        comms.sys_setTimeout(2000);
        if (!c.accepted) {
            EXPECT_FALSE(comms.sys_connect());
            EXPECT_FALSE(comms.sys_connected());
            EXPECT_TRUE(comms.sys_wasError());
            EXPECT_EQ(
                "connect()  failed: peer uid 65534 is not ours (" + std::to_string(geteuid()) + ")",
                comms.sys_getError());
            continue;
        }
        ASSERT_TRUE(comms.sys_connect()) << comms.sys_getError();
        comms.sys_setStartTime();
        ASSERT_TRUE(comms.sys_sendData("GET / HTTP/1.1\r\n\r\n", 18));
        EXPECT_EQ(reply, readAll(comms, reply.size()));
    }
}

}  // namespace
