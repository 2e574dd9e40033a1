#include "ClientLink.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ClientCheck.h"
#include "EventStream.h"
#include "Printable.h"
#include "SocketFile.h"
#include "StreamJudge.h"

namespace {

const char* const kSection = "client";
const char* const kStart = "start the Larkspire client (signed in as this user)";

std::string ms(double value) {
    return std::to_string(static_cast<long long>(value + 0.5)) + " ms";
}

bool checkSocketFile(const ClientLinkContext& context, Findings* out) {
    const SocketFile file = inspectSocketFile(context.socketPath);
    const std::string& path = context.socketPath;
    if (!file.exists) {
        out->add(
            kSection, "client.socket", Verdict::Fail,
            "no socket at " + path +
                (file.viaLink ? " (a symbolic link to " + file.target + ", which is missing)" : ""),
            "the client is not running: " + std::string(kStart));
        return false;
    }
    if (!file.isSocket) {
        out->add(kSection, "client.socket", Verdict::Fail,
                 path + " is a " + file.type + ", not a socket",
                 "quit the client, remove it (rm " + path + ") and " + kStart);
        return false;
    }
    std::string text = "socket " + path + (file.viaLink ? " (-> " + file.target + ")" : "") +
                       ", owner " + userName(file.owner) + ", mode " + modeText(file.mode);
    if (file.owner != context.uid) {
        out->add(kSection, "client.socket", Verdict::Fail, text + ": not yours",
                 "the client runs as another user: quit it and " + std::string(kStart));
        return true;  // the peer's credentials tell more
    }
    if ((file.mode & S_IWUSR) == 0) {
        out->add(kSection, "client.socket", Verdict::Fail,
                 text + ": you may not write to it, so nothing can connect",
                 "quit the client, remove the socket (rm " + path + ") and " + kStart);
        return false;
    }
    if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) {
        out->add(kSection, "client.socket", Verdict::Warn,
                 text + ": other users may connect to your client",
                 "the client should create its socket with mode 0600 (chmod 600 " + path + ")");
        return true;
    }
    out->add(kSection, "client.socket", Verdict::Ok, text);
    return true;
}

// The connection and the subscription: false (after a failing finding) when
// the stream gives nothing to check further.
bool reportConnection(const ClientLinkContext& context, const StreamRun& run, Findings* out) {
    if (!run.connected && !(run.peerKnown && run.peerUid != context.uid)) {
        const bool refused = run.connectError.find(strerror(ECONNREFUSED)) != std::string::npos;
        out->add(kSection, "client.listening", Verdict::Fail,
                 "nothing answers at the socket: " + run.connectError,
                 refused ? "the client quit or crashed and left its socket: " + std::string(kStart)
                         : std::string(kStart));
        return false;
    }
    out->add(kSection, "client.listening", Verdict::Ok, "a client listens");
    if (run.peerKnown) {
        const std::string name = processName(run.peerPid);
        const std::string who = "pid " + std::to_string(run.peerPid) +
                                (name.empty() ? "" : " (" + name + ")") + " as " +
                                userName(run.peerUid);
        if (run.peerUid != context.uid) {
            out->add(kSection, "client.peer", Verdict::Fail,
                     "the socket is served by " + who +
                         ", another user: the module drops the connection",
                     "quit that client and " + std::string(kStart) +
                         " (not with sudo, not as another user)");
            return false;
        }
        out->add(kSection, "client.peer", Verdict::Ok, "served by " + who);
    }
    if (!run.answered) {
        out->add(kSection, "client.subscription", Verdict::Fail,
                 run.timedOut ? "the client accepted the connection but did not answer the "
                                "subscription within " +
                                    std::to_string(context.window.count()) + " ms (asked twice)"
                              : "the subscription failed: " + run.requestError,
                 "the client is hung or broken: quit it and " + std::string(kStart));
        return false;
    }
    if (!run.requestError.empty()) {
        out->add(kSection, "client.subscription", Verdict::Fail,
                 "the client refused the subscription: " + shortened(run.requestError, 200),
                 "update or restart the client; check-client tells its developers more");
        return false;
    }
    return true;
}

void reportStream(const ClientLinkContext& context, const StreamRun& run, Findings* out) {
    out->add(kSection, "client.subscription", Verdict::Ok,
             "subscribed: answered in " + ms(run.replyMs) + ", " + std::to_string(run.blockCount) +
                 " event(s) in the first " + std::to_string(context.window.count()) + " ms");
    if (run.end == StreamRun::End::Closed || run.end == StreamRun::End::Failed) {
        const std::string why = run.end == StreamRun::End::Closed ? "the client closed it"
                                                                  : shortened(run.endError, 200);
        out->add(kSection, "client.stream", Verdict::Fail,
                 "the event stream ended after " + std::to_string(run.blockCount) + " event(s): " +
                     why + "; the module then clears every emblem and subscribes again 10 s later",
                 "update the client (larkspire-ext check-client shows its developers the "
                 "deviation)");
    }
}

void reportSpaces(const std::vector<AnnouncedSpace>& spaces, Findings* out) {
    if (spaces.empty()) {
        out->add(kSection, "client.spaces", Verdict::Fail,
                 "the client announced no Space: no file has an emblem or the menu",
                 "sign in to Larkspire and choose a folder to synchronise");
        return;
    }
    Finding& list = out->add(kSection, "client.spaces", Verdict::Ok,
                             std::to_string(spaces.size()) + " Space(s) announced");
    for (const AnnouncedSpace& space : spaces) {
        list.details.push_back(std::to_string(space.id) + ": " + printable(space.root));
    }
    for (const AnnouncedSpace& space : spaces) {
        struct stat st;
        const std::string link = "client.space." + std::to_string(space.id);
        const std::string root = printable(space.root);
        if (stat(space.root.c_str(), &st) != 0) {
            out->add(
                kSection, link, Verdict::Fail,
                "Space " + std::to_string(space.id) + ": its folder " + root + " does not exist",
                "choose the Space's folder again in Larkspire, or restore " + root);
        } else if (!S_ISDIR(st.st_mode)) {
            out->add(kSection, link, Verdict::Fail,
                     "Space " + std::to_string(space.id) + ": " + root + " is not a folder",
                     "choose the Space's folder again in Larkspire");
        } else {
            out->add(kSection, link, Verdict::Ok,
                     "Space " + std::to_string(space.id) + ": folder " + root);
        }
    }
}

}  // namespace

std::vector<AnnouncedSpace> checkClientLink(const ClientLinkContext& context, Findings* out,
                                            bool* reached) {
    *reached = false;
    if (!checkSocketFile(context, out)) return {};
    const StreamRun run = readEventStream(context.socketPath, context.window);
    if (!reportConnection(context, run, out)) return {};
    *reached = true;
    reportStream(context, run, out);
    reportSpaces(run.spaces, out);
    return run.spaces;
}
