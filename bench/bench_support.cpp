#include "bench_support.h"

#include <gio/gio.h>
#include <glib.h>
#include <json/writer.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "fake_nautilus.h"
#include "module_state.h"
#include "nautilus_plugin.h"
#include "test_env.h"

extern "C" {
// The file manager's lookup of loaded files, set by it at start-up.
extern NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);
}

namespace lkbench {

// Time spent blocked and the work of other threads are left out. A single reading means little:
// subtract two taken on the same thread.
double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

const char* const kSpaceNames[] = {
    "Engineering", "Marketing Assets", "Finance 2024", "Design System", "Customer Success",
    "Legal",       "Research Notes",   "Operations",   "Photo Archive", "Board Meetings",
};

// pick() reduces by the table's length, so adding or removing a word changes the paths a given
// seed produces.
const char* const kFolderWords[] = {
    "projects",      "2023",        "2024",      "Q3",       "drafts",     "final",    "review",
    "assets",        "src",         "docs",      "reports",  "archive",    "images",   "clients",
    "minutes",       "budget",      "specs",     "exports",  "old",        "shared",   "team",
    "templates",     "invoices",    "contracts", "research", "prototypes", "releases", "backups",
    "Meeting Notes", "In Progress", "to sort",   "scans",    "build",      "icons",
};

// The shortest name is a 3-byte stem, 8 bytes of number and a 3-byte extension: "IMG_0000042.md"
// has 14. A shorter stem or extension would break the lower bound folder() relies on.
const char* const kFileStems[] = {
    "report", "notes",   "IMG",  "summary", "invoice",  "draft",  "scan", "figure", "budget",
    "plan",   "minutes", "logo", "slide",   "contract", "mockup", "data", "photo",  "readme",
};

const char* const kExtensions[] = {".pdf", ".png", ".jpg", ".docx", ".xlsx", ".md", ".txt", ".svg"};

template <size_t N>
const char* pick(const char* const (&words)[N], std::mt19937& rng) {
    return words[rng() % N];
}

// A file name of 14-27 bytes, made unique by `number`.
std::string fileName(size_t number, std::mt19937& rng) {
    char digits[16];
    // Seven digits is a minimum width, so a number from 10000000 up lengthens the name.
    snprintf(digits, sizeof digits, "_%07zu", number);
    return std::string(pick(kFileStems, rng)) + digits + pick(kExtensions, rng);
}

constexpr size_t kMinPath = 60;
constexpr size_t kMaxPath = 100;

// A folder inside a Space, 1-5 levels below its root, leaving room for any
// file name within the path limits.
std::string folder(std::mt19937& rng) {
    // A draw that misses either limit is thrown away whole, root included. The folder must be 45
    // to 72 bytes long, from 60 - 15 and 100 - 28. "Legal" with the single level "src" gives 41
    // bytes and is drawn again; "Engineering" with "src" gives 47 and is kept.
    for (;;) {
        std::string path = spaceRoots()[rng() % spaceRoots().size()];
        const unsigned depth = 1 + rng() % 5;
        for (unsigned i = 0; i < depth; ++i) path += std::string("/") + pick(kFolderWords, rng);
        // File names are 14 to 27 bytes, plus the slash.
        if (path.size() + 1 + 14 >= kMinPath && path.size() + 1 + 27 <= kMaxPath) return path;
    }
}

}  // namespace

const std::vector<std::string>& spaceRoots() {
    // Built on first use and kept for the process, so the returned reference stays valid. Position
    // matters: Module announces entry i under the id i + 1.
    static const std::vector<std::string> roots = [] {
        std::vector<std::string> list;
        for (const char* name : kSpaceNames) {
            list.push_back(std::string("/home/avery.lindqvist/Larkspire/") + name);
        }
        return list;
    }();
    return roots;
}

std::vector<std::string> folderPaths(size_t count, size_t perFolder, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> paths;
    paths.reserve(count);
    // Needs a perFolder of at least 1, or the list would never grow. With count 250 and perFolder
    // 100, the passes add 100, 100 and 50 paths.
    while (paths.size() < count) {
        const std::string dir = folder(rng);
        for (size_t i = 0; i < perFolder && paths.size() < count; ++i) {
            // The number is the position in the whole list, not in the folder, so paths stay
            // distinct even when folder() draws the same folder twice.
            paths.push_back(dir + "/" + fileName(paths.size(), rng));
        }
    }
    return paths;
}

std::vector<std::string> oneFolder(size_t count, unsigned seed, size_t first) {
    std::mt19937 rng(seed);
    // Drawn before any file name, so the folder depends on the seed alone: calls with the same
    // seed but another first or count land in the same folder.
    const std::string dir = folder(rng);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (size_t i = 0; i < count; ++i) paths.push_back(dir + "/" + fileName(first + i, rng));
    return paths;
}

