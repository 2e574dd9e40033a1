// The fuzz targets' stand-in for the Larkspire client: an in-process Unix
// socket served by one thread, which reads each request and answers it with
// the bytes of the current input, at once or in pieces that each arrive in a
// receive of their own, then closes (or holds the connection open, so that
// the client's time-out ends the exchange). Also sets up a private HOME.
// Thread safety: setReply, settle and the counters may be called from any
// thread; connections are served one at a time on the server's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace lkfuzz {

// Points HOME at a fresh private directory (removed at exit), before the
// module reads it, so that nothing lands in the real home. Call first.
void usePrivateHome();

// "HTTP/1.1 <status> OK\r\nContent-Length: N\r\n\r\n" + body.
std::string httpReply(const std::string& body, int status);

class ReplyServer {
  public:
    // Listens on <fresh dir>/client.sock and starts serving; aborts the
    // process when it cannot (a fuzz target without its peer is useless).
    ReplyServer();
    ~ReplyServer();
    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    const std::string& path() const { return path_; }

    // What every following connection gets after its request: `bytes`, in
    // pieces of `piece` bytes (0 = all at once); then the server closes, or
    // with `hold` waits until the client closes.
    void setReply(std::string bytes, size_t piece = 0, bool hold = false);

    // Waits until every connection made so far has been served and closed,
    // so that the next input starts afresh. The client must have closed its
    // connections (it always does by the end of a request it opened itself).
    void settle();

    // Requests read since the last resetCounts, and the body of the last one.
    size_t requestCount();
    std::string lastRequestBody();
    void resetCounts();

  private:
    void loop();
    void serve(int fd);
    // Reads one request (header block and Content-Length body); false when
    // the client closed or sent nothing within the bound.
    bool readRequest(int fd, std::string* body);
    // Waits until the client has read everything sent so far, or closed.
    bool drained(int fd);
    bool pendingConnection() const;

    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::string reply_;     // guarded by mu_
    size_t piece_ = 0;      // guarded by mu_
    bool hold_ = false;     // guarded by mu_
    bool busy_ = false;     // guarded by mu_: a connection is being served
    size_t requests_ = 0;   // guarded by mu_
    std::string lastBody_;  // guarded by mu_
};

}  // namespace lkfuzz
