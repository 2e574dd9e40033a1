#include "fake_peer.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "socket_io.h"

namespace lktest {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
    // The cast keeps bytes above 127 from reaching tolower() as negative values, for which its
    // behaviour is undefined.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---- steps and helpers ----

Step Step::request() {
    return Step{Kind::Request, {}, 0, 0};
}
Step Step::send(std::string bytes, size_t chunk) {
    return Step{Kind::Send, std::move(bytes), chunk, 0};
}
Step Step::flood(size_t count, char fill) {
    return Step{Kind::Flood, std::string(1, fill), count, 0};
}
Step Step::delay(int ms) {
    return Step{Kind::Delay, {}, 0, ms};
}
Step Step::close() {
    return Step{Kind::Close, {}, 0, 0};
}
Step Step::silent() {
    return Step{Kind::Silent, {}, 0, 0};
}
Step Step::stream() {
    return Step{Kind::Stream, {}, 0, 0};
}

// A header sent with an empty value gives the same "" as a missing one; search `headers` to tell
// them apart.
std::string Request::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
}

// The length counts bytes, not characters: httpReply("hi") gives "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\n\r\nhi".
std::string httpReply(const std::string& body, int status, const std::string& reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The blank line ends the event. Only one "data: " prefix is written, so `json` must be a single
// line.
std::string sseEvent(const std::string& json) {
    return "data: " + json + "\n\n";
}

Script reply(const std::string& body, int status, const std::string& reason) {
    return {Step::send(httpReply(body, status, reason))};
}

// Sends no Content-Length, so the body lasts until the connection ends. There is no Request step
// in it either: queue it with answer(), which adds one, or return it from a handler, whose request
// has already been read.
Script eventStream() {
    return {Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"),
            Step::stream()};
}

bool linkAsClientSocket(const FakePeer& peer) {
    const char* home = getenv("HOME");
    if (home == nullptr) return false;
    const std::string dir = std::string(home) + "/.larkspire";
    // A directory left by an earlier call is fine; any other failure ends here.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string link = dir + "/.shell-extension";
    // symlink() refuses to replace an existing name, so an old link goes first. The result is
    // ignored because there may be none.
    unlink(link.c_str());
    // The link holds the path as it is now. After start() with another name it still points to the
    // old socket, so link again.
    return symlink(peer.path().c_str(), link.c_str()) == 0;
}

FakePeer& processPeer() {
    static FakePeer* peer = new FakePeer;
    return *peer;
}

std::string makeTempDir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (!base || !*base) base = "/tmp";
    std::string templ = std::string(base) + "/" + prefix + "XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

// ---- FakePeer ----

struct FakePeer::Conn {
    // Position in conns_, set before the worker starts and fixed from then on, so the worker reads
    // it without a lock.
    size_t index = 0;
    // Held for each write and for the close, so that a push from the test's thread cannot hit a
    // descriptor that was closed in between.
    std::mutex writeMu;
    int fd = -1;             // guarded by writeMu; -1 once closed
    bool streaming = false;  // guarded by FakePeer::mu_
    std::string received;    // guarded by FakePeer::mu_
};

// If no directory could be made, path_ stays empty, nothing listens, and later start() calls
// return false.
FakePeer::FakePeer() {
    dir_ = makeTempDir("lkpeer-");
    if (!dir_.empty()) {
        path_ = dir_ + "/peer.sock";
        start();
    }
}

FakePeer::~FakePeer() {
    stop();
    // rmdir() removes only an empty directory, so stop() has to unlink the socket first.
    if (!dir_.empty()) rmdir(dir_.c_str());
}

bool FakePeer::listening() const {
    return listenFd_ >= 0;
}

bool FakePeer::start(const std::string& name) {
    // While already listening this returns true and ignores `name`; call stop() first to move to
    // another path.
    if (listenFd_ >= 0 || dir_.empty()) return listenFd_ >= 0;
    if (!name.empty()) path_ = dir_ + "/" + name;
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) return false;
    listenFd_ = listenAt(path_);
    if (listenFd_ < 0) {
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        // Back to -1, so that a later stop() neither writes to nor closes descriptors that are
        // gone.
        stopPipe_[0] = stopPipe_[1] = -1;
        return false;
    }
    acceptor_ = std::thread(&FakePeer::acceptLoop, this, listenFd_, stopPipe_[0]);
    return true;
}

