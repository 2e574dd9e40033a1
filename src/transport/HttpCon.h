// The HTTP/1.1 client of the Larkspire client's local service: one request at a
// time over a SysComms channel, JSON bodies framed by Content-Length, and
// line-framed JSON messages read from a connection that stays open (the event
// stream). Outcomes go to flags and texts, never to exceptions.
// Thread safety: a client is used by one thread at a time; only shutdown() may
// be called from another thread. The log hooks of different clients run at once.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "SysComms_unix.h"

// Bounds on what the client may make this reader hold. A read that would pass
// one fails with an error text naming the limit (no retry), so a client that
// streams without end costs at most about the limit plus one chunk.

// One line of a reply or of the event stream. A real event is one data line
// of a few hundred bytes (a path is at most 4 KiB): 1 MiB is far above it.
constexpr size_t kMaxLineBytes = 1u << 20;
// One event of the stream: its lines joined, up to the empty line ending it.
// Same reasoning as a line: an event is one short JSON object.
constexpr size_t kMaxEventBytes = 1u << 20;
// The header block of a reply, all its lines together. The client sends a
// status line and a Content-Length (well under 100 bytes); 64 KiB leaves room
// for any header a web framework adds, and stops a client that sends header
// lines without end from holding the event stream's subscription forever.
constexpr size_t kMaxHeaderBlockBytes = 64u << 10;
// A reply body, as announced by Content-Length. The largest reply is the menu
// reply; one item per selected file naming its path twice takes about
// 300-500 bytes, so 10,000 selected files give 3-5 MB: 8 MiB leaves room for
// paths twice as long. A larger announcement fails before any body byte is
// read, so nothing is reserved or buffered for it.
constexpr size_t kMaxReplyBodyBytes = 8u << 20;

// Callers test wasError() first, then didTimeout(); the result of a request is
// not to be used after either.
class HttpCon {
  public:
    HttpCon() = default;
    // Closes the socket when connected.
    virtual ~HttpCon();

    HttpCon(const HttpCon&) = delete;
    HttpCon& operator=(const HttpCon&) = delete;

    void setNamedPipe(const char* path) { comms.sys_setNamedPipe(path); }
    // Time-out of each request in milliseconds, covering the send, the header
    // block and the body; 0 = none (the event stream).
    void setTimeout(unsigned ms) { comms.sys_setTimeout(ms); }

    // Connects the channel. True on success (wasError() false); on failure
    // getError() holds the channel's text, e.g. "connect()  failed: ...".
    bool http_connect();
    // Closes the channel when connected and drops unread received bytes.
    void http_close();
    bool connected() const { return comms.sys_connected(); }
    // The peer's credentials as the last connect read them (SysComms).
    bool peerKnown() const { return comms.sys_peerKnown(); }
    pid_t peerPid() const { return comms.sys_peerPid(); }
    uid_t peerUid() const { return comms.sys_peerUid(); }
    // Ends any wait of this client, now or later, with the error "Shutdown":
    // a wait in progress at once (SysComms::sys_shutdown). One-way. Thread:
    // any.
    void shutdown();

    // The channel's time-out flag: the last socket operation ran out of time.
    bool didTimeout() const { return comms.sys_didTimeout(); }
    bool wasError() const { return httpError; }
    std::string getError() const { return httpErrorText; }
    // Status code of the last reply; 500 after a failure that carried no
    // status outside 200-299, 408 after a time-out.
    int getHttpStatus() const { return httpStatus; }
    // The last status line after its code, from the blank that follows it
    // (" OK").
    const std::string& getStatusText() const { return statusText; }

    // What the last request (its last attempt) or readBody met, for callers
    // that judge a client rather than use its reply:
    // the bound it passed (the error text names it too),
    enum class ReadLimit { None, Line, Event, HeaderBlock, Body };
    ReadLimit limitPassed() const { return limit; }
    // whether a status line beginning with "HTTP" came,
    bool hadStatusLine() const { return statusLineSeen; }
    // the Content-Length of its header block (-1 when it had none),
    long long announcedLength() const { return announced; }
    // whether its header block said "Transfer-Encoding: chunked",
    bool announcedChunked() const { return chunkedSeen; }
    // and whether the peer closed the connection.
    bool peerClosed() const { return peerClosedSeen; }

    // Reads until the receive buffer holds at least `minLen` bytes, reading at
    // most `count` bytes from the socket in this call. True also when the peer
    // closed first; false on an error (wasError) or a time-out (didTimeout).
    bool readBlock(unsigned count, unsigned minLen);
    // The next line without its end ("\r\n", "\n" or a lone "\r", also split
    // between two receives). Empty for an empty line, a closed connection, an
    // error or a time-out: the flags tell these apart. A line longer than
    // kMaxLineBytes is an error "Line longer than the limit of 1048576 bytes";
    // the connection is then out of step and is to be closed.
    std::string readLine();

