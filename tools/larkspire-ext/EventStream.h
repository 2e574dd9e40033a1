// One subscription to the client's event stream, read as the module's
// observer reads it (the same transport, the same framing and parser) for a
// bounded time: the reply, then event after event until the window ends, the
// client closes, or a block that the module would not accept ends it. Each
// block is handed to a visitor as it is read and then dropped; what is kept
// (the Spaces) is bounded. Used by the doctor for the Spaces and by
// check-client to judge every block. Thread safety: no shared state.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "HttpCon.h"

// One block of the stream: its lines joined, as the module reads them.
struct EventBlock {
    std::string text;     // the first kKeptBlockBytes bytes
    size_t bytes = 0;     // its whole length
    bool utf8 = true;     // the whole block is UTF-8
    bool parsed = false;  // the module accepts it as an event
    std::string error;    // else the module's error ("Connection was closed", "Bad json ...")
    Json::Value event;    // when parsed
    double atMs = 0;      // since the subscription was sent
};
constexpr size_t kKeptBlockBytes = 4096;

// A Space as an event named it.
struct AnnouncedSpace {
    unsigned id = 0;
    std::string root;
};

// Blocks read from one subscription at most, and Spaces kept at most.
constexpr size_t kMaxStreamBlocks = 10000;
constexpr size_t kMaxSpacesKept = 10000;

struct StreamRun {
    enum class End {
        Window,  // still open when the time was up (or kMaxStreamBlocks were read)
        Closed,  // the client closed the stream
        Failed,  // a block or a read failed: the module would subscribe again
    };

    bool connected = false;
    std::string connectError;  // the transport's, when not connected
    bool peerKnown = false;    // the peer's credentials were read
    pid_t peerPid = 0;
    uid_t peerUid = 0;

    bool answered = false;  // the reply's header block arrived
    bool timedOut = false;  // it did not within the window (and the transport's retry)
    std::string requestError;
    int status = 0;
    HttpCon::ReadLimit requestLimit = HttpCon::ReadLimit::None;
    long long announcedLength = -1;
    bool chunked = false;
    double replyMs = 0;  // the header block's arrival since the send

    size_t blockCount = 0;
    End end = End::Window;
    bool endedOnBlock = false;  // Failed on a block the module refuses (handed to the visitor)
    std::string endError;
    HttpCon::ReadLimit endLimit = HttpCon::ReadLimit::None;

    // The SpaceAdded events in order, and the Space table as the module would
    // hold it after every event (SpaceAdded, SpaceRenamed, SpaceDeleted), in
    // identifier order; each at most kMaxSpacesKept.
    std::vector<AnnouncedSpace> announced;
    std::vector<AnnouncedSpace> spaces;
};

using BlockVisitor = std::function<void(const EventBlock&)>;

// Subscribes at `socket` ("GET /sse?events=overlay", as the module) and reads
// for `window` from the request (the transport retries an unanswered
// subscription once, so a silent client costs twice that), handing each
// block to `visit` (may be empty).
StreamRun readEventStream(const std::string& socket, std::chrono::milliseconds window,
                          const BlockVisitor& visit = nullptr);