// The order matters: wake the threads, join the acceptor so that no worker can be added, join the
// workers, and only then close the descriptors they poll. Calling it again does nothing, since
// each part checks its own state.
void FakePeer::stop() {
    if (stopPipe_[1] >= 0) {
        char c = 1;
        // Nobody reads this byte, so the pipe stays readable and wakes the acceptor and every
        // worker, not just the first to look.
        ssize_t ignored = write(stopPipe_[1], &c, 1);
        (void)ignored;
    }
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The list is moved out and joined without mu_, because a worker needs mu_ to record its
        // close and set its done flag before it can end.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(path_.c_str());
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void FakePeer::answer(const std::string& bytes) {
    answer(Script{Step::send(bytes)});
}

// answer("x") queues {Request, Send "x"}, so the reply goes out only after a whole request has
// been read.
void FakePeer::answer(Script steps) {
    steps.insert(steps.begin(), Step::request());
    script(std::move(steps));
}

// Scripts are taken when a connection is accepted, not when its request arrives. One queued after
// the client has connected goes to the next connection.
void FakePeer::script(Script steps) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(steps));
}

// Connections already in handler mode use the new handler from their next request on. One accepted
// when there was neither script nor handler stays silent.
void FakePeer::onRequest(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
}

// Collects the streams under mu_ and writes after releasing it, so a slow client does not stop
// workers from recording. A stream may end in between, hence the second look at fd under writeMu.
// True means at least one stream took all the bytes.
bool FakePeer::push(const std::string& bytes) {
    std::vector<std::shared_ptr<Conn>> streams;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& c : conns_) {
            if (c->streaming) streams.push_back(c);
        }
    }
    bool any = false;
    for (auto& c : streams) {
        std::lock_guard<std::mutex> lock(c->writeMu);
        if (c->fd >= 0 && sendAll(c->fd, bytes.data(), bytes.size())) any = true;
    }
    return any;
}

// Returns before the streams are finished: each worker sees the end in readMore() and then calls
// finish(). Use waitForClosed() to wait for that.
void FakePeer::closeStreams() {
    std::vector<std::shared_ptr<Conn>> streams;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& c : conns_) {
            if (c->streaming) streams.push_back(c);
        }
    }
    for (auto& c : streams) {
        std::lock_guard<std::mutex> lock(c->writeMu);
        // shutdown, not close: the connection's thread still polls the
        // descriptor and closes it itself.
        if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }
}

size_t FakePeer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return conns_.size();
}

size_t FakePeer::closedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

size_t FakePeer::subscriberCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (auto& c : conns_) n += c->streaming ? 1 : 0;
    return n;
}

std::vector<Request> FakePeer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

size_t FakePeer::requestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

std::string FakePeer::received(size_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    return index < conns_.size() ? conns_[index]->received : std::string();
}

// The predicate runs with mu_ held, so it may read guarded members directly but must not call
// public methods such as subscriberCount(), which would lock mu_ again. Whatever changes a watched
// value must call cv_.notify_all() afterwards.
template <class Pred>
bool FakePeer::waitUntil(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, pred);
}

// The count covers the peer's whole life: to wait for a second connection pass 2, not 1.
bool FakePeer::waitForConnections(size_t n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return conns_.size() >= n; }, timeout);
}

bool FakePeer::waitForRequests(size_t n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return requests_.size() >= n; }, timeout);
}

bool FakePeer::waitForClosed(size_t n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return closed_ >= n; }, timeout);
}

// Unlike the other counts this one can fall, so a stream that opens and closes quickly may be
// missed.
bool FakePeer::waitForSubscribers(size_t n, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            size_t open = 0;
            for (auto& c : conns_) open += c->streaming ? 1 : 0;
            return open >= n;
        },
        timeout);
}

