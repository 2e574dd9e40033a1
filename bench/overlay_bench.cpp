// The emblem provider's work on the main thread (a cached file; a folder of
// uncached files) and the memory of the overlay cache.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OrderedPathSet.h"
#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "ShownPaths.h"
#include "ViewTop.h"
#include "bench_support.h"
#include "linuxUtils.h"
#include "module_state.h"

namespace lkbench {
namespace {

// The states a client reports for files, cycled over the paths.
const LKOverlay kStates[] = {LK_OVERLAY_GREEN_CHECK, LK_OVERLAY_UNSYNCED, LK_OVERLAY_GREY_CHECK,
                             LK_OVERLAY_PUBLISHED,   LK_OVERLAY_LOCKED,   LK_OVERLAY_WARNNING,
                             LK_OVERLAY_DOWNLOAD,    LK_OVERLAY_READCONF};
constexpr size_t kStateCount = sizeof kStates / sizeof kStates[0];

// What updateFileInfo does for a file with a local path, less the GFile calls:
// the registry test, the facade's query, the emblem name. Returns a value
// depending on every answer, so that nothing is left out.
inline unsigned long emblemWork(ShellExtOverlayAPI& facade, const char* path) {
    if (!ShellExtUtils::isInSpace(path)) return 0;
    const char* name = NativeUtils::overlayIconName(facade.getFileOverlay(path));
    return name != nullptr ? static_cast<unsigned char>(name[3]) : 1;
}

// ---------------------------------------------------------------------------
// B1: a cached file inside a Space, 100,000 cached entries, ten Spaces.

constexpr size_t kCachedEntries = 100000;
constexpr size_t kFilesPerFolder = 50;

void BM_B1_CachedFile(benchmark::State& state) {
    const bool folderByFolder = state.range(0) == 0;
    std::vector<std::string> paths = folderPaths(kCachedEntries, kFilesPerFolder, 11);
    const std::vector<size_t> order = folderByFolder
                                          ? folderByFolderOrder(paths, kFilesPerFolder, 12)
                                          : shuffledOrder(paths.size(), 12);
    Module module;
    if (!module.ok()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    // The same keys and values in a bare map of the cache's own type.
    std::map<std::string, std::pair<unsigned, long>> bare;
    const long now = static_cast<long>(NativeUtils::wallClock());
    for (size_t i = 0; i < paths.size(); ++i) {
        const LKOverlay value = kStates[i % kStateCount];
        module.cache().setOverlay(paths[i], value);
        bare.emplace(paths[i], std::make_pair(static_cast<unsigned>(value), now));
    }
    // Every query must be a hit: check the answers once, outside the timing.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (module.facade().getFileOverlay(paths[i].c_str()) != kStates[i % kStateCount]) {
            state.SkipWithError("a cached path was not answered from the cache");
            return;
        }
    }

    double moduleSeconds = 0;
    double bareSeconds = 0;
    unsigned long sink = 0;
    bool moduleFirst = true;
    for (auto _ : state) {
        double moduleTime = 0;
        double bareTime = 0;
        for (int half = 0; half < 2; ++half) {
            const Clock::time_point start = Clock::now();
            if ((half == 0) == moduleFirst) {
                for (size_t i : order) sink += emblemWork(module.facade(), paths[i].c_str());
                moduleTime = secondsSince(start);
            } else {
                for (size_t i : order) {
                    auto it = bare.find(paths[i]);
                    sink += it != bare.end() ? it->second.first : 0;
                }
                bareTime = secondsSince(start);
            }
        }
        moduleFirst = !moduleFirst;
        moduleSeconds += moduleTime;
        bareSeconds += bareTime;
        state.SetIterationTime(moduleTime);
    }
    benchmark::DoNotOptimize(sink);
    if (module.fetcher().queuedCount() != 0) {
        state.SkipWithError("a query missed the cache and queued a fetch");
        return;
    }

