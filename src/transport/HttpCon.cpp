#include "HttpCon.h"

// Json::Reader and Json::FastWriter are deprecated in JsonCpp 1.9 but give
// exactly the lenient parsing (trailing text ignored) and the compact output
// with a final "\n" that the client's service is used to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>
#pragma GCC diagnostic pop

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "ShellExtLog.h"

namespace {

// Largest chunk asked of the socket at once.
constexpr unsigned kChunk = 1024;

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// std::stoi's rules without its exceptions: optional white space, an optional
// sign, decimal digits, anything after them ignored. False when there is no
// digit or the number does not fit in an int.
bool toInt(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

// The body length of a "content-length:" line: strtol rules; no number gives 0,
// a negative one 0, one beyond 64 bits the largest length.
unsigned long long toLength(const char* text) {
    long long v = strtoll(text, nullptr, 10);
    return v < 0 ? 0 : static_cast<unsigned long long>(v);
}

std::string overLimitText(const char* what, size_t limit) {
    return std::string(what) + " longer than the limit of " + std::to_string(limit) + " bytes";
}

bool parseJson(const std::string& text, Json::Value& result, std::string* errors) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
    try {
        if (reader.parse(text, result, false)) return true;
        *errors = reader.getFormattedErrorMessages();
    } catch (const std::exception& e) {
        // The reader throws instead of failing for arrays and objects nested
        // deeper than its limit (1000 levels).
        *errors = e.what();
    }
#pragma GCC diagnostic pop
    result = Json::Value();
    return false;
}

}  // namespace

HttpCon::~HttpCon() {
    comms.sys_close();
}

void HttpCon::takeChannelError() {
    httpError = true;
    httpErrorText = comms.sys_getError();
}

bool HttpCon::http_connect() {
    if (comms.sys_connect()) {
        httpError = false;
    } else {
        takeChannelError();
    }
    return !httpError;
}

void HttpCon::http_close() {
    comms.sys_close();
    // Gives the memory back too: a worker's client lives as long as the module.
    std::string().swap(recvBuffer);
    limit = ReadLimit::None;
}

void HttpCon::failOverLimit(const std::string& text, ReadLimit which) {
    httpError = true;
    httpErrorText = text;
    limit = which;
    std::string().swap(recvBuffer);
}

void HttpCon::shutdown() {
    comms.sys_shutdown();
}

bool HttpCon::readBlock(unsigned count, unsigned minLen) {
    char buf[kChunk + 1];
    for (;;) {
        if (recvBuffer.size() >= minLen) return true;
        unsigned chunk = count < kChunk ? count : kChunk;
        long n = comms.sys_readData(buf, chunk);
        if (comms.sys_wasError()) {
            takeChannelError();
            return false;
        }
        if (comms.sys_didTimeout()) return false;
        if (n <= 0) {
            peerClosedSeen = true;
            return true;  // the peer has closed
        }
        buf[n] = '\0';
        recvBuffer.append(buf);  // as text: a NUL ends what this chunk adds
        noteHeld(recvBuffer.size());
        count -= static_cast<unsigned>(n);
        if (count == 0) return true;
    }
}

std::string HttpCon::readLine() {
    return readLineUpTo(kMaxLineBytes, 0, "Line", kMaxLineBytes, ReadLimit::Line);
}

std::string HttpCon::readLineUpTo(size_t maxLen, size_t held, const char* what, size_t bound,
                                  ReadLimit which) {
    std::string line;
    if (recvBuffer.empty() && (!readBlock(kChunk, 1) || recvBuffer.empty())) {
        log(true, "line: \"%s\"", line.c_str());
        return line;
    }
    for (;;) {
        noteHeld(held + line.size() + recvBuffer.size());
        size_t k = recvBuffer.find_first_of("\r\n");
        // The limit is tested before a byte more is kept: the line never
        // holds more than maxLen, the buffer never more than one chunk.
        if (line.size() + (k == std::string::npos ? recvBuffer.size() : k) > maxLen) {
            line.clear();
            failOverLimit(overLimitText(what, bound), which);
            break;
        }
        if (k == std::string::npos) {
            line += recvBuffer;
            recvBuffer.clear();
            if (!readBlock(kChunk, 1) || recvBuffer.empty()) break;
            continue;
        }
        line.append(recvBuffer, 0, k);
        size_t consume = k + 1;
        if (recvBuffer[k] == '\r') {
            if (k + 1 == recvBuffer.size()) {
                // The "\n" of a "\r\n" may be in the next receive.
                recvBuffer.clear();
                consume = 0;
                if (!readBlock(kChunk, 1) || recvBuffer.empty()) break;
                if (recvBuffer[0] == '\n') consume = 1;
            } else if (recvBuffer[k + 1] == '\n') {
                consume = k + 2;
            }
        }
        recvBuffer.erase(0, consume);
        break;
    }
    log(true, "line: \"%s\"", line.c_str());
    return line;
}