void FakePeer::acceptLoop(int listenFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (pollRetry(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;  // EAGAIN after a client gave up, EINTR, ...

        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        Script script;
        bool useHandler = false;
        std::list<Worker> finished;
        // Shared by the Worker entry and its thread, so the flag stays valid for whichever of them
        // lasts longer.
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard<std::mutex> lock(mu_);
            conn->index = conns_.size();
            conns_.push_back(conn);
            // The plan is fixed here for the whole connection; a queued script is used up even if
            // the client never sends a byte.
            if (!queued_.empty()) {
                script = std::move(queued_.front());
                queued_.pop_front();
            } else if (handler_) {
                useHandler = true;
            } else {
                script = {Step::silent()};
            }
            // Reap the threads of ended connections: a fetcher test may open
            // hundreds in a row.
            for (auto it = workers_.begin(); it != workers_.end();) {
                // Taken before the splice, after which `it` belongs to `finished` and stepping on
                // from it would walk the wrong list.
                auto next = std::next(it);
                if (*it->done) finished.splice(finished.end(), workers_, it);
                it = next;
            }
            workers_.push_back(Worker{std::thread(), done});
            // The thread may start at once but waits whenever it needs mu_, so it cannot mark
            // itself done before its entry is complete.
            workers_.back().thread = std::thread([this, conn, script, useHandler, stopFd, done] {
                serve(conn, script, useHandler, stopFd);
                std::lock_guard<std::mutex> lock(mu_);
                *done = true;
            });
        }
        cv_.notify_all();
        // Joined outside mu_. These threads set their flag as their last act, so the wait is
        // short.
        for (auto& w : finished) w.thread.join();
    }
}

// A script runs once and the connection closes; a handler is asked again for each request until
// reading or a step ends the conversation. Both ways lead to finish(), which does nothing if a
// Close step already ran it.
void FakePeer::serve(std::shared_ptr<Conn> conn, Script script, bool useHandler, int stopFd) {
    std::string pending;  // received and not yet taken by a Request step
    if (!useHandler) {
        run(*conn, script, stopFd, pending);
    } else {
        for (;;) {
            Request req;
            if (!readRequest(*conn, stopFd, pending, &req)) break;
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Copied under the lock and called without it, so a handler may use the peer's own
                // methods and several connections can be answered at once.
                handler = handler_;
            }
            if (!run(*conn, handler(req), stopFd, pending)) break;
        }
    }
    finish(*conn);
}

// True means that every step ran and the connection is still open, so a handler connection goes on
// to its next request. `pending` carries bytes read too early from one step or request to the
// next.
bool FakePeer::run(Conn& conn, const Script& steps, int stopFd, std::string& pending) {
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::Request: {
                Request req;
                if (!readRequest(conn, stopFd, pending, &req)) return false;
                break;
            }
            case Step::Kind::Send: {
                // Ten bytes with chunk 4 go out as 4, 4 and 2; chunk 0 sends all in one piece.
                // With no bytes the loop is skipped, so a piece size of 0 cannot stall it.
                size_t piece = step.chunk ? step.chunk : step.bytes.size();
                for (size_t off = 0; off < step.bytes.size(); off += piece) {
                    size_t len = std::min(piece, step.bytes.size() - off);
                    int fd;
                    {
                        std::lock_guard<std::mutex> lock(conn.writeMu);
                        if (conn.fd < 0 || !sendAll(conn.fd, step.bytes.data() + off, len)) {
                            return false;
                        }
                        // Used below without the lock, which is sound because only this thread
                        // closes the descriptor.
                        fd = conn.fd;
                    }
                    // Nothing follows the last piece, so there is no need to wait for it to be
                    // read.
                    if (step.chunk == 0 || off + len >= step.bytes.size()) continue;
                    // Wait until the client has taken this piece (nothing of
                    // ours left unread in the socket), so the next arrives in a
                    // receive of its own.
                    auto deadline = Clock::now() + kPeerWait;
                    for (;;) {
                        int unread = 0;
                        if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) break;
                        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLRDHUP, 0}};
                        // Nothing signals that the client has read, so the queue is checked again
                        // about every millisecond, while a stop or a hang-up still ends the wait.
                        pollRetry(fds, 2, 1);
                        if (fds[0].revents) return false;
                        if (fds[1].revents) return false;  // the client hung up
                        // A client that does not read within kPeerWait gets the next piece anyway;
                        // the step does not fail.
                        if (Clock::now() > deadline) break;
                    }
                }
                break;
            }
            case Step::Kind::Flood: {
                // Waits for room before each write, so that stop() ends a
                // flood into a client that has stopped reading.
                const std::string piece(64 * 1024, step.bytes[0]);
                // Counts down by what the socket really took. A flood of 100000 bytes offers 65536
                // first and, if all of that is taken, the remaining 34464.
                for (size_t left = step.chunk; left > 0;) {
                    std::lock_guard<std::mutex> lock(conn.writeMu);
                    if (conn.fd < 0) return false;
                    pollfd fds[2] = {{stopFd, POLLIN, 0}, {conn.fd, POLLOUT, 0}};
                    if (pollRetry(fds, 2, -1) < 0 || fds[0].revents != 0) return false;
                    if ((fds[1].revents & (POLLERR | POLLHUP)) != 0) return false;
                    if ((fds[1].revents & POLLOUT) == 0) continue;
                    // MSG_DONTWAIT keeps the wait in the poll above, where the stop pipe is
                    // watched. MSG_NOSIGNAL turns a closed client into an error instead of a
                    // SIGPIPE that would kill the test.
                    ssize_t n = send(conn.fd, piece.data(), std::min(left, piece.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                    if (n <= 0) return false;
                    left -= static_cast<size_t>(n);
                }
                break;
            }
            case Step::Kind::Delay: {
                pollfd fds[1] = {{stopFd, POLLIN, 0}};
                auto end = Clock::now() + std::chrono::milliseconds(step.ms);
                for (;;) {
                    auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
                    if (left.count() <= 0) break;
                    // The extra millisecond makes up for the fraction cut off by the cast: 99.9 ms
                    // left becomes 99 and waits 100. The poll watches only the stop pipe, so a
                    // client that hangs up does not shorten the pause.
                    if (pollRetry(fds, 1, static_cast<int>(left.count()) + 1) > 0) return false;
                }
                break;
            }
            case Step::Kind::Close:
                // Closes now rather than when serve() ends; returning false drops any steps that
                // follow.
                finish(conn);
                return false;
            case Step::Kind::Silent:
                // What arrives here is kept as raw bytes for received() but never parsed, so it
                // does not show up in requests().
                while (readMore(conn, stopFd, pending)) {
                }
                return false;
            case Step::Kind::Stream: {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    conn.streaming = true;
                }
                cv_.notify_all();
                // Reading goes on only to record bytes and to notice the end of the connection;
                // the events are written by push() from other threads.
                while (readMore(conn, stopFd, pending)) {
                }
                return false;
            }
        }
    }
    return true;
}

