#include "HttpCon.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_peer.h"

namespace {

using lktest::FakePeer;
using lktest::httpReply;
using lktest::Step;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What JsonCpp's reader says about an empty document.
const char kEmptyJsonError[] =
    "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n";

// Keeps every line handed to the log hook.
class RecordingCon : public HttpCon {
  public:
    using Line = std::pair<bool, std::string>;

    // Formats before taking the lock, so the mutex guards only the list. Text beyond 8191
    // characters is cut off, which matters when an expected line is long.
    void log(bool trace, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buf[8192];
        vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mu_);
        lines_.emplace_back(trace, buf);
    }
    // Returns a copy, so callers can walk the lines without holding the lock while another thread
    // logs.
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    // Matches the whole line and its trace flag, not a part of the text.
    bool logged(bool trace, const std::string& text) {
        for (const Line& l : lines()) {
            if (l.first == trace && l.second == text) return true;
        }
        return false;
    }
    // Lines other than the per-line trace, in order.
    std::vector<Line> nonLineTraces() {
        std::vector<Line> out;
        for (const Line& l : lines()) {
            // rfind with position 0 can match only at the start, so this drops lines that begin
            // with "line: " and keeps those that merely contain it.
            if (l.second.rfind("line: ", 0) != 0) out.push_back(l);
        }
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<Line> lines_;
};

// An empty indentation puts everything on one line, and JsonCpp writes object members in key
// order, so results can be compared as strings. A null value comes out as "null".
std::string toJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Gives each test its own peer and a client that knows the socket path but is not yet connected.
// Tests that need an open connection call http_connect themselves.
class HttpConTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        con.setNamedPipe(peer.path().c_str());
    }
    FakePeer peer;
    RecordingCon con;
    std::string path = "/x";
};

// The length counts the newline that ends the body: "{}" plus newline is 3, and the selection's 44
// characters plus newline make 45. "paths" is added first below but goes out after "isDragDrop",
// because members are written in key order.
TEST_F(HttpConTest, RequestGoesOutAsExactBytes) {
    struct Case {
        const char* name;
        std::string path;
        const char* method;
        Json::Value* post;  // null: no body
        std::string wire;
    };
    Json::Value empty(Json::objectValue);
    Json::Value selection(Json::objectValue);
    selection["paths"].append("/home/u/a b");
    selection["isDragDrop"] = false;
    const Case cases[] = {
        {"get", "/api/getFileOverlay?spaceId=7&filePath=%2Fa%20b", "GET", nullptr,
         "GET /api/getFileOverlay?spaceId=7&filePath=%2Fa%20b HTTP/1.1\r\n\r\n"},
        {"post empty object", "/x", "POST", &empty,
         "POST /x HTTP/1.1\r\ncontent-type: application/json;charset=UTF-8\r\n"
         "Content-Length: 3\r\n\r\n{}\n"},
        {"post object", "/api/contextMenuItems", "POST", &selection,
         "POST /api/contextMenuItems HTTP/1.1\r\ncontent-type: application/json;charset=UTF-8\r\n"
         "Content-Length: 45\r\n\r\n{\"isDragDrop\":false,\"paths\":[\"/home/u/a b\"]}\n"},
    };
    // Doubles as the peer's connection number, since each case opens exactly one connection.
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.answer(httpReply("{\"ok\":1}"));
        std::string p = c.path;
        Json::Value result = c.post ? con.postRequest(p, *c.post, true, false)
                                    : con.sendRequest(p, true, c.method, false);
        EXPECT_FALSE(con.wasError()) << con.getError();
        EXPECT_EQ("{\"ok\":1}", toJson(result));
        // A client that was not connected opens one connection per request.
        EXPECT_FALSE(con.connected());
        // The close shows that the peer has seen the end of this connection, so its bytes are
        // complete. In the first pass this waits for one close and then reads connection 0.
        ASSERT_TRUE(peer.waitForClosed(index + 1));
        EXPECT_EQ(c.wire, peer.received(index));
        ++index;
    }
}