// Folders are recovered from index ranges, not from the path text, so perFolder must be the
// nonzero value that was given to folderPaths().
std::vector<size_t> folderByFolderOrder(const std::vector<std::string>& paths, size_t perFolder,
                                        unsigned seed) {
    std::mt19937 rng(seed);
    // Rounds up for a last folder that is not full: 250 paths at 100 each give (250 + 99) / 100 =
    // 3 folders, the third covering indices 200 to 249.
    const size_t folders = (paths.size() + perFolder - 1) / perFolder;
    std::vector<size_t> folderOrder(folders);
    for (size_t i = 0; i < folders; ++i) folderOrder[i] = i;
    std::shuffle(folderOrder.begin(), folderOrder.end(), rng);
    std::vector<size_t> order;
    order.reserve(paths.size());
    for (size_t f : folderOrder) {
        const size_t begin = f * perFolder;
        const size_t end = std::min(paths.size(), begin + perFolder);
        const size_t first = order.size();
        for (size_t i = begin; i < end; ++i) order.push_back(i);
        // Shuffles just the part appended for this folder, which keeps its files together in the
        // result.
        std::shuffle(order.begin() + static_cast<long>(first), order.end(), rng);
    }
    return order;
}

std::vector<size_t> shuffledOrder(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

// ---------------------------------------------------------------------------
// Redraws

namespace {

NautilusFileInfo* g_shownFile = nullptr;  // one reference, kept for the process
unsigned long g_delivered = 0;            // main thread only

// Counts one redraw per lookup, whatever the location. The caller gets a reference of its own, so
// releasing it leaves the one in g_shownFile intact.
NautilusFileInfo* countingGetter(GFile*, gboolean) {
    ++g_delivered;
    return NAUTILUS_FILE_INFO(g_object_ref(g_shownFile));
}

gboolean keepWaking(gpointer) {
    return G_SOURCE_CONTINUE;
}

}  // namespace

void installRedrawCounter() {
    if (g_shownFile == nullptr) g_shownFile = lktest::newFakeFile("/home/avery.lindqvist/shown");
    nautilus_file_info_getter = countingGetter;  // after newFakeFile, which sets its own
    // The platform layer redraws through the hook the file-manager side
    // registers; without it no redraw would reach the main context.
    ShellExtProvider::attachHost(nautilusHostCalls());
    delayOverlayUpdate.store(false);
}

std::string menuReply(unsigned count) {
    const char* const submenus[] = {"", "Share", "Version history", "Sync"};
    Json::Value items(Json::arrayValue);
    for (unsigned i = 0; i < count; ++i) {
        Json::Value item(Json::objectValue);
        // Eight items in a row share an entry, and the entries repeat after 32 items: item 9 gives
        // index 1, "Share", and item 32 gives index 0 again.
        item["submenu"] = submenus[(i / 8) % 4];
        item["text"] = "Menu item number " + std::to_string(i);
        item["id"] = "lk.menu.action." + std::to_string(i);
        item["actiontag"] = "tag_" + std::to_string(i);
        item["isdefaultaction"] = i == 0;
        items.append(item);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, items);
}

// The outcome stays gated, as Outcome is by default. Measured 300 against baseline 120 with limit
// 3 gives the value 2.5 and the goal "ratio <= 3", which is met.
Outcome ratioOutcome(const std::string& id, const std::string& what, double measured,
                     double baseline, const std::string& unit, double limit) {
    Outcome outcome;
    outcome.id = id;
    outcome.what = what;
    outcome.measured = measured;
    outcome.baseline = baseline;
    outcome.unit = unit;
    outcome.value = measured / baseline;
    outcome.limit = limit;
    char goal[32];
    snprintf(goal, sizeof goal, "ratio <= %g", limit);
    outcome.goal = goal;
    return outcome;
}

// A running total that is not reset between benchmarks: compare two readings, or add the expected
// number to one to get a target for runMainContextUntil().
unsigned long redrawsDelivered() {
    return g_delivered;
}

void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool runMainContextUntil(unsigned long target, std::chrono::milliseconds limit) {
    return runMainContextWhile([target] { return g_delivered < target; }, limit);
}

bool runMainContextWhile(const std::function<bool()>& busy, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Wakes the loop now and then, so that the deadline is seen even when no
    // redraw comes.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, keepWaking, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    bool reached = true;
    while (busy()) {
        if (Clock::now() > deadline) {
            reached = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return reached;
}

// ---------------------------------------------------------------------------
// Module

lktest::FakePeer::Handler clientHandler(std::shared_ptr<PeerAnswers> answers) {
    // The handler shares ownership of the answers, so they live as long as it does. The overlay
    // state is loaded on each request and may change during a run; menuReply is a plain string, to
    // be set before requests can read it.
    return [answers](const lktest::Request& request) -> lktest::Script {
        if (request.target.rfind("/sse?events=", 0) == 0) return lktest::eventStream();
        if (request.target.rfind("/api/getFileOverlay?", 0) == 0) {
            return lktest::reply("{\"overlay\":" + std::to_string(answers->overlay.load()) + "}");
        }
        if (request.target == "/api/contextMenuItems") return lktest::reply(answers->menuReply);
        return lktest::reply("{}", 404, "Not Found");
    };
}

namespace {

std::string spaceAdded(unsigned id, const std::string& root) {
    Json::Value event(Json::objectValue);
    event["event"] = "SpaceAdded";
    event["spaceId"] = id;
    event["path"] = root;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return lktest::sseEvent(Json::writeString(builder, event));
}

}  // namespace

Module::Module(std::shared_ptr<PeerAnswers> answers) : answers_(std::move(answers)) {
    if (!peer_.listening()) {
        fail("the fake client does not listen");
        return;
    }
    if (lktest::facadeInitCount() != 0) {
        fail("another overlay facade is alive");
        return;
    }
    peer_.onRequest(clientHandler(answers_));
    facade_ = std::make_unique<ShellExtOverlayAPI>();
    // The shared cache tells the module's listener, as g_overlayAPI's does.
    facade_->setListener(ShellExtProvider::listener());
    facade_->init(peer_.path().c_str());
    cache_ = lktest::sharedCache();
    if (cache_ == nullptr || cache_->getFetcher() == nullptr) {
        fail("no shared cache");
        return;
    }
    // Both sides of the subscription: the client streaming (push() writes
    // only to streams) and the cache online.
    if (!peer_.waitForSubscribers(1) ||
        !lktest::waitUntil([&] { return !cache_->offline.load(); })) {
        fail("the observer did not subscribe");
        return;
    }
    std::string events;
    for (size_t i = 0; i < spaceRoots().size(); ++i) {
        events += spaceAdded(static_cast<unsigned>(i + 1), spaceRoots()[i]);
    }
    if (!peer_.push(events)) {
        fail("the Spaces could not be announced");
        return;
    }
    const size_t spaces = spaceRoots().size();
    if (!lktest::waitUntil([&] {
            return lktest::registeredSpaces() == spaces && cache_->overlayCount() >= spaces &&
                   cache_->getFetcher()->queuedCount() == 0;
        })) {
        fail("the Spaces did not arrive");
        return;
    }
    drainMainContext();
    ok_ = true;
}

// The stream is closed and the cache seen offline while the facade still exists; cache_ is not
// touched after the facade is released. The last drain dispatches what is still pending on the
// main context.
Module::~Module() {
    if (cache_ != nullptr) {
        peer_.closeStreams();
        lktest::waitUntil([&] { return cache_->offline.load(); });
    }
    facade_.reset();
    drainMainContext();
}

bool Module::fail(const std::string& why) {
    error_ = why;
    ok_ = false;
    return false;
}

// ---------------------------------------------------------------------------
// Plain exchange

long exchange(const std::string& socketPath, const std::string& request) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the field, so the zero from memset still ends the path.
    memcpy(addr.sun_path, socketPath.c_str(),
           std::min(socketPath.size(), sizeof addr.sun_path - 1));
    long result = -1;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. A partial send counts as failure, leaving -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        std::string reply;
        char buffer[1024];
        size_t headEnd = std::string::npos;
        size_t total = 0;
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<size_t>(got));
            // Runs until the header block is complete, then fixes the total once. With the blank
            // line found at 80 and a Content-Length of 13, total is 80 + 4 + 13 = 97. The
            // comparison with headEnd rejects a match inside the body and also npos, so a reply
            // without the header counts as having no body.
            if (headEnd == std::string::npos) {
                headEnd = reply.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                const size_t at = reply.find("Content-Length: ");
                total = headEnd + 4 +
                        (at < headEnd ? strtoul(reply.c_str() + at + 16, nullptr, 10) : 0);
            }
            // Stops at the announced length because a peer that keeps the connection open would
            // leave recv() waiting.
            if (reply.size() >= total) {
                result = static_cast<long>(reply.size() - headEnd - 4);
                break;
            }
        }
    }
    close(fd);
    return result;
}

