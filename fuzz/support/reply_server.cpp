/*
 * Plays the peer of the code under test: it accepts connections on a Unix socket, reads one
 * request from each and answers with whatever bytes were last set. The constructor creates the
 * socket and starts a thread in loop(), which hands each connection to serve() and then closes it.
 * The caller's thread and the server's thread share the reply, the counters and the busy flag
 * under mu_. A caller sets the reply, runs its client call, then lets settle() return before it
 * reads the counts or sets the next reply.
 */
#include "reply_server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "socket_io.h"

namespace lkfuzz {

namespace {

using lktest::pollRetry;
using lktest::sendAll;

using Clock = std::chrono::steady_clock;

// Bound of every wait of the server: far above what a served input takes.
constexpr int kWaitMs = 2000;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "reply server: %s: %s\n", what, strerror(errno));
    abort();
}

std::string makeTempDir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string templ = std::string(base) + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in a
    // NUL.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
    return buf.data();
}

std::string& privateHome() {
    // Allocated and never freed, so the string is still alive when removePrivateHome reads it
    // during exit.
    static std::string& home = *new std::string;
    return home;
}

void removePrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(privateHome(), ignored);
}

// The Content-Length of a header block, 0 without one.
size_t contentLength(const std::string& head) {
    size_t pos = 0;
    // The search starts at the first line end, so the request line itself is never tested. For
    // "POST /x HTTP/1.1\r\nContent-Length: 5" the result is 5; strtoul skips the space.
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (strncasecmp(head.c_str() + pos, "content-length:", 15) == 0) {
            return strtoul(head.c_str() + pos + 15, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

void usePrivateHome() {
    if (!privateHome().empty()) return;
    privateHome() = makeTempDir("lkfuzz-home-");
    setenv("HOME", privateHome().c_str(), 1);
    atexit(removePrivateHome);
}

std::string httpReply(const std::string& body, int status) {
    return "HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ReplyServer::ReplyServer() {
    dir_ = makeTempDir("lkfuzz-peer-");
    path_ = dir_ + "/client.sock";
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe2");
    // Equal length is refused too: sun_path must also hold the closing NUL.
    if (path_.size() >= sizeof(sockaddr_un::sun_path)) fail("socket path too long");
    listenFd_ = lktest::listenAt(path_);
    if (listenFd_ < 0) fail("listen");
    // Started last, because loop() uses listenFd_ and stopPipe_ at once.
    thread_ = std::thread(&ReplyServer::loop, this);
}

// The byte in the stop pipe wakes the thread from its polls. The descriptors are closed only after
// the join, since the thread uses them until then, and the socket file goes before its directory
// because rmdir needs an empty one.
ReplyServer::~ReplyServer() {
    char c = 1;
    ssize_t ignored = write(stopPipe_[1], &c, 1);
    (void)ignored;
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

void ReplyServer::setReply(std::string bytes, size_t piece, bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(bytes);
    piece_ = piece;
    hold_ = hold;
}

bool ReplyServer::pendingConnection() const {
    pollfd pfd = {listenFd_, POLLIN, 0};
    return pollRetry(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

// The wait releases mu_, which loop() needs to change busy_. It lasts 1 ms at a time, so that the
// backlog and the 20 s deadline (10 * kWaitMs) are looked at again even without a notification.
void ReplyServer::settle() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(10 * kWaitMs);
    std::unique_lock<std::mutex> lock(mu_);
    while (busy_ || pendingConnection()) {
        if (Clock::now() > deadline) {
            fprintf(stderr, "reply server: a connection was not closed\n");
            abort();
        }
        cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

size_t ReplyServer::requestCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::string ReplyServer::lastRequestBody() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastBody_;
}

void ReplyServer::resetCounts() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_ = 0;
    lastBody_.clear();
}

void ReplyServer::loop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A stop wins over a connection that is ready at the same time.
        if (pollRetry(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
        {
            // Busy before the connection leaves the backlog: settle() sees
            // either the pending connection or this flag.
            std::lock_guard<std::mutex> lock(mu_);
            busy_ = true;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            close(fd);
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            busy_ = false;
        }
        cv_.notify_all();
    }
}

bool ReplyServer::readRequest(int fd, std::string* body) {
    std::string got;
    size_t headEnd = std::string::npos;
    size_t total = 0;
    char buf[4096];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = got.find("\r\n\r\n");
            // With the blank line at offset 40 and a Content-Length of 5, total is 40 + 4 + 5 =
            // 49, and the body is the 5 bytes from offset 44. Bytes beyond total are dropped.
            if (headEnd != std::string::npos)
                total = headEnd + 4 + contentLength(got.substr(0, headEnd));
        }
        if (headEnd != std::string::npos && got.size() >= total) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The bound applies to each wait, not to the whole request; a stop ends the read as well.
        if (pollRetry(fds, 2, kWaitMs) <= 0 || fds[1].revents) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    *body = got.substr(headEnd + 4, total - headEnd - 4);
    return true;
}

bool ReplyServer::drained(int fd) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        int unread = 0;
        // For a Unix socket on Linux this count stays above zero until the peer has read what was
        // sent. A failing ioctl counts as drained.
        if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) return true;
        pollfd pfd = {fd, POLLRDHUP, 0};
        if (pollRetry(&pfd, 1, 0) > 0) return false;  // the client has gone
        if (Clock::now() > deadline) return false;
        sched_yield();
    }
}

void ReplyServer::serve(int fd) {
    std::string body;
    if (!readRequest(fd, &body)) return;
    std::string reply;
    size_t piece;
    bool hold;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Counted before the first reply byte goes out, so a client that has its answer is already
        // in the count. A request that could not be read in full is not counted.
        ++requests_;
        lastBody_ = body;
        reply = reply_;
        piece = piece_ == 0 ? std::max<size_t>(reply.size(), 1) : piece_;
        hold = hold_;
    }
    for (size_t off = 0; off < reply.size(); off += piece) {
        const size_t len = std::min(piece, reply.size() - off);
        if (!sendAll(fd, reply.data() + off, len)) return;
        // A reply of 10 bytes in pieces of 4 goes out as 4, 4 and 2. Waiting between pieces keeps
        // two of them from merging in one receive; after the last there is nothing left to keep
        // apart.
        if (off + len < reply.size() && !drained(fd)) return;
    }
    if (hold) {
        // Until the client gives up (its time-out) and closes.
        char buf[512];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (pollRetry(fds, 2, kWaitMs) <= 0 || fds[1].revents) break;
            if (recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    }
    // Take what is still unread, so that closing does not reset the
    // client's connection before it has read the reply.
    char buf[512];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace lkfuzz
