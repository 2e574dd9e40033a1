// The client's reply as HttpCon reads it: status line, header block,
// Content-Length, body and line ends of one request, and the line-framed
// messages of the event stream, served over a real Unix socket.
//
// Input: byte 0 chooses the exchange, byte 1 the size of the pieces in which
// the rest (the reply) reaches the client; every connection of the input
// (the first and the retry) gets the same reply.
//   bit 0: parse the reply body as JSON
//   bit 1: event stream: subscribe on an open connection, then read messages
//   bit 2: keep the connection open after the reply (the time-out ends it)
//   bit 3: log the traffic
//   bit 4: POST a JSON body (GET without body otherwise)
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HttpCon.h"
#include "reply_server.h"

namespace {

// Formats every log line, so that each format gets its arguments checked.
class FuzzHttpCon : public HttpCon {
  public:
    void log(bool, const char* format, ...) override __attribute__((format(printf, 3, 4))) {
        char line[256];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
    }
};

// Time-out of each attempt. A served reply ends with the server closing, so
// only a held connection runs into it.
constexpr unsigned kTimeoutMs = 1000;
constexpr unsigned kHeldTimeoutMs = 5;
// Messages read from one event stream at most.
constexpr int kMaxMessages = 64;

lkfuzz::ReplyServer* server = nullptr;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "http_reply_fuzzer: %s\n", what);
        abort();
    }
}

// What a request leaves behind, as its callers rely on it.
void checkOutcome(const HttpCon& con, bool wasConnected) {
    const int status = con.getHttpStatus();
    const bool success = status >= 200 && status <= 299;
    if (con.wasError()) {
        check(!success, "a failed request reports a success status");
    } else if (con.didTimeout()) {
        check(status == 408, "a timed-out request does not report 408");
    } else {
        // 0: the reply began with an empty line (or nothing), which ends the
        // header block before any status line; that alone is no error.
        check(success || status == 0, "a request without error or time-out has a failure status");
    }
    check(con.connected() == wasConnected, "a request changed whether the client is connected");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lkfuzz::usePrivateHome();
    server = new lkfuzz::ReplyServer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const bool parseReply = mode & 1;
    const bool stream = mode & 2;
    const bool hold = mode & 4;
    const bool logTraffic = mode & 8;
    const bool post = mode & 16;
    const size_t piece = data[1];
    server->setReply(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), piece, hold);

    {
        FuzzHttpCon con;
        con.setNamedPipe(server->path().c_str());
        con.setTimeout(hold ? kHeldTimeoutMs : kTimeoutMs);
        if (stream) check(con.http_connect(), "cannot connect to the reply server");

        std::string path =
            stream ? "/sse?events=overlay" : "/api/getFileOverlay?spaceId=1&filePath=/a";
        const bool wasConnected = con.connected();
        Json::Value result;
        if (post) {
            Json::Value body(Json::objectValue);
            body["id"] = "item";
            result = con.postRequest(path, body, parseReply && !stream, logTraffic);
        } else {
            result = con.sendRequest(path, parseReply && !stream, "GET", logTraffic);
        }
        checkOutcome(con, wasConnected);
        if (!parseReply || stream) check(result.isNull(), "an unparsed reply gave a value");

        if (stream && !con.wasError() && !con.didTimeout()) {
            for (int i = 0; i < kMaxMessages; ++i) {
                Json::Value message = con.readBody(logTraffic);
                if (con.wasError() || con.didTimeout()) break;
                // The message is parsed from its first "{".
                check(message.isObject(), "a message read without error is not an object");
            }
        }
        con.http_close();
        check(!con.connected(), "still connected after http_close");
    }
    server->settle();
    return 0;
}