    const double queries =
        static_cast<double>(state.iterations()) * static_cast<double>(order.size());
    const double moduleNs = moduleSeconds * 1e9 / queries;
    const double bareNs = bareSeconds * 1e9 / queries;
    state.counters["module_ns"] = moduleNs;
    state.counters["map_find_ns"] = bareNs;
    state.counters["ratio"] = moduleNs / bareNs;
    Outcome outcome = ratioOutcome(
        "B1", folderByFolder ? "cached file, folder by folder" : "cached file, random order",
        moduleNs, bareNs, "ns/file", 3.0);
    outcome.gated = folderByFolder;  // the order of a folder view is the goal's
    record(outcome);
}
BENCHMARK(BM_B1_CachedFile)
    ->ArgName("random")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// B2: opening a folder of N uncached files inside a Space. Every query misses
// and queues a fetch. The fetcher is stopped first, so that nothing is taken
// off the queue: it grows to N, the worst case for the queue, and the figure
// is the main thread's alone.

constexpr size_t kSmallFolder = 1000;

double openFolder(Module& module, const std::vector<std::string>& paths, unsigned long* sink) {
    const Clock::time_point start = Clock::now();
    for (const std::string& path : paths) *sink += emblemWork(module.facade(), path.c_str());
    return secondsSince(start);
}

void BM_B2_UncachedFolder(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    double bigSeconds = 0;
    double smallSeconds = 0;
    unsigned long sink = 0;
    unsigned seed = 200;
    for (auto _ : state) {
        // Fresh paths and a fresh module each time: the queue starts empty.
        const std::vector<std::string> small = oneFolder(kSmallFolder, seed, 0);
        const std::vector<std::string> big = oneFolder(n, seed + 1, kSmallFolder);
        seed += 2;
        // The previous round freed a queue of up to 100,000 paths: merge the
        // allocator's fast bins now, untimed, or the first large allocation
        // of the small folder pays for it (several ms).
        malloc_trim(0);
        Module module;
        if (!module.ok()) {
            state.SkipWithError(module.error().c_str());
            return;
        }
        module.fetcher().stop();
        const double smallTime = openFolder(module, small, &sink);
        const double bigTime = openFolder(module, big, &sink);
        // The fetcher, stopped, never takes the misses handed over to it: the
        // first kMaxHandedMisses wait there, and the queue keeps at most its
        // bound of the rest, the most recent ones.
        const size_t misses = kSmallFolder + n;
        const size_t handed = std::min(misses, LKFetcher::kMaxHandedMisses);
        if (module.fetcher().queuedCount() !=
            handed + std::min(misses - handed, FetchQueue::kLimit)) {
            state.SkipWithError("not every uncached file was queued once");
            return;
        }
        smallSeconds += smallTime;
        bigSeconds += bigTime;
        state.SetIterationTime(bigTime);
    }
    benchmark::DoNotOptimize(sink);

    const double rounds = static_cast<double>(state.iterations());
    const double bigNs = bigSeconds * 1e9 / (rounds * static_cast<double>(n));
    const double smallNs = smallSeconds * 1e9 / (rounds * static_cast<double>(kSmallFolder));
    state.counters["per_file_ns"] = bigNs;
    state.counters["per_file_1000_ns"] = smallNs;
    state.counters["ratio"] = bigNs / smallNs;
    Outcome outcome = ratioOutcome("B2", "folder of " + std::to_string(n) + " uncached files",
                                   bigNs, smallNs, "ns/file", 1.5);
    outcome.gated = n == 100000;
    record(outcome);
}
BENCHMARK(BM_B2_UncachedFolder)
    ->Arg(1000)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2_UncachedFolder)
    ->Arg(10000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2_UncachedFolder)
    ->Arg(100000)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// B5: memory of the overlay cache at 1,000,000 entries.

// Bytes the allocator has handed out (chunk sizes, headers included),
// mapped chunks included. Counts the main arena, which serves the main
// thread; nothing else allocates while the cache is filled.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

