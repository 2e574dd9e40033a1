// The context-menu query off the main thread. The query runs on the menu
// worker within the client's budget (one request, ShellExtMenuAPI's time-out
// per attempt, the transport's one retry); an ask on the main thread waits
// for it a short slice at most, and an answer that comes after its ask gave
// up serves the next ask for the same selection. One query runs at a time:
// a newer selection cuts short the query of an older one, and of the
// selections waiting only the newest is kept.
// Thread safety: init, setOptions, setLateAnswer, ask and stop on the main
// thread only; the worker is internal.
#pragma once

#include <glib.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtAPI.h"

// What the asks for one query hold the main thread at most, together. Far
// above what a healthy client needs (a few milliseconds) and room for one
// that answers in 100 ms, while the host's own work for a menu (up to about
// 100 ms in Dolphin on a loaded machine) keeps an opening within 250 ms.
constexpr unsigned kMenuAskSliceMs = 120;

class MenuQuery {
  public:
    // The client's items for one selection, as a finished query brought them.
    // Never changed once made; shared between threads.
    struct Answer {
        std::vector<std::string> paths;                // as asked
        std::shared_ptr<const Json::Value> selection;  // as sent: what an action posts
        std::vector<ExtMenuItem> items;                // default items first
    };
    // Runs on the default main context when the query for the selection
    // asked about last brings items after its asks got none: the host should
    // ask again (the next ask for that selection takes them at once).
    using LateAnswer = void (*)(void* data);

    MenuQuery() = default;
    // stop().
    ~MenuQuery();
    MenuQuery(const MenuQuery&) = delete;
    MenuQuery& operator=(const MenuQuery&) = delete;

    // Stops the worker (stop) and gives the queries the client's socket path.
    // Takes sLock (ShellExtMenuAPI::init). Thread: main.
    void init(const char* pipe);
    // The client's options for the next query and the asks' slice. Thread:
    // main.
    void setOptions(const ShellExtMenuAPI::Options& client, unsigned sliceMs);
    void setLateAnswer(LateAnswer callback, void* data);

    // The items to show for `paths` now, or null for none. The first ask
    // after a late answer for the same paths takes that answer at once and
    // starts no query. Otherwise it starts a query for `paths` (unless one
    // for them runs or waits already, which it joins) and waits for it until
    // the slice since that query's first ask is over: its answer with items;
    // null when it failed or brought none. When it has not finished by then,
    // the last answer with items for the same paths serves, if there is one;
    // otherwise null, and the late-answer callback runs once this query
    // brings items (when `paths` is still the selection asked about last).
    // The selections of the last kKeptMenuSelections answers returned stay
    // alive for the items of their menus. Starts the worker on the first
    // call. Thread: main; takes the query's lock (and under it the cut's),
    // which no request holds.
    std::shared_ptr<const Answer> ask(const std::vector<std::string>& paths);

    // Ends the worker: a request in progress is cut short, the thread is
    // joined, a late-answer callback not yet run is dropped and every answer
    // kept is forgotten. A later ask starts it again. Thread: main.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    static gboolean deliverLate(gpointer self);
    // Keeps `answer`'s selection alive among the last kKeptMenuSelections.
    void keep(const std::shared_ptr<const Answer>& answer);

    // The worker's own client; its options are set on the worker.
    ShellExtMenuAPI client;
    MenuQueryCut cut;
    LateAnswer lateAnswer = nullptr;                      // main thread only
    void* lateData = nullptr;                             // main thread only
    std::deque<std::shared_ptr<const Json::Value>> kept;  // main thread only

    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
    bool stopping = false;                  // guarded by lock
    ShellExtMenuAPI::Options options;       // guarded by lock
    unsigned sliceMs = kMenuAskSliceMs;     // guarded by lock
    bool hasWaiting = false;                // guarded by lock
    std::vector<std::string> waiting;       // guarded by lock: the next query's paths
    Clock::time_point waitingDeadline;      // guarded by lock: its asks' end
    bool busy = false;                      // guarded by lock: a query runs
    std::vector<std::string> running;       // guarded by lock; read by the worker
    Clock::time_point runningDeadline;      // guarded by lock
    bool runningCut = false;                // guarded by lock
    uint64_t started = 0;                   // guarded by lock: queries started
    uint64_t finished = 0;                  // guarded by lock: the last one finished
    std::shared_ptr<const Answer> outcome;  // guarded by lock: its answer, null if none
    std::shared_ptr<const Answer> latest;   // guarded by lock: the last with items
    std::vector<std::string> lastAsked;     // guarded by lock
    bool lastAskGotNothing = false;         // guarded by lock
    bool lateUnserved = false;              // guarded by lock: `latest` came late, not served yet
    guint lateSource = 0;                   // guarded by lock
};
