// A scriptable stand-in for the Larkspire client: listens on a Unix socket in a
// fresh temporary directory, records the exact bytes of every connection and
// answers with scripted bytes, chunks, pauses and closes, from a queue of
// scripts, from a request handler, or as an event stream the test feeds.
// Thread safety: every public member may be called from any thread; each
// connection is served on a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lktest {

// Bound of every waiting helper unless a test gives its own.
constexpr std::chrono::milliseconds kPeerWait{5000};

// One step of the peer's side of a conversation.
struct Step {
    enum class Kind { Request, Send, Flood, Delay, Close, Silent, Stream };
    Kind kind;
    std::string bytes;  // Send: the bytes; Flood: the fill byte
    size_t chunk = 0;   // Send: the piece size; Flood: the byte count
    int ms = 0;

    // Reads one whole request: the header block up to "\r\n\r\n" and as many
    // body bytes as its Content-Length says. Ends the conversation when the
    // client closes first.
    static Step request();
    // Writes `bytes`. With `chunk` > 0, writes `chunk` bytes at a time and waits
    // until the client has read each piece before the next goes out, so every
    // piece arrives in a receive of its own.
    static Step send(std::string bytes, size_t chunk = 0);
    // Writes `count` bytes of `fill` without holding them (for floods of
    // gigabytes); ends the conversation when the client closes first.
    static Step flood(size_t count, char fill = 'x');
    // Pauses; ends early when the peer stops.
    static Step delay(int ms);
    // Reads what is already there and closes the connection.
    static Step close();
    // Records whatever arrives and answers nothing until the client closes or
    // the peer stops.
    static Step silent();
    // Makes the connection an event stream: push() writes to it until
    // closeStreams(), the client closing, or stop().
    static Step stream();
};
using Script = std::vector<Step>;

// A request as the peer parsed it.
struct Request {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
    std::string raw;        // the exact bytes of this request
    size_t connection = 0;  // index of the connection it came on

    // Value of the first header of that name in any letter case; "" if none.
    std::string header(const std::string& name) const;
};

// "HTTP/1.1 <status> <reason>\r\nContent-Length: N\r\n\r\n" + body.
std::string httpReply(const std::string& body, int status = 200, const std::string& reason = "OK");
// One event of the stream: "data: " + json + "\n\n".
std::string sseEvent(const std::string& json);
// A script that sends httpReply(body, status, reason).
Script reply(const std::string& body, int status = 200, const std::string& reason = "OK");
// A script that answers a subscription with a 200 header block and keeps the
// connection as an event stream.
Script eventStream();

// Makes a directory under $TMPDIR (or /tmp) with mkdtemp; "" on failure.
std::string makeTempDir(const char* prefix);

class FakePeer {
  public:
    // Turns one parsed request into the steps that answer it. Runs on the
    // connection's thread; connections run at once, so it must be thread safe.
    using Handler = std::function<Script(const Request&)>;

    // Listens at once on <fresh dir>/peer.sock; check listening().
    FakePeer();
    // Stops and removes the directory.
    ~FakePeer();

    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }
    bool listening() const;

    // What the next connection gets, in this order of precedence:
    // 1. the next queued script: answer() reads one request, then runs the
    //    steps and closes; script() runs the steps as they stand and closes;
    // 2. else the handler, once per request, for as long as the client keeps
    //    the connection and no step closes it;
    // 3. else nothing: the peer records and stays silent (Step::silent()).
    void answer(const std::string& bytes);
    void answer(Script steps);
    void script(Script steps);
    void onRequest(Handler handler);

    // Writes `bytes` to every open event stream; false when there is none.
    bool push(const std::string& bytes);
    // Ends every open event stream; the client reads the end of the stream.
    void closeStreams();

    // Connections accepted, ever (across stop/start).
    size_t connectionCount() const;
    // Connections the peer has closed.
    size_t closedCount() const;
    // Event streams now open.
    size_t subscriberCount() const;
    std::vector<Request> requests() const;
    // requests().size(), without the copy.
    size_t requestCount() const;
    // The exact bytes received on connection `index` so far; "" if no such.
    std::string received(size_t index) const;

    // Each waits until the count reaches n; false after `timeout`.
    bool waitForConnections(size_t n, std::chrono::milliseconds timeout = kPeerWait);
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout = kPeerWait);
    bool waitForClosed(size_t n, std::chrono::milliseconds timeout = kPeerWait);
    bool waitForSubscribers(size_t n, std::chrono::milliseconds timeout = kPeerWait);

    // Stops listening, ends every connection and removes the socket file: the
    // client then fails to connect, as when the real client has quit.
    // stop() and start() are called from one thread (the test's).
    void stop();
    // Listens again, on the same path, or on dir()/name when `name` is given.
    // Queued scripts, the handler and all records are kept.
    bool start(const std::string& name = "");

  private:
    struct Conn;
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;  // guarded by mu_
    };

    void acceptLoop(int listenFd, int stopFd);
    void serve(std::shared_ptr<Conn> conn, Script script, bool useHandler, int stopFd);
    // Runs steps; false once the connection has ended.
    bool run(Conn& conn, const Script& steps, int stopFd, std::string& pending);
    bool readMore(Conn& conn, int stopFd, std::string& pending);
    bool readRequest(Conn& conn, int stopFd, std::string& pending, Request* out);
    void finish(Conn& conn);
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout);

    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread acceptor_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::list<Script> queued_;                  // guarded by mu_
    Handler handler_;                           // guarded by mu_
    std::vector<std::shared_ptr<Conn>> conns_;  // guarded by mu_
    std::list<Worker> workers_;                 // guarded by mu_
    std::vector<Request> requests_;             // guarded by mu_
    size_t closed_ = 0;                         // guarded by mu_
};

// Makes $HOME/.larkspire/.shell-extension, where the module looks for the
// client, a symbolic link to `peer`'s socket (creating the directory). For
// tests that load the module through its entry points. False on failure.
bool linkAsClientSocket(const FakePeer& peer);

// One peer for the whole process, for tests of the loaded module, which
// reads the socket path once. Never destroyed.
FakePeer& processPeer();

// Serves the bytes `reply` to every connection from a forked child that runs
// as `uid`/`gid` (the caller must be root), for tests of the peer check. The
// child reads each request's header block, answers, closes, and is killed by
// the destructor.
class ForeignPeer {
  public:
    ForeignPeer(uid_t uid, gid_t gid, std::string reply);
    ~ForeignPeer();

    ForeignPeer(const ForeignPeer&) = delete;
    ForeignPeer& operator=(const ForeignPeer&) = delete;

    // False when the child could not listen; error() tells why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
    std::string error_;
    pid_t child_ = -1;
};

}  // namespace lktest
