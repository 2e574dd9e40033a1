// The module as the file manager sees it: loaded through its entry points
// (its own facade, shared cache and workers, against a fake client reached
// at the client's socket path), the two provider callbacks called as the
// file manager calls them on its main thread. A process of its own, because
// the loaded module's cache lives until the process ends.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>
#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "bench_support.h"
#include "fake_nautilus.h"
#include "fake_peer.h"
#include "linuxUtils.h"
#include "module_state.h"
#include "test_env.h"

namespace lkbench {

lktest::FakePeer* g_peer = nullptr;

namespace {

std::shared_ptr<PeerAnswers> g_answers;
GObject* g_extension = nullptr;

// Loads the module against the fake client and announces the Spaces.
bool loadModule(std::string* error) {
    g_answers = std::make_shared<PeerAnswers>();
    g_answers->menuReply = menuReply(50);
    g_peer = new lktest::FakePeer;  // lives as long as the loaded module
    g_peer->onRequest(clientHandler(g_answers));
    if (!g_peer->listening() || !lktest::linkAsClientSocket(*g_peer)) {
        *error = "the fake client does not listen at the client's socket path";
        return false;
    }
    const GType type = lktest::loadModuleOnce();
    if (type == G_TYPE_INVALID) {
        *error = "the module registered no type";
        return false;
    }
    g_extension = static_cast<GObject*>(g_object_new(type, nullptr));
    ShellExtProvider::ensureStarted();  // as the first provider call does
    if (!g_peer->waitForSubscribers(1)) {
        *error = "the observer did not subscribe";
        return false;
    }
    std::string events;
    for (size_t i = 0; i < spaceRoots().size(); ++i) {
        Json::Value event(Json::objectValue);
        event["event"] = "SpaceAdded";
        event["spaceId"] = static_cast<unsigned>(i + 1);
        event["path"] = spaceRoots()[i];
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        events += lktest::sseEvent(Json::writeString(builder, event));
    }
    if (!g_peer->push(events)) {
        *error = "the Spaces could not be announced";
        return false;
    }
    const bool registered =
        lktest::waitUntil([] { return lktest::registeredSpaces() == spaceRoots().size(); });
    if (!registered) *error = "the Spaces did not arrive";
    return registered;
}

// One get_file_items call for `files`, as the file manager makes it when the
// menu opens: its wall time (the iteration's time) and the main thread's CPU
// time are added to *wall and *cpu. False, the benchmark skipped, when no
// single root item came back.
bool timedMenuQuery(benchmark::State& state, GList* files, double* wall, double* cpu) {
    const double cpuStart = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    GList* items =
        nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(g_extension), files);
    const double took = secondsSince(start);
    *cpu += threadCpuSeconds() - cpuStart;
    *wall += took;
    const guint roots = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    if (roots != 1) {
        state.SkipWithError("the menu provider gave no menu");
        return false;
    }
    state.SetIterationTime(took);
    return true;
}

// One context-menu query through the menu provider, as the file manager
// makes it when the menu of a one-file selection opens: the client's items
// fetched and the menu built.
void BM_MenuProvider(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<std::string> paths = folderPaths(n, 50, 71);
    GList* files = lktest::fileList(paths);
    double wallSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        if (!timedMenuQuery(state, files, &wallSeconds, &cpuSeconds)) break;
    }
    lktest::freeFileList(files);
    const double rounds = static_cast<double>(state.iterations());
    state.counters["wall_us"] = wallSeconds * 1e6 / rounds;
    state.counters["main_cpu_us"] = cpuSeconds * 1e6 / rounds;
    Outcome outcome;
    outcome.id = "B6";
    outcome.what =
        "menu provider, " + std::to_string(n) + (n == 1 ? " file" : " files") + ", 50 items";
    outcome.measured = wallSeconds * 1e6 / rounds;
    outcome.baseline = cpuSeconds * 1e6 / rounds;
    outcome.unit = "us";
    outcome.value = outcome.measured;
    outcome.gated = false;
    outcome.goal = "(report)";
    outcome.extra = "module: wall time; baseline column: main-thread CPU";
    record(outcome);
}
BENCHMARK(BM_MenuProvider)
    ->Arg(1)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A selection change against a client whose menu reply holds 100,000 items,