constexpr size_t kPushedPaths = 1000000;

// The states of 1,000,000 distinct paths pushed into a cache without workers
// (as a flooding client's OverlayUpdate events store them): the heap the
// cache holds afterwards, against the heap of a cache filled just to its
// bound with the first paths. Both read in the same run.
void BM_B5_CacheMemory(benchmark::State& state) {
    std::vector<std::string> paths = folderPaths(kPushedPaths, kFilesPerFolder, 51);
    const size_t bound = ShellExtCache::kOverlayLimit;
    size_t boundText = 0;
    for (size_t i = 0; i < bound; ++i) boundText += paths[i].size();
    double boundHeap = 0;
    double floodHeap = 0;
    size_t held = 0;
    for (auto _ : state) {
        // Caches of their own, without workers: the allocations during a fill
        // are the cache's alone.
        auto* full = new ShellExtCache;
        size_t before = heapInUse();
        for (size_t i = 0; i < bound; ++i) full->setOverlay(paths[i], kStates[i % kStateCount]);
        boundHeap = static_cast<double>(heapInUse() - before);
        delete full;

        auto* flooded = new ShellExtCache;
        before = heapInUse();
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < paths.size(); ++i)
            flooded->setOverlay(paths[i], kStates[i % kStateCount]);
        const double fillTime = secondsSince(start);
        floodHeap = static_cast<double>(heapInUse() - before);
        held = flooded->overlayCount();
        delete flooded;
        state.SetIterationTime(fillTime);
    }
    if (held != bound) {
        state.SkipWithError("the flooded cache does not hold exactly its bound");
        return;
    }
    const double perEntry = boundHeap / static_cast<double>(bound);
    const double textPerEntry = static_cast<double>(boundText) / static_cast<double>(bound);
    state.counters["bytes_per_entry"] = perEntry;
    state.counters["path_bytes_per_entry"] = textPerEntry;
    state.counters["flood_MB"] = floodHeap / 1e6;
    state.counters["bound_MB"] = boundHeap / 1e6;

    Outcome entry;
    entry.id = "B5";
    entry.what = "cache memory per entry, at the bound";
    entry.measured = perEntry;
    entry.baseline = textPerEntry;
    entry.unit = "B/entry";
    entry.value = perEntry - textPerEntry;
    entry.limit = 200;
    entry.goal = "above path <= 200";
    char extra[96];
    snprintf(extra, sizeof extra, "heap %.1f MB for %zu entries", boundHeap / 1e6, bound);
    entry.extra = extra;
    record(entry);

    Outcome flood;
    flood.id = "B5";
    flood.what = "cache memory after 1,000,000 pushed paths";
    flood.measured = floodHeap / 1e6;
    flood.baseline = boundHeap / 1e6;
    flood.unit = "MB";
    flood.value = floodHeap / boundHeap;
    flood.limit = 1.05;
    flood.goal = "heap / heap at bound <= 1.05";
    record(flood);
}
BENCHMARK(BM_B5_CacheMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// B5, per table: the heap each of the module's path tables holds for the
// files of one large folder, in bytes per path. The paths are those of the
// real-file-manager folder benchmark (one Space folder of 50,000 files,
// "/tmp/lk-bench-folder-abcdefgh/Space-50000/file-00042.txt"): nearly all of
// each text is the folder's. The remembered shown paths hold at most
// ShownPaths::kLimit; they are filled to it, and only in a process
// that has shown no path before (run this benchmark alone).

constexpr size_t kFolderFiles = 50000;

std::vector<std::string> benchFolderPaths(size_t count) {
    std::vector<std::string> paths;
    paths.reserve(count);
    char name[32];
    for (size_t i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "file-%05zu.txt", i);
        paths.push_back("/tmp/lk-bench-folder-abcdefgh/Space-50000/" + std::string(name));
    }
    return paths;
}

