#include "fake_client.h"

namespace exttest {

using lktest::Script;
using lktest::Step;

void FakeClient::serve(lktest::FakePeer* peer) {
    peer->onRequest([this](const lktest::Request& request) { return answer(request); });
}

Script FakeClient::answer(const lktest::Request& request) {
    const std::string& target = request.target;
    if (target.rfind("/sse?events=", 0) == 0) {
        const int n = subscriptions++;
        std::string bytes = streamHead;
        if (n == 0 || announceAgain) {
            const std::string announced = rootInAnnouncement.empty() ? root : rootInAnnouncement;
            bytes += lktest::sseEvent("{\"event\":\"SpaceAdded\",\"spaceId\":" +
                                      std::to_string(spaceId) + ",\"path\":\"" + announced + "\"}");
        }
        bytes += afterAnnounce;
        Script script{Step::send(bytes)};
        if (floodBytes > 0) script.push_back(Step::flood(floodBytes));
        script.push_back(closeStream ? Step::close() : Step::stream());
        return script;
    }
    if (target.rfind("/api/getFileOverlay?", 0) == 0) {
        Script script;
        if (overlays++ < delayedOverlays && overlayDelayMs > 0) {
            script.push_back(Step::delay(overlayDelayMs));
        }
        script.push_back(Step::send(overlayReply));
        script.push_back(Step::close());
        return script;
    }
    if (target == "/api/contextMenuItems") {
        Script script;
        if (menus++ == 0 && firstMenuDelayMs > 0) script.push_back(Step::delay(firstMenuDelayMs));
        script.push_back(Step::send(menuReply));
        script.push_back(Step::close());
        return script;
    }
    if (target == "/api/contextMenuAction") return {Step::send(actionReply), Step::close()};
    return {Step::send(lktest::httpReply("{}", 404, "Not Found")), Step::close()};
}

}  // namespace exttest