// One reply, read on a connection opened before the request.
struct ReplyCase {
    const char* name;
    std::string reply;
    bool parse;
    size_t chunk;  // 0: one write; N: pieces of N bytes, each in a receive of its own
    bool error;
    std::string errorText;  // exact, or a prefix when it ends in "..."
    // 500 also stands for failures found by the client: "empty_body_parsed" receives 200 but ends
    // with 500, because its body is not JSON.
    int status;
    // Keeps the space after the code, so "200 OK" gives " OK". Empty when the status line could
    // not be read.
    std::string statusText;
    std::string result;   // compact JSON of the result
    // Shows what the request left unread. "not_http" fails on its first line, so the blank line
    // and "{}" behind it are still there.
    std::string rawBody;  // readRawBody() afterwards
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row of the table runs as a test of its own, with a fresh peer and client.
class HttpConReplyTest : public HttpConTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpConReplyTest, ReadsStatusHeadersAndBody) {
    const ReplyCase& c = GetParam();
    // Only one answer is scripted, so the case must be settled by a single exchange.
    peer.answer({Step::send(c.reply, c.chunk)});
    con.setTimeout(2000);  // a wrong retry would wait for a second answer
    // Connecting first keeps the connection open after the request, which the checks on
    // connected() and on the leftover body rely on.
    ASSERT_TRUE(con.http_connect());
    Json::Value result = con.sendRequest(path, c.parse, "GET", false);

