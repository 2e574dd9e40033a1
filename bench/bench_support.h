// Shared pieces of the benchmarks: realistic paths, a running module (fake
// client, overlay facade, shared cache and its two workers), the count of
// redraws that reach the file manager, and the table of goals printed at the
// end of a run. Thread: the benchmark's (main) thread unless noted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShellExtAPI.h"
#include "ShellExtCache.h"
#include "fake_peer.h"

namespace lkbench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds();

// ---------------------------------------------------------------------------
// Paths

// The roots of the ten Spaces of every benchmark, e.g.
// "/home/avery.lindqvist/Larkspire/Engineering".
const std::vector<std::string>& spaceRoots();

// `count` distinct file paths inside the Spaces, grouped by folder (the files
// of one folder follow each other), `perFolder` files to a folder. Each path
// is 60-100 bytes long and 6-10 levels deep. The same seed gives the same
// paths.
std::vector<std::string> folderPaths(size_t count, size_t perFolder, unsigned seed);

// `count` paths of files in one folder inside a Space, the folder chosen by
// `seed`, the files numbered from `first` (different numbers give different
// paths); same length and depth limits as above.
std::vector<std::string> oneFolder(size_t count, unsigned seed, size_t first = 0);

// The order in which the file manager asks when it shows the folders one
// after the other: folders in a shuffled order, the files of each shuffled
// (as a directory listing comes). Indices into `paths` (from folderPaths).
std::vector<size_t> folderByFolderOrder(const std::vector<std::string>& paths, size_t perFolder,
                                        unsigned seed);
// Every index once, in a uniformly shuffled order.
std::vector<size_t> shuffledOrder(size_t count, unsigned seed);

// ---------------------------------------------------------------------------
// Redraws

// Makes the redraws of the module reach a fake file of the test doubles, as
// in the file manager, where the lookup finds the shown file and drops its
// extension information. Opens the redraw gate. Call once, early.
void installRedrawCounter();
// Redraws delivered on the main context so far.
unsigned long redrawsDelivered();
// Runs the default main context until nothing is pending.
void drainMainContext();
// Runs the default main context until redrawsDelivered() reaches `target`;
// false when that takes longer than `limit`.
bool runMainContextUntil(unsigned long target, std::chrono::milliseconds limit);
// Runs the default main context while `busy` holds, waking it every 50 ms to
// ask again; false when it still holds after `limit`.
bool runMainContextWhile(const std::function<bool()>& busy, std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// A running module against a fake client

// The fake client's answers: the event stream, overlay states and a menu.
struct PeerAnswers {
    // State the client reports for every path asked (GET /api/getFileOverlay).
    std::atomic<unsigned> overlay{2};
    // Body of the reply to POST /api/contextMenuItems.
    std::string menuReply = "[]";
};

// A fake client answering at once, the overlay facade initialised against it
// (creating the shared cache and starting both workers), the event stream
// open and the ten Spaces announced on it, their roots fetched.
class Module {
  public:
    explicit Module(std::shared_ptr<PeerAnswers> answers = std::make_shared<PeerAnswers>());
    // Ends the stream, waits for the cache to go offline, releases the facade.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    lktest::FakePeer& peer() { return peer_; }
    PeerAnswers& answers() { return *answers_; }
    ShellExtOverlayAPI& facade() { return *facade_; }
    ShellExtCache& cache() { return *cache_; }
    LKFetcher& fetcher() { return *cache_->getFetcher(); }

  private:
    bool fail(const std::string& why);

    std::shared_ptr<PeerAnswers> answers_;
    lktest::FakePeer peer_;
    std::unique_ptr<ShellExtOverlayAPI> facade_;
    ShellExtCache* cache_ = nullptr;
    bool ok_ = false;
    std::string error_;
};

// A menu reply of `count` items as the client sends it: a default one
// first, then plain items and three submenus.
std::string menuReply(unsigned count);

// Handler of the fake client: event stream, overlay states and menu items.
lktest::FakePeer::Handler clientHandler(std::shared_ptr<PeerAnswers> answers);

// ---------------------------------------------------------------------------
// Plain exchange

// One exchange with plain blocking calls, as a baseline for the module's
// client: connect to `socketPath`, send `request`, read the header block and
// the body its Content-Length announces, close. The body's size, or -1.
long exchange(const std::string& socketPath, const std::string& request);

// ---------------------------------------------------------------------------
// Goals

// One line of the closing table. `measured` and `baseline` in the same unit
// (`unit`); `ratio` = measured / baseline unless the goal says otherwise.
struct Outcome {
    std::string id;       // "B1"
    std::string what;     // short description
    double measured = 0;  // the module
    double baseline = 0;  // the same run's baseline
    std::string unit;     // "ns/file", "B/entry", ...
    double value = 0;     // the number the goal is about
    double limit = 0;     // goal: value <= limit
    bool gated = true;    // false: a figure to report, without a goal
    std::string goal;     // "ratio <= 3"
    std::string extra;    // further figures (events/s, ...)
};

// An outcome whose goal is measured / baseline <= limit.
Outcome ratioOutcome(const std::string& id, const std::string& what, double measured,
                     double baseline, const std::string& unit, double limit);

// Records an outcome; a later one with the same id and what replaces it.
void record(const Outcome& outcome);
// Prints the table of every recorded outcome to stdout; true when every goal
// is met.
bool printOutcomes();

}  // namespace lkbench
