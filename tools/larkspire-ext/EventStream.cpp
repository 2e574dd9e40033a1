#include "EventStream.h"

#include <algorithm>
#include <map>

#include "ServerEvents.h"
#include "ToolConnection.h"
#include "Utf8.h"

namespace {

// The module's Space table, as far as the events of one run build it.
class SpaceTable {
  public:
    void take(const Json::Value& payload, StreamRun* run) {
        const ServerEvents::Event event = ServerEvents::read(payload);
        using Kind = ServerEvents::Event::Kind;
        if (event.kind == Kind::SpaceAdded && run->announced.size() < kMaxSpacesKept) {
            run->announced.push_back(AnnouncedSpace{event.spaceId, event.path});
        }
        if (event.kind == Kind::SpaceAdded || event.kind == Kind::SpaceRenamed) {
            if (table.size() < kMaxSpacesKept || table.count(event.spaceId)) {
                table[event.spaceId] = event.path;
            }
        } else if (event.kind == Kind::SpaceDeleted) {
            table.erase(event.spaceId);
        }
    }
    void into(StreamRun* run) const {
        for (const auto& [id, root] : table) run->spaces.push_back(AnnouncedSpace{id, root});
    }

  private:
    std::map<unsigned, std::string> table;
};

}  // namespace

StreamRun readEventStream(const std::string& socket, std::chrono::milliseconds window,
                          const BlockVisitor& visit) {
    StreamRun run;
    ToolConnection con;
    con.setNamedPipe(socket.c_str());
    con.setTimeout(static_cast<unsigned>(window.count()));
    const bool connected = con.http_connect();
    run.peerKnown = con.peerKnown();
    run.peerPid = con.peerPid();
    run.peerUid = con.peerUid();
    if (!connected) {
        run.connectError = con.getError();
        return run;
    }
    run.connected = true;
    const auto start = std::chrono::steady_clock::now();
    std::string target = "/sse?events=overlay";
    con.sendRequest(target, false, "GET", false);
    run.replyMs = msSince(start);
    run.status = con.getHttpStatus();
    run.announcedLength = con.announcedLength();
    run.chunked = con.announcedChunked();
    if (con.wasError()) {
        run.answered = con.hadStatusLine();
        run.requestError = con.getError();
        run.requestLimit = con.limitPassed();
        return run;
    }
    if (con.didTimeout()) {
        run.timedOut = true;
        return run;
    }
    run.answered = true;
    SpaceTable spaces;
    while (run.blockCount < kMaxStreamBlocks) {
        std::string text;
        const bool read = con.readEventText(&text);
        if (con.didTimeout()) break;  // the window is over
        if (!read) {
            run.end = StreamRun::End::Failed;
            run.endError = con.getError();
            run.endLimit = con.limitPassed();
            break;
        }
        if (con.peerClosed() && text.empty()) {
            run.end = StreamRun::End::Closed;
            break;
        }
        EventBlock block;
        block.atMs = msSince(start);
        block.bytes = text.size();
        block.utf8 = ShellExtUtils::isValidUtf8(text);
        block.parsed = HttpCon::parseEventText(text, &block.event, &block.error);
        text.resize(std::min(text.size(), kKeptBlockBytes));
        block.text = std::move(text);
        ++run.blockCount;
        if (block.parsed) spaces.take(block.event, &run);
        if (visit) visit(block);
        if (!block.parsed) {
            run.end = StreamRun::End::Failed;
            run.endedOnBlock = true;
            run.endError = block.error;
            break;
        }
    }
    spaces.into(&run);
    return run;
}