enum PathTable { kOverlayCache, kFetchQueue, kShownPaths, kHeldRedraws, kHeldAsStringSet };
const char* const kTableNames[] = {"overlay cache", "fetch queue fresh paths",
                                   "remembered shown paths", "held redraws",
                                   "held redraws as std::set<std::string>"};

void BM_B5_PathTables(benchmark::State& state) {
    const auto table = static_cast<PathTable>(state.range(0));
    std::vector<std::string> paths = benchFolderPaths(kFolderFiles);
    if (table == kShownPaths) {
        if (ShownPaths::count() != 0) {
            state.SkipWithError("shown paths remembered before: run this benchmark alone");
            return;
        }
        paths.resize(ShownPaths::kLimit);
    }
    size_t text = 0;
    for (const std::string& path : paths) text += path.size();
    const std::vector<size_t> listing = shuffledOrder(paths.size(), 53);
    double heap = 0;
    size_t held = 0;
    double takeSeconds = 0;  // the held redraws: taking every path out, smallest first
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const size_t before = heapInUse();
        switch (table) {
            case kOverlayCache: {
                auto* cache = new ShellExtCache;
                for (size_t i = 0; i < paths.size(); ++i)
                    cache->setOverlay(paths[i], kStates[i % kStateCount]);
                heap = static_cast<double>(heapInUse() - before);
                held = cache->overlayCount();
                delete cache;
                break;
            }
            case kFetchQueue: {
                auto* queue = new FetchQueue;
                for (const std::string& path : paths) queue->push(path);
                heap = static_cast<double>(heapInUse() - before);
                held = queue->size();
                delete queue;
                break;
            }
            case kShownPaths:
                for (const std::string& path : paths) ShownPaths::remember(path.c_str());
                heap = static_cast<double>(heapInUse() - before);
                held = ShownPaths::count();
                break;
            case kHeldRedraws: {
                // The hand-off receives the states in the order the fetcher
                // answers, which is the order the folder was listed in, and
                // hands them out in a view's order.
                auto* set = new ShellExtUtils::OrderedPathSet(&ViewTop::viewLess);
                for (size_t i : listing) set->insert(paths[i]);
                heap = static_cast<double>(heapInUse() - before);
                held = set->size();
                const Clock::time_point taking = Clock::now();
                std::string first;
                while (set->takeFirst(&first)) benchmark::DoNotOptimize(first.data());
                takeSeconds = secondsSince(taking);
                delete set;
                break;
            }
            case kHeldAsStringSet: {
                // The layout the held redraws had before, for comparison.
                auto* set = new std::set<std::string, std::less<>>;
                for (size_t i : listing) set->emplace(paths[i]);
                heap = static_cast<double>(heapInUse() - before);
                held = set->size();
                const Clock::time_point taking = Clock::now();
                std::string first;
                while (!set->empty()) {
                    first = std::move(set->extract(set->begin()).value());
                    benchmark::DoNotOptimize(first.data());
                }
                takeSeconds = secondsSince(taking);
                delete set;
                break;
            }
        }
        state.SetIterationTime(secondsSince(start));
    }
    if (held != paths.size()) {
        state.SkipWithError("the table does not hold every path");
        return;
    }
    const double perPath = heap / static_cast<double>(paths.size());
    state.counters["bytes_per_path"] = perPath;
    state.counters["path_bytes"] = static_cast<double>(text) / static_cast<double>(paths.size());
    state.counters["heap_MB"] = heap / 1e6;
    if (takeSeconds > 0)
        state.counters["take_ns_per_path"] = takeSeconds * 1e9 / static_cast<double>(paths.size());
    state.SetLabel(kTableNames[table]);

    Outcome outcome;
    outcome.id = "B5";
    outcome.what = std::string(kTableNames[table]) + ", bytes per path";
    outcome.measured = perPath;
    outcome.baseline = static_cast<double>(text) / static_cast<double>(paths.size());
    outcome.unit = "B/path";
    outcome.value = perPath;
    outcome.gated = false;
    char extra[96];
    snprintf(extra, sizeof extra, "heap %.2f MB for %zu paths of one folder", heap / 1e6,
             paths.size());
    outcome.extra = extra;
    record(outcome);
}
BENCHMARK(BM_B5_PathTables)
    ->DenseRange(kOverlayCache, kHeldAsStringSet)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// S1: finding the Space of a shown file with many Spaces known.

