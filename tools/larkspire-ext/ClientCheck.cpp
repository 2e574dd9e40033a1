#include "ClientCheck.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "LKFetcher.h"
#include "MenuJudge.h"
#include "MenuQuery.h"
#include "ReplyJudge.h"
#include "ShellExtAPI.h"
#include "StreamJudge.h"

namespace {

// What the module waits per attempt, and the checker twice that, so that a
// late reply is measured rather than only missed.
constexpr unsigned kCheckerFactor = 2;

// Up to `count` names of `folder`'s entries, in byte order.
std::vector<std::string> someEntries(const std::string& folder, size_t count) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return names;
    for (size_t seen = 0; seen < 10000; ++seen) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.size() > count) names.resize(count);
    return names;
}

unsigned unusedSpaceId(const std::vector<AnnouncedSpace>& spaces) {
    for (unsigned id = 1;; ++id) {
        const bool taken = std::any_of(spaces.begin(), spaces.end(),
                                       [id](const AnnouncedSpace& s) { return s.id == id; });
        if (!taken) return id;
    }
}

class Checker {
  public:
    explicit Checker(const ClientCheckOptions& options) : options(options) {}

    ContractReport run() {
        report.socket = options.socket;
        const StreamRun first =
            readEventStream(options.socket, options.streamWindow,
                            [this](const EventBlock& block) { judgeBlock(block, &report); });
        if (first.peerKnown) {
            const std::string name = processName(first.peerPid);
            report.peer = "pid " + std::to_string(first.peerPid) +
                          (name.empty() ? "" : " " + name) + ", uid " +
                          std::to_string(first.peerUid);
        }
        if (!first.connected) {
            const bool foreign = first.peerKnown && first.peerUid != geteuid();
            report.deviate(foreign ? "socket.same-user" : "socket.listens", "connect",
                           first.connectError);
            return report;
        }
        report.reached = true;
        judgeStream(first, &report);
        report.events = first.blockCount;
        report.spaces = first.spaces;
        if (first.answered && first.requestError.empty()) {
            judgeAnnouncements(first, readEventStream(options.socket, options.streamWindow),
                               &report);
        }
        if (report.spaces.empty()) {
            report.note("no Space announced: getFileOverlay was asked only outside every Space");
        }
        checkOverlays();
        checkMenu();
        if (!options.act.empty()) checkAction();
        return report;
    }

  private:
    // Whether no more requests go to the endpoint of `latency`: after a few
    // time-outs, or once its requests took the budget (noted once).
    bool givenUp(const Latency& latency) {
        if (latency.timedOut >= options.timeoutsBeforeGivingUp) return true;
        double spent = 0;
        for (double ms : latency.samples) spent += ms;
        if (spent < options.endpointBudget.count()) return false;
        if (budgetNoted.insert(latency.endpoint).second) {
            report.note(latency.endpoint + ": no more requests after " +
                        std::to_string(options.endpointBudget.count() / 1000) +
                        " s of waiting for its replies");
        }
        return true;
    }

    void overlay(unsigned spaceId, const std::string& root, const std::string& path, bool inside) {
        Latency& latency = report.latency("GET /api/getFileOverlay", kFetchTimeoutMs);
        for (unsigned round = 0; round < options.overlayRounds && !givenUp(latency); ++round) {
            const Exchange reply =
                exchange(options.socket, "GET", LKFetcher::overlayTarget(spaceId, root, path),
                         nullptr, kFetchTimeoutMs * kCheckerFactor);
            judgeOverlayReply(reply, inside, &latency, &report);
        }
    }

    void checkOverlays() {
        size_t probed = 0;
        for (const AnnouncedSpace& space : report.spaces) {
            if (probed++ == options.spacesProbed) break;
            overlay(space.id, space.root, space.root, true);
            for (const std::string& name : someEntries(space.root, options.pathsPerSpace)) {
                const std::string path = space.root + "/" + name;
                overlay(space.id, space.root, path, true);
                if (firstFile.empty()) firstFile = path;
            }
        }
        // The module asks about a file that has gone, and about a Space that
        // left while the request waited: any bounded HTTP reply will do.
        if (!report.spaces.empty()) {
            const AnnouncedSpace& space = report.spaces.front();
            overlay(space.id, space.root, space.root + "/.larkspire-ext-check-no-such-file", false);
        }
        overlay(unusedSpaceId(report.spaces), "/", "/", false);
        if (!report.latency("GET /api/getFileOverlay", kFetchTimeoutMs).timedOut) return;
        report.note(
            "getFileOverlay went unanswered; the module's fetcher tries each path twice "
            "and then backs off");
    }

    Json::Value selection(const std::vector<std::string>& paths) const {
        Json::Value list(Json::arrayValue);
        for (const std::string& path : paths) list.append(path);
        return list;
    }

    void menu(const Json::Value& chosen, unsigned rounds) {
        Latency& latency =
            report.latency("POST /api/contextMenuItems", kMenuTimeoutMs, kMenuAskSliceMs);
        Json::Value body = menuQueryBody(true, false);
        body["selection"] = chosen;
        for (unsigned round = 0; round < rounds && !givenUp(latency); ++round) {
            const Exchange reply = exchange(options.socket, "POST", "/api/contextMenuItems", &body,
                                            kMenuTimeoutMs * kCheckerFactor);
            judgeMenuReply(reply, &latency, &report);
        }
    }

    void checkMenu() {
        std::vector<std::string> paths = options.selection;
        if (paths.empty() && !firstFile.empty()) paths.push_back(firstFile);
        if (paths.empty() && !report.spaces.empty()) paths.push_back(report.spaces.front().root);
        if (paths.empty()) {
            report.note("no selection for the menu query (no Space, no --select)");
        } else {
            chosen = selection(paths);
            menu(chosen, options.menuRounds);
        }
        // A selection outside every Space: the module asks for it all the same.
        menu(selection({"/"}), 1);
        const Latency& latency =
            report.latency("POST /api/contextMenuItems", kMenuTimeoutMs, kMenuAskSliceMs);
        if (latency.percentile(99) > kMenuAskSliceMs) {
            report.note("menu replies slower than " + std::to_string(kMenuAskSliceMs) +
                        " ms (99th percentile " +
                        std::to_string(static_cast<long>(latency.percentile(99))) +
                        " ms) come after the file manager's ask gave up: the menu has no "
                        "Larkspire entry until it asks again for the same selection");
        }
    }

    void checkAction() {
        if (chosen.isNull()) {
            report.note("--act given but no selection to act on");
            return;
        }
        Latency& latency = report.latency("POST /api/contextMenuAction", kMenuTimeoutMs);
        const Json::Value body = menuActionBody(options.act, chosen);
        const Exchange reply = exchange(options.socket, "POST", "/api/contextMenuAction", &body,
                                        kMenuTimeoutMs * kCheckerFactor);
        judgeActionReply(reply, &latency, &report);
    }

    const ClientCheckOptions& options;
    ContractReport report;
    std::string firstFile;
    Json::Value chosen;
    std::set<std::string> budgetNoted;
};

}  // namespace

std::string processName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

ContractReport checkClient(const ClientCheckOptions& options) {
    return Checker(options).run();
}
