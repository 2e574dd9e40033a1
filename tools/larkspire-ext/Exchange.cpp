#include "Exchange.h"

#include "ToolConnection.h"

Exchange exchange(const std::string& socket, const char* method, const std::string& target,
                  const Json::Value* body, unsigned timeoutMs) {
    Exchange result;
    ToolConnection con;
    con.setNamedPipe(socket.c_str());
    con.setTimeout(timeoutMs);
    if (!con.http_connect()) {
        result.connectError = con.getError();
        return result;
    }
    result.connected = true;
    std::string path = target;
    const auto start = std::chrono::steady_clock::now();
    // Connected first, so that the body stays in the buffer unparsed: it is
    // parsed below with the transport's own parser, as a reply is.
    if (body != nullptr) {
        Json::Value copy = *body;
        con.postRequest(path, copy, false, false);
    } else {
        con.sendRequest(path, false, method, false);
    }
    result.ms = msSince(start);
    result.statusLine = con.hadStatusLine();
    result.status = con.getHttpStatus();
    result.announcedLength = con.announcedLength();
    result.chunked = con.announcedChunked();
    result.limit = con.limitPassed();
    if (con.wasError()) {
        result.error = con.getError();
    } else if (con.didTimeout()) {
        result.timedOut = true;
    }
    result.body = con.readRawBody();
    con.http_close();
    if (!result.timedOut && result.error.empty()) {
        result.parsed = HttpCon::parseJsonText(result.body, &result.json, &result.parseError);
    }
    return result;
}