bool HttpCon::readStatusLine(const std::string& text, bool* retried) {
    if (text.compare(0, 4, "HTTP") != 0) {
        httpError = true;
        httpErrorText = "Not an HTTP reply header: " + text;
        return false;
    }
    statusLineSeen = true;
    size_t pos = 0;
    while (pos < text.size() && !isWhite(text[pos])) ++pos;
    while (pos < text.size() && isWhite(text[pos])) ++pos;
    int code = 0;
    if (pos == text.size() || !toInt(text.c_str() + pos, &code)) {
        httpError = true;
        httpErrorText = "Bad HTTP reply status line: " + text;
        return false;
    }
    httpStatus = code;
    while (pos < text.size() && !isWhite(text[pos])) ++pos;
    statusText = text.substr(pos);
    if (httpStatus < 200 || httpStatus > 299) {
        httpError = true;
        httpErrorText = "Unexpected HTTP reply status: " + statusText;
        *retried = true;  // the service answered: asking again changes nothing
    }
    return true;
}

bool HttpCon::readReplyHeader(unsigned* length, bool* retried) {
    const char* const headerBlock = "Reply header block";
    size_t headerBytes = 0;
    unsigned lineCount = 0;
    *length = 0;
    statusLineSeen = false;
    announced = -1;
    chunkedSeen = false;
    for (std::string line = readLineUpTo(kMaxHeaderBlockBytes, 0, headerBlock, kMaxHeaderBlockBytes,
                                         ReadLimit::HeaderBlock);
         !comms.sys_didTimeout() && !line.empty();
         line = readLineUpTo(kMaxHeaderBlockBytes - headerBytes, headerBytes, headerBlock,
                             kMaxHeaderBlockBytes, ReadLimit::HeaderBlock)) {
        headerBytes += line.size() + 1;  // a line end counts too
        if (headerBytes > kMaxHeaderBlockBytes) {
            failOverLimit(overLimitText(headerBlock, kMaxHeaderBlockBytes), ReadLimit::HeaderBlock);
            break;
        }
        size_t start = 0;
        while (start < line.size() && isWhite(line[start])) ++start;
        const std::string text = line.substr(start);
        if (lineCount == 0) {
            if (!readStatusLine(text, retried)) return false;
        } else if (strncasecmp(text.c_str(), "content-length:", 15) == 0) {
            const unsigned long long given = toLength(text.c_str() + 15);
            announced = given > LLONG_MAX ? LLONG_MAX : static_cast<long long>(given);
            if (given > kMaxReplyBodyBytes) {
                failOverLimit("Reply body of " + std::to_string(given) +
                                  " bytes announced, over the limit of " +
                                  std::to_string(kMaxReplyBodyBytes) + " bytes",
                              ReadLimit::Body);
                return false;
            }
            *length = static_cast<unsigned>(given);
        } else if (strncasecmp(text.c_str(), "transfer-encoding:", 18) == 0 &&
                   strcasestr(text.c_str() + 18, "chunked") != nullptr) {
            chunkedSeen = true;
        }
        ++lineCount;
    }
    // The client sends without end or far beyond any real reply: asking
    // again would get the same.
    return limit == ReadLimit::None;
}

bool HttpCon::attempt(const std::string& request, const std::string& path, bool parseReply,
                      bool logTraffic, bool* retried, Json::Value* result) {
    comms.sys_setStartTime();
    peerClosedSeen = false;
    if (!comms.sys_sendData(request.data(), request.size())) {
        if (!*retried) {
            *retried = true;
            return false;
        }
        if (comms.sys_wasError()) takeChannelError();
        return true;
    }
    unsigned length = 0;
    if (!readReplyHeader(&length, retried)) return true;
    if ((httpError || comms.sys_didTimeout()) && !*retried) {
        *retried = true;
        if (logTraffic) {
            readBlock(length, length);
            log(false, "Error Reply Body: %s", recvBuffer.c_str());
        }
        return false;
    }
    // A socket error while the last attempt read its header block ends the
    // request with that error; only a reply that came (with a bad status)
    // goes on to its body.
    if (comms.sys_wasError()) return true;
    if (!readBlock(length, length)) return true;
    if (parseReply && !comms.sys_didTimeout()) {
        std::string errors;
        if (!parseJson(recvBuffer, *result, &errors)) {
            httpError = true;
            httpErrorText = errors;
        }
        if (logTraffic) {
            log(true, "sendRequestWithBody(\"%s\"): %s", path.c_str(), recvBuffer.c_str());
        }
        recvBuffer.clear();
    }
    return true;
}