    EXPECT_EQ(c.error, con.wasError());
    if (c.errorText.size() > 3 && c.errorText.compare(c.errorText.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(0, con.getError().rfind(c.errorText.substr(0, c.errorText.size() - 3), 0))
            << con.getError();
    } else {
        EXPECT_EQ(c.errorText, con.getError());
    }
    EXPECT_FALSE(con.didTimeout());
    EXPECT_EQ(c.status, con.getHttpStatus());
    EXPECT_EQ(c.statusText, con.getStatusText());
    EXPECT_EQ(c.result, toJson(result));
    EXPECT_EQ(c.rawBody, con.readRawBody());
    EXPECT_TRUE(con.connected());
    EXPECT_EQ(1u, peer.connectionCount());
    // Beyond the per-line traces, a successful request logs nothing and a failed one logs at least
    // one line.
    EXPECT_TRUE(con.nonLineTraces().empty() == !c.error);
}

// 13 bytes long, which is both the Content-Length in the rows below and the chunk size "d" in
// hexadecimal.
const char kBody[] = "{\"overlay\":3}";

// The first rows cover CRLF, LF and CR line ends; one-byte pieces also split a CRLF pair across
// two receives. An HTTP error keeps its own status and any JSON sent with it, as 404 does. If its
// body is not JSON, the parser's message replaces the status error, but 503 stays. A 200 reply
// with an unparsable body becomes 500. A bad status line stops reading at once, so the headers
// remain in the raw body. 99999999999 is rejected because it does not fit a 32-bit int.
const ReplyCase kReplyCases[] = {
    {"crlf", std::string("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n") + kBody, true, 0, false,
     "No error msg.", 200, " OK", kBody, ""},
    {"crlf_bytewise", std::string("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n") + kBody, true, 1,
     false, "No error msg.", 200, " OK", kBody, ""},
    {"lf_lower_case", std::string("HTTP/1.1 200 OK\ncontent-length: 13\n\n") + kBody, true, 0,
     false, "No error msg.", 200, " OK", kBody, ""},
    {"lf_bytewise", std::string("HTTP/1.1 200 OK\ncontent-length: 13\n\n") + kBody, true, 1, false,
     "No error msg.", 200, " OK", kBody, ""},
    {"cr_upper_case_white_space",
     std::string("  HTTP/1.0   201 Created here\r\tCONTENT-LENGTH:13\r\r") + kBody, true, 0, false,
     "No error msg.", 201, " Created here", kBody, ""},
    {"cr_bytewise", std::string("HTTP/1.1 201 Created\rContent-length:  13\r\r") + kBody, true, 1,
     false, "No error msg.", 201, " Created", kBody, ""},
    {"not_found_with_json",
     "HTTP/1.1 404 Not Found\r\nContent-Length: 16\r\n\r\n{\"error\":\"gone\"}", true, 0, true,
     "Unexpected HTTP reply status:  Not Found", 404, " Not Found", "{\"error\":\"gone\"}", ""},
    {"server_error_not_json", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", true, 0, true,
     "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n", 503, " Busy", "null",
     ""},
    {"empty_body_parsed", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 0, true,
     kEmptyJsonError, 500, " OK", "null", ""},
    {"empty_body_not_parsed", "HTTP/1.1 204 No Content\r\n\r\n", false, 0, false, "No error msg.",
     204, " No Content", "null", ""},
    {"not_http", "SSH-2.0-OpenSSH_9.2\r\n\r\n{}", true, 0, true,
     "Not an HTTP reply header: SSH-2.0-OpenSSH_9.2", 500, "", "null", "\r\n{}"},
    {"code_not_a_number", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\n{}", true, 0, true,
     "Bad HTTP reply status line: HTTP/1.1 OK", 500, "", "null", "Content-Length: 2\r\n\r\n{}"},
    {"line_ends_before_code", "HTTP/1.1\r\n\r\n", true, 0, true,
     "Bad HTTP reply status line: HTTP/1.1", 500, "", "null", "\r\n"},
    {"code_too_large", "HTTP/1.1 99999999999 Big\r\n\r\n", true, 0, true,
     "Bad HTTP reply status line: HTTP/1.1 99999999999 Big", 500, "", "null", "\r\n"},
    {"chunked_left_undecoded",
     std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n") + kBody +
         "\r\n0\r\n\r\n",
     false, 0, false, "No error msg.", 200, " OK", "null",
     std::string("d\r\n") + kBody + "\r\n0\r\n\r\n"},
    // The JSON reader throws past 1000 levels of nesting: a failed request.
    {"nested_past_reader_limit",
     "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, '['), true, 0, true,
     "Exceeded stackLimit in readValue().", 500, " OK", "null", ""},
    {"chunked_parsed",
     std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n") + kBody +
         "\r\n0\r\n\r\n",
     true, 0, true, "* Line 1, Column 1\n...", 500, " OK", "null", ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, HttpConReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique, so new rows must follow that.
                             return std::string(info.param.name);
                         });

TEST_F(HttpConTest, LogsTrafficThroughTheHook) {
    peer.answer(httpReply("{}"));
    con.sendRequest(path, true, "GET", true);
    ASSERT_FALSE(con.wasError()) << con.getError();
    // The last argument of sendRequest adds the first and last of these lines, the request and the
    // reply body. The lines in between appear for each header line read, including the blank one
    // that ends the block.
    const std::vector<RecordingCon::Line> expected = {
        {true, "sendRequestWithBody:\n========\nGET /x HTTP/1.1\r\n\r\n\n========\n"},
        {true, "line: \"HTTP/1.1 200 OK\""},
        {true, "line: \"Content-Length: 2\""},
        {true, "line: \"\""},
        {true, "sendRequestWithBody(\"/x\"): {}"},
    };
    EXPECT_EQ(expected, con.lines());

    // Without traffic logging only the lines read remain, and a failure adds
    // its error line.
    RecordingCon quiet;
    quiet.setNamedPipe(peer.path().c_str());
    peer.answer(httpReply("{}", 404, "Not Found"));
    quiet.sendRequest(path, true, "GET", false);
    const std::vector<RecordingCon::Line> failed = {
        {true, "line: \"HTTP/1.1 404 Not Found\""},
        {true, "line: \"Content-Length: 2\""},
        {true, "line: \"\""},
        {false, "sendRequestWithBody(\"/x\"): ERROR. Unexpected HTTP reply status:  Not Found"},
    };
    EXPECT_EQ(failed, quiet.lines());
}

TEST_F(HttpConTest, ConnectFailureIsNotRetried) {
    // Removes the peer before the client has connected, so connect() itself fails and no request
    // can go out.
    peer.stop();
    Json::Value result = con.sendRequest(path, true, "GET", false);
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ("connect()  failed: No such file or directory", con.getError());
    EXPECT_EQ(500, con.getHttpStatus());
    EXPECT_TRUE(result.isNull());
    const std::vector<RecordingCon::Line> expected = {
        {false,
         "sendRequestWithBody(\"/x\"): ERROR. connect()  failed: No such file or directory"}};
    // Comparing the complete log proves that there was no second attempt: a retry would have added
    // its own "Doing retry" line.
    EXPECT_EQ(expected, con.lines());
}

TEST_F(HttpConTest, RetriesOnceAfterTimeout) {
    con.setTimeout(300);
    // First connection: headers begin, then silence.
    peer.answer({Step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), Step::silent()});
    peer.answer(httpReply("{\"a\":1}"));
    Json::Value result = con.sendRequest(path, true, "GET", true);
    EXPECT_FALSE(con.wasError()) << con.getError();
    // The successful second attempt clears the timeout flag, so callers see an ordinary reply.
    EXPECT_FALSE(con.didTimeout());
    EXPECT_EQ(200, con.getHttpStatus());
    EXPECT_EQ("{\"a\":1}", toJson(result));
    ASSERT_EQ(2u, peer.requests().size());
    // The retry repeats the request byte for byte, on a second connection, which is number 1
    // counting from 0.
    EXPECT_EQ(peer.requests()[0].raw, peer.requests()[1].raw);
    EXPECT_EQ(1u, peer.requests()[1].connection);
    EXPECT_TRUE(con.logged(false, "Error Reply Body: ")) << "the body read had timed out too";
    EXPECT_TRUE(con.logged(false, "Doing retry after timeout."));
}