// ten to a submenu:
// the query, the reading of the reply and the menu of at most kMaxMenuItems
// built. Baseline: parsing the same reply with the module's JSON parser,
// which is what reading every item cost the main thread before the limit.
void BM_MenuProviderHugeReply(benchmark::State& state) {
    const unsigned count = static_cast<unsigned>(state.range(0));
    const std::string small = g_answers->menuReply;
    // Short members, so that the reply stays within the transport's limit on
    // a reply body (kMaxReplyBodyBytes, 8 MiB): about 5.6 MB.
    std::string huge = "[";
    for (unsigned i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) huge += ",";
        huge += R"({"id":"lk.)" + n + R"(","text":"Item number )" + n + R"(","submenu":"Group )" +
                std::to_string(i / 10) + "\"}";
    }
    huge += "]";
    g_answers->menuReply = huge;  // read by the peer's threads only during a query
    const std::vector<std::string> paths = folderPaths(1, 50, 73);
    GList* files = lktest::fileList(paths);
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double parseSeconds = 0;
    for (auto _ : state) {
        if (!timedMenuQuery(state, files, &wallSeconds, &cpuSeconds)) break;

        const Clock::time_point parseStart = Clock::now();
        {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            Json::Reader reader;
            Json::Value parsed;
            reader.parse(huge, parsed, false);
#pragma GCC diagnostic pop
            benchmark::DoNotOptimize(parsed.size());
        }
        parseSeconds += secondsSince(parseStart);
    }
    lktest::freeFileList(files);
    g_answers->menuReply = small;
    const double rounds = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallSeconds * 1e3 / rounds;
    state.counters["main_cpu_ms"] = cpuSeconds * 1e3 / rounds;
    state.counters["parse_ms"] = parseSeconds * 1e3 / rounds;
    Outcome outcome =
        ratioOutcome("B7",
                     "menu provider, " + std::to_string(count) + "-item reply (" +
                         std::to_string(huge.size() / 1000) + " kB)",
                     wallSeconds * 1e3 / rounds, parseSeconds * 1e3 / rounds, "ms", 1.0);
    char extra[96];
    snprintf(extra, sizeof extra, "main-thread CPU %.1f ms; baseline: parsing the whole reply",
             cpuSeconds * 1e3 / rounds);
    outcome.extra = extra;
    record(outcome);
}
BENCHMARK(BM_MenuProviderHugeReply)
    ->Arg(100000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One emblem query through the info provider for a cached file inside a
// Space, as the file manager makes it for every file it shows.
void BM_InfoProvider(benchmark::State& state) {
    const std::string path = folderPaths(1, 1, 81)[0];
    NautilusFileInfo* file = lktest::newFakeFile(path);
    // The first query queues a fetch; wait until the state is cached.
    lktest::updateFileInfo(g_extension, file);
    const bool cached = lktest::waitUntil([&] {
        lktest::drainMainContext();
        lktest::clearRecords(file);
        lktest::updateFileInfo(g_extension, file);
        const std::vector<std::string> emblems = lktest::emblemsOf(file);
        return emblems.size() == 1 && emblems[0] == "lk_green_check";
    });
    if (!cached) {
        state.SkipWithError("the file's state did not arrive");
        g_object_unref(file);
        return;
    }
    // As the file manager calls it: one completion closure, no handle kept.
    GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_ref(done);
    g_closure_sink(done);
    NautilusInfoProvider* provider = NAUTILUS_INFO_PROVIDER(g_extension);
    unsigned calls = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        NautilusOperationHandle* handle = nullptr;
        benchmark::DoNotOptimize(
            nautilus_info_provider_update_file_info(provider, file, done, &handle));
        if (++calls % 1024 == 0) {
            state.PauseTiming();
            lktest::clearRecords(file);  // the double keeps every emblem it was given
            state.ResumeTiming();
        }
    }
    // Clearing the double's record every 1024 calls is inside this figure.
    const double perCall = secondsSince(start) * 1e9 / static_cast<double>(state.iterations());
    g_closure_unref(done);
    Outcome outcome;
    outcome.id = "I1";
    outcome.what = "info provider, cached file";
    outcome.measured = perCall;
    outcome.baseline = 0;
    outcome.unit = "ns/file";
    outcome.value = perCall;
    outcome.gated = false;
    outcome.goal = "(report)";
    outcome.extra = "the whole callback, GFile calls and emblem included";
    record(outcome);
    const bool right =
        !lktest::emblemsOf(file).empty() && lktest::emblemsOf(file).back() == "lk_green_check";
    g_object_unref(file);
    if (!right) state.SkipWithError("the emblem was not added");
}
BENCHMARK(BM_InfoProvider)->Iterations(200000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace lkbench

int main(int argc, char** argv) {
    lktest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    std::string error;
    if (!lkbench::loadModule(&error)) {
        fprintf(stderr, "lk_bench_provider: %s\n", error.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lkbench::printOutcomes();
    // The fake client goes first (the observer then finds it gone); the
    // loaded module is released by static destruction, as at unload.
    delete lkbench::g_peer;
    return 0;
}
