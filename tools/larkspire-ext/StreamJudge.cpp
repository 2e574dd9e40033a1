#include "StreamJudge.h"

#include <algorithm>

#include "JsonRead.h"
#include "Printable.h"
#include "ServerEvents.h"
#include "ShellExtUtils.h"

namespace {

const char* const kStream = "GET /sse?events=overlay";

// The members each known event must carry, with their kind.
enum class Kind { Text, Number };
struct Member {
    const char* name;
    Kind kind;
};

std::vector<Member> membersOf(const std::string& event) {
    if (event == "OverlayUpdate") return {{"path", Kind::Text}, {"overlay", Kind::Number}};
    if (event == "SpaceAdded" || event == "SpaceRenamed") {
        return {{"spaceId", Kind::Number}, {"path", Kind::Text}};
    }
    if (event == "SpaceDeleted") return {{"spaceId", Kind::Number}};
    return {{"mountPath", Kind::Text}};
}

void judgeEvent(const EventBlock& block, ContractReport* report) {
    const std::string quoted = "\"" + shortened(block.text, 200) + "\"";
    if (!block.utf8) {
        report->deviate("stream.utf8", kStream,
                        "an event with bytes that are not UTF-8: " + quoted);
    }
    const ServerEvents::Event event = ServerEvents::read(block.event);
    if (event.kind == ServerEvents::Event::Kind::Unknown) {
        report->deviate("stream.event-name", kStream,
                        "an event the module does not know (" + event.why + "): " + quoted);
        return;
    }
    if (event.kind == ServerEvents::Event::Kind::Malformed) {
        report->deviate("stream.event-members", kStream,
                        "the module drops it as malformed (" + event.why + "): " + quoted);
        return;
    }
    for (const Member& member : membersOf(event.name)) {
        const Json::Value* value = ShellExtUtils::jsonMember(block.event, member.name);
        if (value == nullptr || value->isNull()) {
            report->deviate("stream.event-members", kStream,
                            event.name + " without \"" + member.name + "\": " + quoted);
            return;
        }
    }
    if (event.kind == ServerEvents::Event::Kind::OverlayUpdate &&
        !ShellExtUtils::isOverlayState(event.overlay)) {
        report->deviate(
            "overlay.value", kStream,
            "OverlayUpdate with overlay " + std::to_string(event.overlay) + ": " + quoted);
    }
    if (event.kind == ServerEvents::Event::Kind::SpaceAdded ||
        event.kind == ServerEvents::Event::Kind::SpaceRenamed) {
        const std::string& root = event.path;
        if (root.empty() || root[0] != '/' || root.back() == '/') {
            report->deviate("stream.space-root", kStream,
                            event.name + " of Space " + std::to_string(event.spaceId) +
                                " with the root \"" + printable(root) + "\"");
        }
    }
}

}  // namespace

const char* boundRule(HttpCon::ReadLimit limit) {
    switch (limit) {
        case HttpCon::ReadLimit::Line:
            return "bound.line";
        case HttpCon::ReadLimit::Event:
            return "bound.event";
        case HttpCon::ReadLimit::HeaderBlock:
            return "bound.header-block";
        case HttpCon::ReadLimit::Body:
            return "bound.body";
        case HttpCon::ReadLimit::None:
            break;
    }
    return "";
}

void judgeBlock(const EventBlock& block, ContractReport* report) {
    if (block.parsed) {
        judgeEvent(block, report);
    } else if (block.text.find('{') == std::string::npos) {
        report->deviate(
            "stream.block", kStream,
            block.text.empty()
                ? "an empty line where an event should begin (a second empty line)"
                : "a block without \"{\": \"" + shortened(block.text, 200) + "\" (a keep-alive?)");
    } else {
        report->deviate(
            "stream.json", kStream,
            "a block whose JSON the module cannot read: \"" + shortened(block.text, 200) + "\"");
    }
}

void judgeStream(const StreamRun& run, ContractReport* report) {
    if (!run.answered) {
        if (run.timedOut) {
            report->deviate("http.status-line", kStream, "no reply to the subscription at all");
        } else if (const char* rule = boundRule(run.requestLimit); rule[0] != '\0') {
            report->deviate(rule, kStream, run.requestError);
        } else {
            report->deviate("http.status-line", kStream,
                            "the subscription got no HTTP reply: " + run.requestError);
        }
        return;
    }
    if (!run.requestError.empty()) {
        const char* rule = boundRule(run.requestLimit);
        report->deviate(rule[0] != '\0' ? rule : "http.status-line", kStream,
                        "the subscription failed: " + run.requestError);
        return;
    }
    if (run.chunked) {
        report->deviate("http.content-length", kStream, "the stream's reply is chunked");
    } else if (run.announcedLength >= 0) {
        report->deviate(
            "stream.no-length", kStream,
            "the stream's reply announces Content-Length: " + std::to_string(run.announcedLength));
    }
    if (run.end == StreamRun::End::Closed) {
        report->deviate(
            "stream.stays-open", kStream,
            "the client closed the stream after " + std::to_string(run.blockCount) + " event(s)");
    } else if (run.end == StreamRun::End::Failed && !run.endedOnBlock) {
        const char* rule = boundRule(run.endLimit);
        report->deviate(rule[0] != '\0' ? rule : "stream.stays-open", kStream,
                        "reading the stream failed: " + run.endError);
    }
}

void judgeAnnouncements(const StreamRun& first, const StreamRun& second, ContractReport* report) {
    if (!first.answered || !second.answered) return;
    auto key = [](std::vector<AnnouncedSpace> spaces) {
        std::vector<std::pair<unsigned, std::string>> pairs;
        for (const AnnouncedSpace& s : spaces) pairs.emplace_back(s.id, s.root);
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        return pairs;
    };
    const auto one = key(first.announced);
    const auto two = key(second.announced);
    if (one == two) return;
    auto list = [](const std::vector<std::pair<unsigned, std::string>>& pairs) {
        std::string text;
        for (const auto& [id, root] : pairs) {
            text += (text.empty() ? "" : ", ") + std::to_string(id) + " " + printable(root);
        }
        return text.empty() ? std::string("none") : text;
    };
    report->deviate(
        "stream.announce", kStream,
        "the first subscription announced " + list(one) + "; the next one " + list(two));
}
