// A client for the larkspire-ext tests that keeps the whole contract unless a
// test changes one of its replies: a Space announced on every subscription,
// the stream kept open, {"overlay":2}, a one-item menu, {"result":true}. It
// serves on a FakePeer's socket. Thread safety: set the fields before the
// first request; the peer's threads only read them.
#pragma once

#include <atomic>
#include <string>

#include "fake_peer.h"

namespace exttest {

struct FakeClient {
    // The Space announced; its folder holds a.txt (made by the constructor
    // when `root` is under a test's directory).
    unsigned spaceId = 7;
    std::string root;

    std::string streamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    // What follows the announcement on every stream.
    std::string afterAnnounce;
    std::string rootInAnnouncement;  // "" announces `root`
    bool announceAgain = true;       // the second subscription announces too
    bool closeStream = false;        // close the stream after what it sent
    size_t floodBytes = 0;           // then this many bytes without a line end

    std::string overlayReply = lktest::httpReply("{\"overlay\":2}");
    std::string menuReply = lktest::httpReply("[{\"id\":\"sync\",\"text\":\"Sync now\"}]");
    std::string actionReply = lktest::httpReply("{\"result\":true}");
    // The first `delayedOverlays` overlay requests (the first menu query)
    // wait this long before their reply.
    int overlayDelayMs = 0;
    int delayedOverlays = 1;
    int firstMenuDelayMs = 0;

    // Starts serving on `peer` (its handler). The peer's threads use this
    // object until the peer stops: it must outlive the peer.
    void serve(lktest::FakePeer* peer);

  private:
    lktest::Script answer(const lktest::Request& request);
    std::atomic<int> subscriptions{0};
    std::atomic<int> overlays{0};
    std::atomic<int> menus{0};
};

}  // namespace exttest