// Waits for and takes one batch of bytes. False means the client closed, reading failed or the
// peer is stopping; a stop wins even when data is waiting, which finish() then collects.
bool FakePeer::readMore(Conn& conn, int stopFd, std::string& pending) {
    for (;;) {
        pollfd fds[2] = {{conn.fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (pollRetry(fds, 2, -1) < 0 || fds[1].revents) return false;
        char buf[4096];
        ssize_t n = recv(conn.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        // Kept twice: `pending` is used up by parsing, while `received` holds everything for the
        // test.
        pending.append(buf, static_cast<size_t>(n));
        {
            std::lock_guard<std::mutex> lock(mu_);
            conn.received.append(buf, static_cast<size_t>(n));
        }
        cv_.notify_all();
        return true;
    }
}

// Reads until the blank line, parses the head, then reads until the body is complete. A request
// cut short returns false and appears only in received().
bool FakePeer::readRequest(Conn& conn, int stopFd, std::string& pending, Request* out) {
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(conn, stopFd, pending)) return false;
    }
    Request req;
    req.connection = conn.index;
    std::string head = pending.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, giving "GET", "/x" and "HTTP/1.1". With a
    // space missing, the later parts stay empty and the last one found takes the rest of the line.
    size_t sp1 = first.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    if (sp1 != std::string::npos) req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    if (sp2 != std::string::npos) req.version = first.substr(sp2 + 1);
    size_t bodyLen = 0;
    // `pos` stands on the "\r\n" before the next header line. It is npos at once when there are no
    // headers, and after the last one, because `head` excludes the closing blank line.
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // Drops leading blanks only. If the value is all blanks the search gives npos and the
            // whole value is erased.
            value.erase(0, value.find_first_not_of(" \t"));
            req.headers.emplace_back(line.substr(0, colon), value);
            // The only header that sets the body length: without it, or with a value that is not a
            // number, the body is empty. If it is repeated, the last one counts.
            if (lower(line.substr(0, colon)) == "content-length") {
                bodyLen = strtoul(value.c_str(), nullptr, 10);
            }
        }
        pos = end;
    }
    // The 4 is the "\r\n\r\n". "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" has headEnd 34,
    // so total is 34 + 4 + 5 = 43.
    size_t total = headEnd + 4 + bodyLen;
    while (pending.size() < total) {
        if (!readMore(conn, stopFd, pending)) return false;
    }
    req.body = pending.substr(headEnd + 4, bodyLen);
    req.raw = pending.substr(0, total);
    // Bytes past this request stay for the next call, so requests sent back to back are split
    // correctly.
    pending.erase(0, total);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before any answer is sent, so a test that has its reply will find the request
        // here.
        requests_.push_back(req);
    }
    cv_.notify_all();
    if (out) *out = std::move(req);
    return true;
}

