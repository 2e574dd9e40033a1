// The two workers against the fake client: the event-stream observer applying
// pushed state changes, and the fetcher loading queued paths, each up to the
// redraw reaching the file manager's main context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "bench_support.h"
#include "fake_peer.h"

namespace lkbench {
namespace {

constexpr std::chrono::milliseconds kPassLimit{120000};

// States that follow each other in the passes: each pass changes the state
// of every path, so that every event and every fetch asks for one redraw.
const unsigned kStates[] = {2, 1, 7, 5, 6, 3, 8, 9};
constexpr size_t kStateCount = sizeof kStates / sizeof kStates[0];

// ---------------------------------------------------------------------------
// B3: N "OverlayUpdate" events written by the client on the stream.

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void BM_B3_EventStream(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<std::string> paths = folderPaths(n, 50, 31);
    // Two versions of the events, with states that differ for every path.
    std::vector<std::string> texts[2];
    std::string stream[2];
    for (int version = 0; version < 2; ++version) {
        for (size_t i = 0; i < n; ++i) {
            Json::Value event(Json::objectValue);
            event["event"] = "OverlayUpdate";
            event["path"] = paths[i];
            event["overlay"] = kStates[(i + version) % kStateCount];
            texts[version].push_back(compact(event));
            stream[version] += lktest::sseEvent(texts[version].back());
        }
    }
    Module module;
    if (!module.ok()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    const bool observerAlone = state.range(1) != 0;
    // Pushes one version and runs the main context until every redraw is in.
    // Observer alone: the main context is left alone until the cache holds
    // the last event's state; the redraws are delivered afterwards.
    auto pass = [&](int version) {
        // Every pass changes the same files again: from the third on, the
        // redraw hand-off would deliver them as a flood's repeats, at its
        // allowance. A pass is to measure the stream with every redraw.
        ShellExtProvider::reset();
        const unsigned long target = redrawsDelivered() + n;
        std::thread client([&] { module.peer().push(stream[version]); });
        bool done = true;
        if (observerAlone) {
            const LKOverlay last = static_cast<LKOverlay>(kStates[(n - 1 + version) % kStateCount]);
            const Clock::time_point limit = Clock::now() + kPassLimit;
            bool found = false;
            while (module.cache().getOverlay(paths[n - 1], &found) != last || !found) {
                if (Clock::now() > limit) {
                    done = false;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        } else {
            done = runMainContextUntil(target, kPassLimit);
        }
        client.join();
        return done;
    };
    auto deliver = [&] { drainMainContext(); };
    // The first pass creates the entries; the measured ones change them.
    if (!pass(1)) {
        state.SkipWithError("the events were not all applied");
        return;
    }
    deliver();

    double moduleSeconds = 0;
    double parseSeconds = 0;
    unsigned long sink = 0;
    int version = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;  // the module's parser
#pragma GCC diagnostic pop
    double mainCpuSeconds = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuSeconds();
        Clock::time_point start = Clock::now();
        if (!pass(version)) {
            state.SkipWithError("the events were not all applied");
            return;
        }
        const double moduleTime = secondsSince(start);
        mainCpuSeconds += threadCpuSeconds() - cpuStart;
        deliver();

        start = Clock::now();
        for (const std::string& text : texts[version]) {
            Json::Value value;
            sink += reader.parse(text, value, false) ? value.size() : 0;
        }
        const double parseTime = secondsSince(start);

        // Outside the timing: the cache holds what the events said.
        for (size_t i = 0; i < n; i += 97) {
            bool found = false;
            if (module.cache().getOverlay(paths[i], &found) !=
                    static_cast<LKOverlay>(kStates[(i + version) % kStateCount]) ||
                !found) {
                state.SkipWithError("an event was not applied");
                return;
            }
        }
        moduleSeconds += moduleTime;
        parseSeconds += parseTime;
        state.SetIterationTime(moduleTime);
        version = 1 - version;
    }
    benchmark::DoNotOptimize(sink);

    const double events = static_cast<double>(state.iterations()) * static_cast<double>(n);
    const double moduleNs = moduleSeconds * 1e9 / events;
    const double parseNs = parseSeconds * 1e9 / events;
    state.counters["per_event_ns"] = moduleNs;
    state.counters["parse_ns"] = parseNs;
    state.counters["ratio"] = moduleNs / parseNs;
    state.counters["events_per_s"] = events / moduleSeconds;
    Outcome outcome;
    outcome.id = "B3";
    outcome.what = "event stream, " + std::to_string(n) + " OverlayUpdate" +
                   (observerAlone ? ", observer alone" : "");
    outcome.gated = !observerAlone;
    outcome.measured = moduleNs;
    outcome.baseline = parseNs;
    outcome.unit = "ns/event";
    outcome.value = moduleNs / parseNs;
    outcome.limit = 2.0;
    outcome.goal = "ratio <= 2";
    state.counters["main_cpu_ns"] = mainCpuSeconds * 1e9 / events;
    char extra[96];
    snprintf(extra, sizeof extra, "%.0f events/s; main thread busy %.0f ns/event",
             events / moduleSeconds, mainCpuSeconds * 1e9 / events);
    outcome.extra = extra;
    record(outcome);
}
BENCHMARK(BM_B3_EventStream)
    ->ArgNames({"events", "observer_alone"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// B4: N paths fetched and stored.

// The request line the fetcher sends for `path`.
std::string overlayRequest(const std::string& path) {
    const std::vector<std::string>& roots = spaceRoots();
    for (size_t id = 0; id < roots.size(); ++id) {
        const std::string& root = roots[id];
        if (path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') continue;
        std::string encoded;
        ShellExtUtils::setUrlEncodedPath(path.c_str() + root.size(), &encoded);
        return "GET /api/getFileOverlay?spaceId=" + std::to_string(id + 1) +
               "&filePath=" + encoded + " HTTP/1.1\r\n\r\n";
    }
    return "";
}

// Whether `cache` holds `value` for every one of `paths`.
bool allStored(ShellExtCache& cache, std::vector<std::string>& paths, LKOverlay value) {
    for (std::string& path : paths) {
        bool found = false;
        if (cache.getOverlay(path, &found) != value || !found) return false;
    }
    return true;
}

void BM_B4_Fetcher(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<std::string> paths = folderPaths(n, 50, 41);
    std::vector<std::string> requests;
    for (const std::string& path : paths) requests.push_back(overlayRequest(path));
    Module module;
    if (!module.ok()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    double moduleSeconds = 0;
    double plainSeconds = 0;
    long sink = 0;
    size_t round = 0;
    for (auto _ : state) {
        const unsigned value = kStates[++round % kStateCount];
        module.answers().overlay.store(value);
        // Every round changes the state of the same files, a few hundred
        // milliseconds after the last: from the third round on, the redraw
        // hand-off would hold them back as a flood's repeats. Each round is
        // to measure a folder's first fetches.
        ShellExtProvider::reset();
        Clock::time_point start = Clock::now();
        const unsigned long target = redrawsDelivered() + n;
        for (std::string& path : paths) module.fetcher().setReqest(path);
        if (!runMainContextUntil(target, kPassLimit)) {
            state.SkipWithError("the fetches did not all arrive");
            return;
        }
        // A redraw the round did not ask for (the cache emptied by a
        // reconnection of the event stream on a loaded machine, the Space
        // announced again) counts towards the target too: the round ends
        // once every fetched state is stored as well.
        if (!runMainContextWhile(
                [&] { return !allStored(module.cache(), paths, static_cast<LKOverlay>(value)); },
                kPassLimit)) {
            state.SkipWithError("a fetched state was not stored");
            return;
        }
        const double moduleTime = secondsSince(start);

        start = Clock::now();
        for (const std::string& request : requests) {
            const long got = exchange(module.peer().path(), request);
            if (got < 0) {
                state.SkipWithError("the plain exchange failed");
                return;
            }
            sink += got;
        }
        const double plainTime = secondsSince(start);

        moduleSeconds += moduleTime;
        plainSeconds += plainTime;
        state.SetIterationTime(moduleTime);
    }
    benchmark::DoNotOptimize(sink);

    const double fetches = static_cast<double>(state.iterations()) * static_cast<double>(n);
    const double moduleUs = moduleSeconds * 1e6 / fetches;
    const double plainUs = plainSeconds * 1e6 / fetches;
    state.counters["per_fetch_us"] = moduleUs;
    state.counters["plain_us"] = plainUs;
    state.counters["ratio"] = moduleUs / plainUs;
    state.counters["fetches_per_s"] = fetches / moduleSeconds;
    Outcome outcome = ratioOutcome("B4", "fetcher, " + std::to_string(n) + " paths", moduleUs,
                                   plainUs, "us/fetch", 1.5);
    char extra[64];
    snprintf(extra, sizeof extra, "%.0f fetches/s", fetches / moduleSeconds);
    outcome.extra = extra;
    record(outcome);
}
BENCHMARK(BM_B4_Fetcher)->Arg(1000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// F1: a good file shown while N paths whose fetch always fails are queued
// (the client answers them with status 500 at once, the good one at once):
// the time from the good file's queueing until its state is cached. Baseline
// in the same run: the same good file queued on an idle fetcher.

// Polls `done` every 50 us for up to `limit`; false on time-out.
template <typename F>
bool pollUntil(F done, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void BM_F1_GoodFileBehindFailingPaths(benchmark::State& state) {
    const size_t failing = static_cast<size_t>(state.range(0));
    lktest::FakePeer peer;
    peer.onRequest([](const lktest::Request& r) {
        if (r.target.find("/bad-") != std::string::npos) return lktest::reply("{}", 500, "Oops");
        return lktest::reply(R"({"overlay":2})");
    });
    const std::string root = spaceRoots()[0];
    std::vector<std::string> bad;
    for (size_t i = 0; i < failing; ++i)
        bad.push_back(root + "/Failing/Reports/bad-" + std::to_string(i) + ".txt");
    constexpr std::chrono::milliseconds kLimit{60000};
    double behindSeconds = 0;
    double aloneSeconds = 0;
    size_t round = 0;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const bool behind = half == 0;
            ShellExtCache cache;
            cache.setListener(ShellExtProvider::listener());
            std::string space = root;
            cache.addSpace(space, 1);
            double took = 0;
            {
                LKFetcher fetcher(&cache, peer.path().c_str(), false);
                for (std::string& path : (behind ? bad : std::vector<std::string>{}))
                    fetcher.setReqest(path);
                const size_t sent = peer.requests().size();
                fetcher.start();
                // The good file comes once the failures have begun.
                if (behind && !pollUntil([&] { return peer.requests().size() > sent; }, kLimit)) {
                    state.SkipWithError("no failing request was sent");
                    return;
                }
                std::string good = root + "/Good/Notes/file-" + std::to_string(++round) + ".txt";
                const Clock::time_point start = Clock::now();
                fetcher.setReqest(good);
                const bool arrived = pollUntil(
                    [&] {
                        bool found = false;
                        cache.getOverlay(good, &found);
                        return found;
                    },
                    kLimit);
                took = secondsSince(start);
                fetcher.stop();
                if (!arrived) {
                    state.SkipWithError("the good file's state did not arrive within 60 s");
                    return;
                }
            }
            cache.setOffline();
            (behind ? behindSeconds : aloneSeconds) += took;
            if (behind) state.SetIterationTime(took);
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    const double behindMs = behindSeconds * 1e3 / rounds;
    const double aloneMs = aloneSeconds * 1e3 / rounds;
    state.counters["behind_ms"] = behindMs;
    state.counters["alone_ms"] = aloneMs;
    Outcome outcome;
    outcome.id = "F1";
    outcome.what = "good file behind " + std::to_string(failing) + " failing paths";
    outcome.measured = behindMs;
    outcome.baseline = aloneMs;
    outcome.unit = "ms";
    outcome.value = behindMs;
    outcome.limit = 2000;
    outcome.goal = "time to state <= 2000 ms";
    record(outcome);
}
BENCHMARK(BM_F1_GoodFileBehindFailingPaths)
    ->Arg(20)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Q1: queuing N distinct paths on the fetcher (setReqest: the duplicate test,
// the append and the wake-up), with no thread taking them off. The per-path
// cost at the queue's bound (100,000) against the per-path cost at 1,000 in the
// same run.

constexpr size_t kSmallQueue = 1000;
constexpr size_t kBigQueue = FetchQueue::kLimit;

double queueAll(std::vector<std::string>& paths) {
    double seconds = -1;
    {
        ShellExtCache cache;
        LKFetcher fetcher(&cache, "/nonexistent/socket", false);  // never started
        const Clock::time_point start = Clock::now();
        for (std::string& path : paths) fetcher.setReqest(path);
        const double elapsed = secondsSince(start);
        // Every path queued once, and a second round adds nothing.
        for (size_t i = 0; i < paths.size(); i += 97) fetcher.setReqest(paths[i]);
        if (fetcher.queuedCount() == paths.size()) seconds = elapsed;
    }
    // Freeing 100,000 entries leaves the allocator's fast bins full; the
    // next large allocation would merge them all, a one-off of several ms
    // that would land in whichever run comes next. Merge them here, untimed.
    malloc_trim(0);
    return seconds;
}

// Medians over the rounds: a run of 1,000 paths lasts a fraction of a
// millisecond, so one preemption on a shared machine would decide a sum.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Q1_FetcherQueue(benchmark::State& state) {
    std::vector<std::string> small = folderPaths(kSmallQueue, 50, 61);
    std::vector<std::string> big = folderPaths(kBigQueue, 50, 62);
    std::vector<double> smallTimes;
    std::vector<double> bigTimes;
    for (auto _ : state) {
        const double bigTime = queueAll(big);
        const double smallTime = queueAll(small);
        if (smallTime < 0 || bigTime < 0) {
            state.SkipWithError("a path was not queued exactly once");
            return;
        }
        smallTimes.push_back(smallTime);
        bigTimes.push_back(bigTime);
        state.SetIterationTime(bigTime);
    }
    const double smallNs = median(smallTimes) * 1e9 / kSmallQueue;
    const double bigNs = median(bigTimes) * 1e9 / kBigQueue;
    state.counters["per_path_ns"] = bigNs;
    state.counters["per_path_1000_ns"] = smallNs;
    state.counters["ratio"] = bigNs / smallNs;
    Outcome outcome =
        ratioOutcome("Q1", "fetcher queue, " + std::to_string(kBigQueue) + " distinct paths", bigNs,
                     smallNs, "ns/path", 2);
    record(outcome);
}
BENCHMARK(BM_Q1_FetcherQueue)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lkbench
