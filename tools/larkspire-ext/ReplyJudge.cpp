#include "ReplyJudge.h"

#include "JsonRead.h"
#include "LKFetcher.h"
#include "Printable.h"
#include "ShellExtUtils.h"
#include "StreamJudge.h"

namespace {

const char* const kOverlay = "GET /api/getFileOverlay";
const char* const kAction = "POST /api/contextMenuAction";

std::string msText(double ms) {
    return std::to_string(static_cast<long long>(ms + 0.5)) + " ms";
}

}  // namespace

bool judgeHttp(const Exchange& reply, const std::string& endpoint, const char* timeRule,
               bool successExpected, Latency* latency, ContractReport* report) {
    if (!reply.connected) {
        report->deviate("socket.listens", endpoint,
                        "the client stopped accepting connections: " + reply.connectError);
        return false;
    }
    if (reply.timedOut) {
        ++latency->timedOut;
        report->deviate(timeRule, endpoint,
                        "no whole reply within " + msText(reply.ms) + " (two attempts)");
        return false;
    }
    latency->samples.push_back(reply.ms);
    if (reply.ms > latency->timeoutMs) {
        report->deviate(timeRule, endpoint,
                        "a reply took " + msText(reply.ms) + ", the module waits " +
                            std::to_string(latency->timeoutMs) + " ms");
    }
    if (const char* rule = boundRule(reply.limit); rule[0] != '\0') {
        report->deviate(rule, endpoint, reply.error);
        return false;
    }
    if (!reply.statusLine) {
        report->deviate("http.status-line", endpoint,
                        reply.error.empty()
                            ? "the client closed without a reply"
                            : "no HTTP status line: " + shortened(reply.error, 200));
        return false;
    }
    // A body out of step with its framing is not judged further: what the
    // module reads of it depends on how the bytes happen to arrive.
    if (reply.chunked) {
        report->deviate("http.content-length", endpoint, "a chunked reply");
        return false;
    }
    if (reply.announcedLength < 0) {
        report->deviate("http.content-length", endpoint, "a reply without Content-Length");
        return false;
    }
    if (static_cast<long long>(reply.body.size()) < reply.announcedLength) {
        report->deviate("http.content-length", endpoint,
                        "a body of " + std::to_string(reply.body.size()) + " bytes, " +
                            std::to_string(reply.announcedLength) + " announced");
        return false;
    }
    if (!reply.error.empty()) {
        if (successExpected) {
            report->deviate(
                "http.status-line", endpoint,
                "status " + std::to_string(reply.status) + ": " + shortened(reply.error, 200));
        }
        return false;
    }
    return true;
}

void judgeOverlayReply(const Exchange& reply, bool inside, Latency* latency,
                       ContractReport* report) {
    if (!judgeHttp(reply, kOverlay, "http.time.overlay", inside, latency, report)) return;
    const std::string body = "\"" + shortened(reply.body, 200) + "\"";
    LKOverlay state = LK_OVERLAY_NONE;
    if (!reply.parsed) {
        report->deviate("overlay.body", kOverlay, "a body that is not JSON: " + body);
    } else if (!LKFetcher::readOverlayReply(reply.json, &state)) {
        report->deviate("overlay.body", kOverlay, "a body the module does not take: " + body);
    } else if (ShellExtUtils::jsonMember(reply.json, "overlay") == nullptr) {
        report->deviate("overlay.body", kOverlay,
                        "no \"overlay\" (the module reads it as 0): " + body);
    } else if (!ShellExtUtils::isOverlayState(state)) {
        report->deviate("overlay.value", kOverlay,
                        "overlay " + std::to_string(state) + ": " + body);
    }
}

void judgeActionReply(const Exchange& reply, Latency* latency, ContractReport* report) {
    if (!judgeHttp(reply, kAction, "http.time.menu", true, latency, report)) return;
    const std::string body = "\"" + shortened(reply.body, 200) + "\"";
    const Json::Value* result = ShellExtUtils::jsonMember(reply.json, "result");
    if (!reply.parsed || !reply.json.isObject()) {
        report->deviate("action.result", kAction, "a body that is no JSON object: " + body);
    } else if (result == nullptr || !result->isBool()) {
        report->deviate("action.result", kAction, "no boolean \"result\": " + body);
    } else if (!result->asBool()) {
        const Json::Value* title = ShellExtUtils::jsonMember(reply.json, "errorTitle");
        const Json::Value* text = ShellExtUtils::jsonMember(reply.json, "errorText");
        if (title == nullptr || !title->isString() || text == nullptr || !text->isString()) {
            report->deviate("action.result", kAction,
                            "a failure without \"errorTitle\" and \"errorText\": " + body);
        }
    }
}