// Runs on the connection's own thread. The early return makes a second call harmless and keeps
// closed_ at one per connection.
void FakePeer::finish(Conn& conn) {
    {
        std::lock_guard<std::mutex> lock(conn.writeMu);
        if (conn.fd < 0) return;
        // Take what is still there, so that it is recorded and so that closing
        // does not reset the client's connection for unread data.
        char buf[4096];
        ssize_t n;
        while ((n = recv(conn.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            // Takes mu_ while writeMu is held. Code that holds mu_ must therefore never wait for a
            // writeMu, or the two could deadlock.
            std::lock_guard<std::mutex> lock(mu_);
            conn.received.append(buf, static_cast<size_t>(n));
        }
        close(conn.fd);
        conn.fd = -1;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Changed together with closed_ under one lock, so a test that sees the close also sees
        // the subscriber gone.
        conn.streaming = false;
        ++closed_;
    }
    cv_.notify_all();
}

// ---- ForeignPeer ----

ForeignPeer::ForeignPeer(uid_t uid, gid_t gid, std::string reply) {
    dir_ = makeTempDir("lkforeign-");
    if (dir_.empty()) {
        error_ = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    path_ = dir_ + "/peer.sock";
    // mkdtemp() makes the directory for its owner alone, so the child could not create its socket
    // there after changing user.
    if (chown(dir_.c_str(), uid, gid) != 0) {
        error_ = std::string("chown: ") + strerror(errno);
        return;
    }
    int status[2];
    // Carries one int from the child: 0 once it listens, otherwise the errno of what failed.
    if (pipe2(status, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2: ") + strerror(errno);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        close(status[0]);
        close(status[1]);
        return;
    }
    if (pid == 0) {
        // Child: plain system calls only, no threads.
        close(status[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = 0;
        // The user is changed last, because without root the process could no longer change its
        // groups. The chain stops at the first failure, so errno belongs to that call.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) err = errno;
        // listen() records the credentials a client sees, so it comes after
        // the change of user.
        int fd = err ? -1 : listenAt(path_);
        if (!err && fd < 0) err = errno;
        ssize_t ignored = write(status[1], &err, sizeof err);
        (void)ignored;
        close(status[1]);
        if (err) _exit(1);
        for (;;) {
            pollfd lp = {fd, POLLIN, 0};
            if (pollRetry(&lp, 1, -1) < 0) _exit(1);
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got;
            char buf[1024];
            while (got.find("\r\n\r\n") == std::string::npos) {
                pollfd cp = {c, POLLIN, 0};
                // Gives up on a client that sends nothing for 2 seconds and closes without an
                // answer. Clients are served one after another, so a stuck one would hold up the
                // rest.
                if (pollRetry(&cp, 1, 2000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            if (got.find("\r\n\r\n") != std::string::npos) sendAll(c, reply.data(), reply.size());
            close(c);
        }
    }
    // Set even when the child reports a failure, so that the destructor still reaps it.
    child_ = pid;
    // With the parent's copy closed, a child that dies before reporting gives end of file at once,
    // and the wait below does not run its full time.
    close(status[1]);
    int err = -1;
    pollfd sp = {status[0], POLLIN, 0};
    if (pollRetry(&sp, 1, static_cast<int>(kPeerWait.count())) > 0 &&
        read(status[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
        if (err != 0) error_ = std::string("child could not listen: ") + strerror(err);
    } else {
        error_ = "child did not report";
    }
    close(status[0]);
}

// The child loops for ever, so it is killed, then reaped to leave no zombie. It has no chance to
// remove its socket file, so that is done here, before rmdir(), which needs an empty directory.
ForeignPeer::~ForeignPeer() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        int st;
        waitpid(child_, &st, 0);
    }
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
}

}  // namespace lktest