    // One request and its reply. Connects first when not connected, and then
    // closes again at the end; on a connected client the connection stays open
    // and bytes after the header block stay buffered when `parseReply` is
    // false. `body` may be null (no header lines are sent then). One retry, on
    // a new connection, after a failed send or a failed or timed-out header
    // block, unless shutdown() was called; a socket error in the header block
    // of the retry ends the request with the channel's text. A status line
    // whose code is no decimal number (or is missing) is an error "Bad HTTP
    // reply status line: " + the line, without retry. A header block over
    // kMaxHeaderBlockBytes, a line over kMaxLineBytes or a Content-Length over
    // kMaxReplyBodyBytes is an error naming that limit, without retry and
    // before the body is read.
    // Returns the parsed body when `parseReply`, else the null value.
    Json::Value sendRequestWithBody(std::string& path, bool parseReply, const char* method,
                                    bool logTraffic, const char* body);
    Json::Value sendRequest(std::string& path, bool parseReply, const char* method,
                            bool logTraffic);
    // POST with `json` as compact JSON text followed by "\n".
    Json::Value postRequest(std::string& path, Json::Value& json, bool parseReply, bool logTraffic);

    // A copy of the received bytes not consumed yet.
    std::string readRawBody() const { return recvBuffer; }
    // Reads one message of the event stream on the open connection: the lines
    // up to the next empty line, joined, parsed as JSON from their first "{".
    // Fails with "Connection was closed" when there is no "{". Runs on the
    // deadline of the request that opened the stream. When wasError() is
    // already set it still reads one line, then keeps the error. An event
    // over kMaxEventBytes (or a line over kMaxLineBytes) is an error naming
    // that limit; the reading stops there. readEventText and parseEventText
    // are its two halves.
    Json::Value readBody(bool logTraffic);
    // The reading half: *text = the message's lines joined (without their
    // ends). False on an error or a time-out, as readBody.
    bool readEventText(std::string* text);
    // The parsing half: *event = the JSON of `text` from its first "{".
    // False with *error = the text readBody fails with ("Connection was
    // closed" when there is no "{", "Bad json structure: ..."). Thread: any.
    static bool parseEventText(const std::string& text, Json::Value* event, std::string* error);
    // The parser of reply bodies (JsonCpp's lenient reader, text after the
    // value ignored; nesting too deep is an error, not an exception). False
    // with *error = the reader's messages and *result null. Thread: any.
    static bool parseJsonText(const std::string& text, Json::Value* result, std::string* error);

    // The most bytes this client's reader has held at once (receive buffer,
    // the line and the event being read) since it was made: what the bounds
    // above cap. For tests and measurements.
    size_t peakHeldBytes() const { return peakHeld; }

    // Trace (`trace` true: request text, lines read, bodies) and error lines,
    // printf-style. Called on the thread using this client; the hooks of other
    // clients may run at the same time, so an override must be thread safe.
    virtual void log(bool trace, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;

  private:
    // One attempt of a request on the open connection: sends it, reads the
    // header block and the body. False when the attempt is to be made once
    // more (*retried is then set: a first failed send, a first time-out or
    // error status); true when the request is over, well or not.
    bool attempt(const std::string& request, const std::string& path, bool parseReply,
                 bool logTraffic, bool* retried, Json::Value* result);
    // Reads the reply's header block: its status line and the body's length
    // into *length. False when the request ends here (no HTTP status line, a
    // header block or a length over its limit); an error status sets
    // httpError and *retried and is true.
    bool readReplyHeader(unsigned* length, bool* retried);
    bool readStatusLine(const std::string& text, bool* retried);
    // Sets httpError and httpErrorText from the channel.
    void takeChannelError();
    // readLine() with a limit of `maxLen` bytes for the line and `held` bytes
    // already held by the caller (counted in peakHeld); over the limit it
    // fails with "<what> longer than the limit of <bound> bytes" and sets
    // `limit` to `which`.
    std::string readLineUpTo(size_t maxLen, size_t held, const char* what, size_t bound,
                             ReadLimit which);
    void failOverLimit(const std::string& text, ReadLimit which);
    void noteHeld(size_t bytes) {
        if (bytes > peakHeld) peakHeld = bytes;
    }

    SysComms comms;
    int httpStatus = 0;
    std::string statusText;
    bool httpError = false;
    std::string httpErrorText = "No error msg.";
    // Received text not consumed yet; a NUL byte ends what its chunk adds.
    std::string recvBuffer;
    // The last read stopped at one of the limits above (no retry): which.
    ReadLimit limit = ReadLimit::None;
    // The facts of the last attempt's reply (see hadStatusLine and after).
    bool statusLineSeen = false;
    long long announced = -1;
    bool chunkedSeen = false;
    bool peerClosedSeen = false;
    size_t peakHeld = 0;
};

// The module's client: log lines go to the module's log with the tag
// "HTTPCONS" when logging is on (any level from 1), past the ordinary window:
// traffic lines (`trace`) in a window of their own, error lines as forced
// records.
class ShellExtHttpCon : public HttpCon {
  public:
    ShellExtHttpCon() = default;
    ~ShellExtHttpCon() override;

    // Thread: any.
    void log(bool trace, const char* format, ...) override __attribute__((format(printf, 3, 4)));
};