Json::Value HttpCon::sendRequestWithBody(std::string& path, bool parseReply, const char* method,
                                         bool logTraffic, const char* body) {
    Json::Value result;
    bool retried = false;
    httpStatus = 0;
    const bool wasConnected = connected();

    std::string request = std::string(method) + " " + path + " HTTP/1.1\r\n";
    if (body) {
        request += "content-type: application/json;charset=UTF-8\r\n";
        request += "Content-Length: " + std::to_string(strlen(body)) + "\r\n\r\n";
        request += body;
    } else {
        request += "\r\n";
    }
    if (logTraffic) log(true, "sendRequestWithBody:\n========\n%s\n========\n", request.c_str());

    httpError = false;
    limit = ReadLimit::None;
    statusLineSeen = false;
    announced = -1;
    chunkedSeen = false;
    peerClosedSeen = false;
    recvBuffer.clear();
    if (wasConnected || http_connect()) {
        // A failed first attempt (send, time-out or error status) is made
        // once more on a new connection.
        bool done = attempt(request, path, parseReply, logTraffic, &retried, &result);
        // A request cut short by shutdown() is not posted again: its waits
        // would end at once, and the peer would get it twice.
        if (!done && comms.sys_shutdownRequested()) {
            if (comms.sys_wasError()) takeChannelError();
            done = true;
        }
        if (!done) {
            if (comms.sys_didTimeout()) {
                log(false, "Doing retry after timeout.");
            } else {
                log(false, "Doing retry after error: %s", comms.sys_getError().c_str());
            }
            http_close();
            if (http_connect()) attempt(request, path, parseReply, logTraffic, &retried, &result);
        }
    }

    if (httpError) {
        if (httpStatus == 0 || (httpStatus >= 200 && httpStatus <= 299)) httpStatus = 500;
        log(false, "sendRequestWithBody(\"%s\"): ERROR. %s", path.c_str(), httpErrorText.c_str());
    } else if (comms.sys_didTimeout()) {
        log(false, "sendRequestWithBody(\"%s\"): Timeout", path.c_str());
        httpStatus = 408;
    }
    if (!wasConnected) http_close();
    return result;
}

Json::Value HttpCon::sendRequest(std::string& path, bool parseReply, const char* method,
                                 bool logTraffic) {
    return sendRequestWithBody(path, parseReply, method, logTraffic, nullptr);
}

Json::Value HttpCon::postRequest(std::string& path, Json::Value& json, bool parseReply,
                                 bool logTraffic) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    std::string body = writer.write(json);
#pragma GCC diagnostic pop
    return sendRequestWithBody(path, parseReply, "POST", logTraffic, body.c_str());
}

Json::Value HttpCon::readBody(bool logTraffic) {
    Json::Value result;
    std::string text;
    if (readEventText(&text)) {
        const size_t brace = text.find('{');
        if (logTraffic && brace != std::string::npos) {
            log(true, "Reply Body:%s", text.c_str() + brace);
        }
        std::string error;
        if (!parseEventText(text, &result, &error)) {
            httpError = true;
            httpErrorText = error;
        }
    }
    if (httpError) log(false, "readBody() Error: %s", httpErrorText.c_str());
    return result;
}

bool HttpCon::readEventText(std::string* out) {
    std::string text;
    peerClosedSeen = false;
    for (;;) {
        // A line may take what the event has left; the tighter limit names
        // itself in the error.
        const size_t eventLeft = kMaxEventBytes - text.size();
        const bool eventBinds = eventLeft < kMaxLineBytes;
        std::string line =
            eventBinds
                ? readLineUpTo(eventLeft, text.size(), "Event", kMaxEventBytes, ReadLimit::Event)
                : readLineUpTo(kMaxLineBytes, text.size(), "Line", kMaxLineBytes, ReadLimit::Line);
        if (limit != ReadLimit::None) text.clear();
        text += line;
        if (httpError || comms.sys_didTimeout() || line.empty()) break;
    }
    *out = std::move(text);
    return !httpError && !comms.sys_didTimeout();
}

bool HttpCon::parseEventText(const std::string& text, Json::Value* event, std::string* error) {
    const size_t brace = text.find('{');
    if (brace == std::string::npos) {
        *error = "Connection was closed";
        *event = Json::Value();
        return false;
    }
    std::string errors;
    if (!parseJson(text.substr(brace), *event, &errors)) {
        *error = "Bad json structure: \"" + text + "\"\n" + errors;
        return false;
    }
    return true;
}

bool HttpCon::parseJsonText(const std::string& text, Json::Value* result, std::string* error) {
    return parseJson(text, *result, error);
}

ShellExtHttpCon::~ShellExtHttpCon() = default;

void ShellExtHttpCon::log(bool trace, const char* format, ...) {
    if (ShellExtLog::getLoggingLevel() <= 0) return;
    va_list args;
    va_start(args, format);
    if (trace) {
        ShellExtLog::logTraffic_va("HTTPCONS", format, args);
    } else {
        ShellExtLog::logit_va(true, "HTTPCONS", format, args);
    }
    va_end(args);
}