TEST_F(HttpConTest, SecondTimeoutEndsWith408) {
    con.setTimeout(300);
    // Each attempt uses up one script, so two silent ones are needed to make the retry time out as
    // well.
    peer.answer({Step::silent()});
    peer.answer({Step::silent()});
    auto start = Clock::now();
    Json::Value result = con.sendRequest(path, true, "GET", false);
    long long took = msSince(start);
    // A final timeout does not count as an error. Callers have to look at didTimeout() or the 408
    // status, since wasError() stays false.
    EXPECT_FALSE(con.wasError()) << con.getError();
    EXPECT_TRUE(con.didTimeout());
    EXPECT_EQ(408, con.getHttpStatus());
    EXPECT_TRUE(result.isNull());
    EXPECT_FALSE(con.connected());
    // Two waits of 300 ms make 600; the bound leaves 20 ms for timer inaccuracy and for msSince
    // cutting off fractions.
    EXPECT_GE(took, 580);  // two attempts of 300 ms each
    EXPECT_EQ(2u, peer.requests().size());
    const std::vector<RecordingCon::Line> expected = {
        {false, "Doing retry after timeout."}, {false, "sendRequestWithBody(\"/x\"): Timeout"}};
    EXPECT_EQ(expected, con.nonLineTraces());
}

TEST_F(HttpConTest, ARequestCutShortByShutdownIsNotPostedAgain) {
    peer.answer({Step::silent()});
    std::thread cutter([&] {
        if (peer.waitForRequests(1)) con.shutdown();
    });
    Json::Value result = con.sendRequest(path, true, "GET", false);  // no time-out
    cutter.join();
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ("Shutdown", con.getError());
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(1u, peer.connectionCount());
    EXPECT_FALSE(con.logged(false, "Doing retry after error: Shutdown"));
}

