// One request to the client and its reply, made with the module's transport
// as the module makes it (a connection of its own, the same request bytes,
// the same reading of the header block and body and the same JSON parser),
// keeping what check-client and the doctor judge: the status line, the
// announced length, the raw body, the time it took. Thread safety: no shared
// state.
#pragma once

#include <json/value.h>

#include <string>

#include "HttpCon.h"

struct Exchange {
    bool connected = false;
    std::string connectError;
    bool timedOut = false;    // no whole reply by the deadline (and the transport's retry)
    bool statusLine = false;  // a status line beginning with HTTP arrived
    int status = 0;
    std::string error;  // the transport's error text, "" when none
    HttpCon::ReadLimit limit = HttpCon::ReadLimit::None;
    long long announcedLength = -1;
    bool chunked = false;
    std::string body;     // the body as received
    bool parsed = false;  // the body is JSON for the module's parser
    std::string parseError;
    Json::Value json;
    double ms = 0;  // from the send to the end of the body

    // The reply came, whole, with a success status.
    bool succeeded() const { return connected && !timedOut && error.empty(); }
};

// Sends `method target` (with `body` as the module posts JSON, or none) to
// the client at `socket`, waiting at most `timeoutMs` per attempt.
Exchange exchange(const std::string& socket, const char* method, const std::string& target,
                  const Json::Value* body, unsigned timeoutMs);