// `count` Space roots: the ten of every benchmark and, below them in the
// identifiers, further Spaces of varied depth beside them (e.g.
// /home/avery.lindqvist/Larkspire/Archive/2019/Team-1234).
std::vector<std::string> manyRoots(size_t count) {
    std::vector<std::string> roots;
    static const char* const kParents[] = {"Archive", "Clients", "Shared/Projects",
                                           "Shared/Teams/External"};
    for (size_t i = 0; roots.size() + spaceRoots().size() < count; ++i) {
        roots.push_back("/home/avery.lindqvist/Larkspire/" + std::string(kParents[i % 4]) + "/" +
                        std::to_string(2010 + i % 13) + "/Team-" + std::to_string(i));
    }
    for (const std::string& root : spaceRoots()) {
        if (roots.size() < count) roots.push_back(root);
    }
    return roots;
}

// The registry test and the Space table's containment for each path, as the
// emblem callback and the overlay query make them.
unsigned long lookups(ShellExtCache& table, const std::vector<std::string>& paths,
                      const std::vector<size_t>& order) {
    unsigned long found = 0;
    for (size_t i : order) {
        found += ShellExtUtils::isInSpace(paths[i].c_str());
        found += table.haveSpace(paths[i]);
    }
    return found;
}

void BM_S1_SpaceLookup(benchmark::State& state) {
    const size_t spaces = static_cast<size_t>(state.range(0));
    std::vector<std::string> paths = folderPaths(10000, kFilesPerFolder, 61);
    const std::vector<size_t> order = folderByFolderOrder(paths, kFilesPerFolder, 62);
    // The files lie in the ten roots; one Space alone is their common parent.
    const std::string single = "/home/avery.lindqvist/Larkspire";
    const std::vector<std::string> many =
        spaces == 1 ? std::vector<std::string>{single} : manyRoots(spaces);
    double manySeconds = 0;
    double oneSeconds = 0;
    unsigned long sink = 0;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            ShellExtProvider::reset();
            ShellExtCache table;
            const bool manyHalf = half == 0;
            if (manyHalf) {
                for (size_t i = 0; i < many.size(); ++i) {
                    std::string root = many[i];
                    table.addSpace(root, static_cast<unsigned>(i + 1));
                }
            } else {
                std::string root = single;
                table.addSpace(root, 1);
            }
            const Clock::time_point start = Clock::now();
            const unsigned long found = lookups(table, paths, order);
            const double took = secondsSince(start);
            if (found != 2 * paths.size()) {
                state.SkipWithError("a file was not found in its Space");
                return;
            }
            sink += found;
            (manyHalf ? manySeconds : oneSeconds) += took;
            if (manyHalf) state.SetIterationTime(took);
            table.setOffline();
        }
    }
    benchmark::DoNotOptimize(sink);
    ShellExtProvider::reset();
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(paths.size());
    const double manyNs = manySeconds * 1e9 / n;
    const double oneNs = oneSeconds * 1e9 / n;
    state.counters["per_file_ns"] = manyNs;
    state.counters["one_space_ns"] = oneNs;
    Outcome outcome;
    outcome.id = "S1";
    outcome.what = "Space lookups per file, " + std::to_string(spaces) + " Spaces";
    outcome.measured = manyNs;
    outcome.baseline = oneNs;
    outcome.unit = "ns/file";
    outcome.value = manyNs - oneNs;
    outcome.limit = 3000;
    outcome.goal = "ns above 1 Space <= 3000";
    outcome.gated = spaces == 10000;
    record(outcome);
}
BENCHMARK(BM_S1_SpaceLookup)
    ->Arg(1)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lkbench
