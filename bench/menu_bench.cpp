// The context-menu query on the main thread against a client that answers at
// once: a selection of 1,000 files, and of one file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace lkbench {
namespace {

// Times one menu query, made through ShellExtMenuAPI, against a fake peer in the same process, and
// sets two references beside it: the JSON work alone and a bare socket exchange of the same
// request. Each round runs the three in turn on the same paths, and only the query becomes the
// iteration's time. The sums are averaged over the rounds, and the query's average over that of
// the JSON work gives the ratio. A failed query or exchange ends the run before any outcome is
// recorded.
constexpr unsigned kMenuItems = 50;

// The request body as the query writes it.
std::string requestBody(const std::vector<std::string>& paths) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Value body(Json::objectValue);
    body["isDragDrop"] = "false";
    body["selected"] = "true";
    // The reference points into body, so the appended paths land in the document itself. Assigning
    // an array first makes an empty selection come out as [] rather than null.
    Json::Value& selection = body["selection"] = Json::Value(Json::arrayValue);
    for (const std::string& path : paths) selection.append(path);
    Json::FastWriter writer;
    return writer.write(body);
#pragma GCC diagnostic pop
}

// What the query does with JsonCpp: the request body written, the reply
// parsed.
size_t jsonAlone(const std::vector<std::string>& paths, const std::string& reply) {
    const std::string text = requestBody(paths);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
    Json::Value items;
    reader.parse(reply, items, false);
#pragma GCC diagnostic pop
    // Both sizes go into the result, which the caller adds to its sink, so neither the writing nor
    // the parsing can be dropped as unused.
    return text.size() + items.size();
}

void BM_B6_MenuQuery(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<std::string> paths = folderPaths(n, 50, 61);
    // Shared with the peer's handler: the reply the client serves is the same text that jsonAlone
    // parses later.
    auto answers = std::make_shared<PeerAnswers>();
    answers->menuReply = menuReply(kMenuItems);
    lktest::FakePeer peer;
    peer.onRequest(clientHandler(answers));
    ShellExtMenuAPI menu;
    menu.init(peer.path().c_str());
    // The same request, for the plain exchange (a figure of its own: what
    // the socket and the fake client cost without the module).
    const std::string body = requestBody(paths);
    // Built once, outside the loop, so that the exchange figure holds no JSON work. Content-Length
    // counts the body's bytes, not its characters.
    const std::string request =
        "POST /api/contextMenuItems HTTP/1.1\r\n"
        "content-type: application/json;charset=UTF-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;

    double moduleSeconds = 0;
    double jsonSeconds = 0;
    double exchangeSeconds = 0;
    double moduleCpuSeconds = 0;
    size_t sink = 0;
    for (auto _ : state) {
        // The CPU clock is read outside the wall-clock span at both ends, so its own cost stays
        // out of moduleTime.
        const double cpuStart = threadCpuSeconds();
        Clock::time_point start = Clock::now();
        const bool answered = menu.setMenuItems(paths, true, false);
        const double moduleTime = secondsSince(start);
        moduleCpuSeconds += threadCpuSeconds() - cpuStart;
        if (!answered || menu.menuItemCount() != kMenuItems || menu.getSelection().size() != n) {
            state.SkipWithError("the menu query failed");
            return;
        }
        start = Clock::now();
        sink += jsonAlone(paths, answers->menuReply);
        const double jsonTime = secondsSince(start);
        start = Clock::now();
        if (exchange(peer.path(), request) < 0) {
            state.SkipWithError("the plain exchange failed");
            return;
        }
        exchangeSeconds += secondsSince(start);
        moduleSeconds += moduleTime;
        jsonSeconds += jsonTime;
        // With UseManualTime this is the only time the library counts; the JSON and exchange steps
        // do not enter it.
        state.SetIterationTime(moduleTime);
    }
    benchmark::DoNotOptimize(sink);

    const double rounds = static_cast<double>(state.iterations());
    // Seconds to microseconds per round: 0.1 s over 200 rounds gives 500 us.
    const double moduleUs = moduleSeconds * 1e6 / rounds;
    const double jsonUs = jsonSeconds * 1e6 / rounds;
    const double exchangeUs = exchangeSeconds * 1e6 / rounds;
    state.counters["query_us"] = moduleUs;
    state.counters["exchange_us"] = exchangeUs;
    state.counters["query_cpu_us"] = moduleCpuSeconds * 1e6 / rounds;
    state.counters["json_us"] = jsonUs;
    state.counters["ratio"] = moduleUs / jsonUs;
    Outcome outcome =
        ratioOutcome("B6",
                     "menu query, " + std::to_string(n) + (n == 1 ? " path" : " paths") + ", " +
                         std::to_string(kMenuItems) + " items",
                     moduleUs, jsonUs, "us/query", 2.0);
    // With one path the result is only reported, not gated.
    if (n == 1) {
        outcome.goal = "(report)";
        outcome.gated = false;
    }
    char extra[128];
    snprintf(extra, sizeof extra, "main-thread CPU %.1f us; plain exchange alone %.1f us",
             moduleCpuSeconds * 1e6 / rounds, exchangeUs);
    outcome.extra = extra;
    record(outcome);
}
BENCHMARK(BM_B6_MenuQuery)
    ->Arg(1000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_B6_MenuQuery)
    ->Arg(1)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lkbench