// ---------------------------------------------------------------------------
// Goals

namespace {

std::vector<Outcome>& outcomes() {
    static std::vector<Outcome> list;
    return list;
}

}  // namespace

void record(const Outcome& outcome) {
    // The benchmark library may call a function several times while it settles the iteration
    // count. Overwriting keeps the last figures and the row's place in the table.
    for (Outcome& known : outcomes()) {
        if (known.id == outcome.id && known.what == outcome.what) {
            known = outcome;
            return;
        }
    }
    outcomes().push_back(outcome);
}

bool printOutcomes() {
    if (outcomes().empty()) return true;
    bool allMet = true;
    printf("\n%-4s %-44s %12s %12s %-9s %8s %-16s %-6s %s\n", "", "benchmark", "module", "baseline",
           "unit", "value", "goal", "", "");
    for (const Outcome& o : outcomes()) {
        // A figure without a goal cannot fail the run. A NaN value, as from 0 / 0 in
        // ratioOutcome(), compares false and so counts as not met.
        const bool met = !o.gated || o.value <= o.limit;
        allMet = allMet && met;
        printf("%-4s %-44s %12.1f %12.1f %-9s %8.2f %-16s %-6s %s\n", o.id.c_str(), o.what.c_str(),
               o.measured, o.baseline, o.unit.c_str(), o.value, o.goal.c_str(),
               !o.gated ? ""
               : met    ? "met"
                        : "NOT MET",
               o.extra.c_str());
    }
    printf("\n");
    return allMet;
}

}  // namespace lkbench
