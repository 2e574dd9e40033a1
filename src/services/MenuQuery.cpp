#include "MenuQuery.h"

#include <utility>

#include "ShellExtLog.h"

MenuQuery::~MenuQuery() {
    stop();
}

void MenuQuery::init(const char* pipe) {
    stop();
    client.init(pipe);
}

void MenuQuery::setOptions(const ShellExtMenuAPI::Options& client, unsigned slice) {
    std::lock_guard<std::mutex> guard(lock);
    options = client;
    sliceMs = slice;
}

void MenuQuery::setLateAnswer(LateAnswer callback, void* data) {
    lateAnswer = callback;
    lateData = data;
}

void MenuQuery::keep(const std::shared_ptr<const Answer>& answer) {
    if (!kept.empty() && kept.back() == answer->selection) return;
    kept.push_back(answer->selection);
    if (kept.size() > kKeptMenuSelections) kept.pop_front();
}

std::shared_ptr<const MenuQuery::Answer> MenuQuery::ask(const std::vector<std::string>& paths) {
    std::unique_lock<std::mutex> guard(lock);
    if (!worker.joinable()) {
        stopping = false;
        worker = std::thread(&MenuQuery::run, this);
    }
    // The ask that the late-answer callback made the host make: that answer
    // is as new as any, and serves at once.
    if (lateUnserved && latest && latest->paths == paths) {
        lateUnserved = false;
        lastAsked = paths;
        lastAskGotNothing = false;
        std::shared_ptr<const Answer> answer = latest;
        guard.unlock();
        ShellExtLog::logit(false, LOG_DEBUG, "Menu query: the late items served");
        keep(answer);
        return answer;
    }
    lateUnserved = false;
    lastAsked = paths;
    lastAskGotNothing = false;
    // The number of the query that answers this ask, and the end of its
    // asks' slice.
    uint64_t ticket;
    Clock::time_point deadline;
    if (busy && !runningCut && running == paths) {
        ticket = started;
        deadline = runningDeadline;
    } else {
        if (!hasWaiting || waiting != paths) {
            waiting = paths;
            hasWaiting = true;
            waitingDeadline = Clock::now() + std::chrono::milliseconds(sliceMs);
            changed.notify_all();
        }
        // The running query is for a selection the user has left: cut short,
        // so that a client that hung and is back answers this one now, not
        // after the old query's time-outs.
        if (busy && !runningCut) {
            runningCut = true;
            cut.cut();
        }
        ticket = started + 1;
        deadline = waitingDeadline;
    }
    changed.wait_until(guard, deadline, [&] { return finished >= ticket || stopping; });
    std::shared_ptr<const Answer> answer;
    if (finished >= ticket) {
        // Finished in time: its outcome holds, items or none.
        if (outcome && !outcome->items.empty()) answer = outcome;
    } else if (latest && latest->paths == paths) {
        answer = latest;
    } else {
        lastAskGotNothing = true;
    }
    guard.unlock();
    if (answer) keep(answer);
    return answer;
}

void MenuQuery::run() {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
        changed.wait(guard, [&] { return stopping || hasWaiting; });
        if (stopping) return;
        running = std::move(waiting);
        waiting.clear();
        hasWaiting = false;
        runningDeadline = waitingDeadline;
        runningCut = false;
        busy = true;
        const uint64_t number = ++started;
        cut.arm();
        client.setOptions(options);
        guard.unlock();

        std::shared_ptr<Answer> answer;
        if (client.setMenuItems(running, true, false, &cut)) {
            answer = std::make_shared<Answer>();
            answer->paths = running;
            answer->selection = client.selectionHandle().lock();
            answer->items = client.items();
        }

        guard.lock();
        busy = false;
        finished = number;
        outcome = answer;
        if (answer && !answer->items.empty()) {
            latest = answer;
            if (lastAskGotNothing && lastAsked == answer->paths) {
                lastAskGotNothing = false;
                lateUnserved = true;
                ShellExtLog::logit(false, LOG_INFO,
                                   "Menu query: the items came after the ask gave up; kept for "
                                   "the next ask");
                if (lateAnswer != nullptr && lateSource == 0) {
                    lateSource =
                        g_idle_add_full(G_PRIORITY_DEFAULT, &MenuQuery::deliverLate, this, nullptr);
                }
            }
        } else if (latest && latest->paths == running && !runningCut) {
            // The client has no items for these paths now, or failed: what it
            // offered before does not serve again.
            latest.reset();
        }
        changed.notify_all();
    }
}

gboolean MenuQuery::deliverLate(gpointer self) {
    auto* query = static_cast<MenuQuery*>(self);
    {
        std::lock_guard<std::mutex> guard(query->lock);
        query->lateSource = 0;
    }
    if (query->lateAnswer != nullptr) query->lateAnswer(query->lateData);
    return G_SOURCE_REMOVE;
}

void MenuQuery::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!worker.joinable()) return;
        stopping = true;
        cut.cut();
        changed.notify_all();
    }
    worker.join();
    std::lock_guard<std::mutex> guard(lock);
    if (lateSource != 0) {
        g_source_remove(lateSource);
        lateSource = 0;
    }
    hasWaiting = false;
    busy = false;
    outcome.reset();
    latest.reset();
    lastAsked.clear();
    lastAskGotNothing = false;
    lateUnserved = false;
    kept.clear();
}