TEST_F(HttpConTest, RetriesOnceAfterFailedSendOnNewConnection) {
    peer.script({Step::close()});  // drops the first connection unasked
    peer.answer(httpReply("{\"b\":2}"));
    ASSERT_TRUE(con.http_connect());
    // Without this wait the send could succeed before the peer closes. The client would then meet
    // an empty reply, which is not retried, instead of the failed send tested here.
    ASSERT_TRUE(peer.waitForClosed(1));
    Json::Value result = con.sendRequest(path, true, "GET", false);
    EXPECT_FALSE(con.wasError()) << con.getError();
    EXPECT_EQ("{\"b\":2}", toJson(result));
    EXPECT_TRUE(con.logged(false, "Doing retry after error: send()  failed: Broken pipe"));
    // A client that was connected stays connected, on the new connection.
    EXPECT_TRUE(con.connected());
    EXPECT_EQ(2u, peer.connectionCount());
    // Nothing reached the first connection, so the peer did not get the request twice.
    EXPECT_EQ("", peer.received(0));
}

TEST_F(HttpConTest, PeerClosingBeforeReply) {
    // Parsing asked: the empty body is no JSON.
    peer.answer({Step::close()});
    con.sendRequest(path, true, "GET", false);
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ(kEmptyJsonError, con.getError());
    EXPECT_EQ(500, con.getHttpStatus());
    EXPECT_EQ(1u, peer.requests().size());  // a close is no reason to retry

    // No parsing: no error, and reading the stream then finds its end.
    peer.answer({Step::close()});
    // Connected beforehand so that the connection outlives sendRequest and readBody has a stream
    // on which to find the end.
    ASSERT_TRUE(con.http_connect());
    con.sendRequest(path, false, "GET", false);
    EXPECT_FALSE(con.wasError()) << con.getError();
    EXPECT_FALSE(con.didTimeout());
    Json::Value event = con.readBody(false);
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ("Connection was closed", con.getError());
    EXPECT_TRUE(event.isNull());
    EXPECT_TRUE(con.logged(false, "readBody() Error: Connection was closed"));
}

// The explicit length 5 keeps the NUL inside the string. The head has 19 bytes, so the first piece
// is 24 bytes and ends after "cd", and "ef\n" arrives in a receive of its own. "cd" is lost with
// the NUL, but the next piece is appended normally.
TEST_F(HttpConTest, NulEndsWhatItsChunkAdds) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string first = head + std::string("ab\0cd", 5);
    peer.answer({Step::send(first + "ef\n", first.size())});
    ASSERT_TRUE(con.http_connect());
    con.sendRequest(path, false, "GET", false);
    ASSERT_FALSE(con.wasError()) << con.getError();
    // Reading the raw body does not consume it: readLine still starts with "ab" and then receives
    // "ef".
    EXPECT_EQ("ab", con.readRawBody());
    EXPECT_EQ("abef", con.readLine());
}

// The event stream, opened on a connected client as the observer does.
class HttpConStreamTest : public HttpConTest {
  protected:
    void SetUp() override {
        HttpConTest::SetUp();
        // Answers by request instead of by a fixed queue, so later subscribers in a test get the
        // same stream. Any other target gets a 404, which would fail the check after sendRequest.
        peer.onRequest([](const lktest::Request& r) {
            if (r.method == "GET" && r.target == "/sse?events=overlay") {
                // The first event comes with the header block.
                return lktest::Script{
                    Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" +
                               lktest::sseEvent("{\"first\":true}")),
                    Step::stream()};
            }
            return lktest::reply("{}", 404, "Not Found");
        });
        // A client that was not connected would close its connection when sendRequest returns, and
        // the stream with it.
        ASSERT_TRUE(con.http_connect());
        std::string target = "/sse?events=overlay";
        // Parsing is off because the stream's body has no end; sendRequest returns after the
        // headers and leaves the events to readBody.
        con.sendRequest(target, false, "GET", false);
        ASSERT_FALSE(con.wasError()) << con.getError();
        ASSERT_TRUE(con.connected());
        // Events may be pushed only once the peer has this connection down as a subscriber.
        ASSERT_TRUE(peer.waitForSubscribers(1));
        // Takes the event that came with the headers, so each test starts at its own first event.
        // It also shows that bytes received beyond the headers are kept.
        Json::Value first = con.readBody(true);
        ASSERT_FALSE(con.wasError()) << con.getError();
        ASSERT_EQ("{\"first\":true}", toJson(first));
    }
};

// The name in an "event:" line has no effect on the result, and text after the JSON value is
// ignored.
TEST_F(HttpConStreamTest, ReadsOneEventPerCall) {
    struct Case {
        std::string wire;
        std::string json;
    };
    const Case cases[] = {
        {"data: {\"a\":1}\n\n", "{\"a\":1}"},
        {"event: OverlayUpdate\ndata: {}\n\n", "{}"},
        {"event: X\r\ndata: {\"c\":[1]}\r\n\r\n", "{\"c\":[1]}"},
        {"data: {\"b\":2} and more\n\n", "{\"b\":2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        ASSERT_TRUE(peer.push(c.wire));
        Json::Value event = con.readBody(true);
        ASSERT_FALSE(con.wasError()) << con.getError();
        EXPECT_EQ(c.json, toJson(event));
    }
    // The log keeps the whole text after "data: ", including the part that the parser ignored.
    EXPECT_TRUE(con.logged(true, "Reply Body:{\"b\":2} and more"));

    // Two events in one write come out one at a time.
    ASSERT_TRUE(peer.push("data: {\"n\":1}\n\ndata: {\"n\":2}\n\n"));
    EXPECT_EQ("{\"n\":1}", toJson(con.readBody(false)));
    EXPECT_EQ("{\"n\":2}", toJson(con.readBody(false)));

    peer.closeStreams();
    con.readBody(false);
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ("Connection was closed", con.getError());
}

// A block that holds only a blank line or a comment is reported as a closed connection, although
// the peer has not closed it. Broken JSON gets its own message, whose column counts from the
// brace: in "{bad" the error is at column 2.
TEST_F(HttpConStreamTest, BlockWithoutJsonEndsTheStream) {
    struct Case {
        std::string wire;
        std::string error;
    };
    const Case cases[] = {
        {"\n", "Connection was closed"},
        {": keep-alive\n\n", "Connection was closed"},
        {"data: {bad\n\n",
         "Bad json structure: \"data: {bad\"\n* Line 1, Column 2\n  Missing '}' or object member "
         "name\n"},
    };
    size_t closed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        // Earlier subscribers gone: the fixture's stream and this one remain.
        ASSERT_TRUE(peer.waitForClosed(closed));
        // Each case needs a new client, because the previous one's stream ended with an error.
        RecordingCon sub;
        sub.setNamedPipe(peer.path().c_str());
        ASSERT_TRUE(sub.http_connect());
        std::string target = "/sse?events=overlay";
        sub.sendRequest(target, false, "GET", false);
        ASSERT_EQ("{\"first\":true}", toJson(sub.readBody(false)));
        ASSERT_TRUE(peer.waitForSubscribers(2));
        ASSERT_TRUE(peer.push(c.wire));
        sub.readBody(false);
        EXPECT_TRUE(sub.wasError());
        EXPECT_EQ(c.error, sub.getError());
        EXPECT_TRUE(sub.logged(false, "readBody() Error: " + c.error));
        // Closes this case's connection, so that the wait at the top of the next pass can count
        // it.
        sub.http_close();
        ++closed;
    }
}

TEST_F(HttpConStreamTest, ShutdownEndsIdleReadWithinASecond) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // Reads on a second thread because no event is pushed and the call would block the test. The
    // promise lets the test wait for its return with a time limit.
    std::thread reader([&] {
        con.readBody(false);
        finished.set_value();
    });
    auto start = Clock::now();
    // Nothing orders this call after the start of readBody, so the outcome must be the same if the
    // shutdown comes first.
    con.shutdown();
    // The limit is one second plus 200 ms for scheduling.
    ASSERT_EQ(std::future_status::ready, done.wait_for(milliseconds(1200)));
    long long took = msSince(start);
    // Joining first guarantees that the reader has finished with con before its error state is
    // read here.
    reader.join();
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ("Shutdown", con.getError());
    EXPECT_TRUE(con.logged(false, "readBody() Error: Shutdown"));
    // Only records the measured time in the test report; the limit was already enforced by the
    // wait above.
    RecordProperty("shutdown_to_return_ms", std::to_string(took));
}

}  // namespace
