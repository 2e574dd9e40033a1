// The redraw hand-off alone, on the default main context, with a target that
// records what each callback delivers and a file manager's info calls made
// by the test: the queue's bound and order, the slices, the holds of a
// folder's load and the repeat allowance.
#include "RedrawHandOff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ViewTop.h"
#include "test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every path is delivered; those in `shown` count as files the host shows,
// and each of those expects the host's answer, as an invalidation does.
class RecordingTarget : public RedrawHandOff::Target {
  public:
    explicit RecordingTarget(RedrawHandOff* handOff) : handOff_(handOff) {}

    bool deliver(const std::string& path, RedrawHandOff::Told told, gint64) override {
        delivered.push_back(path);
        this->told.push_back(told);
        if (shown.count(path) == 0) return false;
        ++redraws[path];
        handOff_->expectAnswer();
        if (rehandling.count() > 0 && !rehandlingArmed_) {
            rehandlingArmed_ = true;
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer self) {
                    auto* target = static_cast<RecordingTarget*>(self);
                    std::this_thread::sleep_for(target->rehandling);  // the host at work
                    target->rehandled = Clock::now();
                    target->rehandlingArmed_ = false;
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        }
        if (answerInside) {
            bool answer = false;
            handOff_->noteInfoCall(&answer);
        }
        return true;
    }

    std::vector<std::string> delivered;
    std::vector<RedrawHandOff::Told> told;  // with each delivery
    std::set<std::string> shown;
    std::map<std::string, int> redraws;
    // The host asks for the file's information from inside the delivery, as
    // some file managers do from inside an invalidation.
    bool answerInside = false;
    // The host's re-handling of the files shown in a callback's deliveries,
    // after the callback (an idle of its own, before the hand-off's next):
    // it keeps the main loop busy this long.
    std::chrono::milliseconds rehandling{0};
    Clock::time_point rehandled;  // when the last re-handling ended

  private:
    RedrawHandOff* handOff_;
    bool rehandlingArmed_ = false;
};

std::string numbered(const char* dir, size_t i) {
    return std::string(dir) + std::to_string(i);
}

class HandOffTest : public testing::Test {
  protected:
    void SetUp() override {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        handOff.setTarget(&target);
    }

    // Posts from another thread, as the workers do.
    void post(size_t from, size_t to, const char* dir = "/s/many/") {
        std::thread worker([=] {
            for (size_t i = from; i < to; ++i) handOff.post(numbered(dir, i).c_str());
        });
        worker.join();
    }
    void post(const std::vector<std::string>& paths) {
        std::thread worker([&] {
            for (const std::string& path : paths) handOff.post(path.c_str());
        });
        worker.join();
    }
    // The file manager's info calls for a folder it loads.
    void loadFolder(int calls = 2 * kBurstCalls) {
        for (int i = 0; i < calls; ++i) {
            bool answer = false;
            handOff.noteInfoCall(&answer);
        }
    }
    // Runs the main context one callback at a time until nothing is pending
    // (a bound of 60 s against a hang: a sanitizer build on a loaded machine
    // is many times slower) and returns how many paths each callback
    // delivered; with `at`, also when each of those callbacks ended.
    std::vector<size_t> perCallback(std::vector<Clock::time_point>* at = nullptr) {
        std::vector<size_t> counts;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        size_t seen = target.delivered.size();
        while (handOff.pending() && Clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
            const size_t now = target.delivered.size();
            if (now != seen) {
                counts.push_back(now - seen);
                if (at != nullptr) at->push_back(Clock::now());
            }
            seen = now;
        }
        return counts;
    }
    // Runs the main context until `count` paths have been delivered (60 s at
    // most).
    void runUntilDelivered(size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (target.delivered.size() < count && Clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
        }
    }

    RedrawHandOff handOff;
    RecordingTarget target{&handOff};
};

// A path comes with what was told last before the callback took it: the
// state just stored (for a file that shows no emblem of the module's, said
// with its first telling), or "look it up", whether it waits in arrival
// order, in the name order of a hold, or among the repeats.
TEST_F(HandOffTest, ARedrawCarriesWhatWasToldLast) {
    using Told = RedrawHandOff::Told;
    const Told locked = RedrawHandOff::told(LK_OVERLAY_LOCKED);
    const Told green = RedrawHandOff::told(LK_OVERLAY_GREEN_CHECK);
    const Told lookUp = RedrawHandOff::kLookUp;
    const Told blankLocked = RedrawHandOff::told(LK_OVERLAY_LOCKED, true);
    const Told blankGreen = RedrawHandOff::told(LK_OVERLAY_GREEN_CHECK, true);
    EXPECT_TRUE(RedrawHandOff::isBlank(blankGreen));
    EXPECT_FALSE(RedrawHandOff::isBlank(green) || RedrawHandOff::isBlank(lookUp));
    EXPECT_EQ(LK_OVERLAY_GREEN_CHECK, RedrawHandOff::stateOf(blankGreen));
    EXPECT_EQ(RedrawHandOff::told(LK_MAX_OVERLAY), RedrawHandOff::told(static_cast<LKOverlay>(-1)));
    EXPECT_NE(lookUp, RedrawHandOff::told(static_cast<LKOverlay>(-1)));
    const struct {
        const char* name;
        bool held;
        std::vector<Told> posted;
        Told delivered;
    } cases[] = {
        {"stored", false, {locked}, locked},
        {"stored, then another", false, {locked, green}, green},
        {"stored, then dropped", false, {locked, lookUp}, lookUp},
        {"dropped, then stored", false, {lookUp, green}, green},
        {"held: stored, then another", true, {locked, green}, green},
        {"held: stored, then dropped", true, {green, lookUp}, lookUp},
        // A file that shows no emblem of the module's still shows none when
        // its redraw is told again before it was delivered.
        {"blank, then another", false, {blankLocked, green}, blankGreen},
        {"stored, then blank", false, {locked, blankGreen}, green},
        {"blank, then dropped", false, {blankLocked, lookUp}, lookUp},
        {"dropped, then blank", false, {lookUp, blankGreen}, green},
        {"held: blank, then another", true, {blankLocked, green}, blankGreen},
        {"held: stored, then blank", true, {locked, blankGreen}, green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.delivered.clear();
        target.told.clear();
        if (c.held) {
            // The first is told before the callback holds it, the rest while
            // it is held.
            loadFolder();
            handOff.post("/s/told", c.posted[0]);
            loadFolder();
            g_main_context_iteration(nullptr, TRUE);  // held back
            ASSERT_TRUE(target.delivered.empty());
            for (size_t i = 1; i < c.posted.size(); ++i) handOff.post("/s/told", c.posted[i]);
        } else {
            for (Told told : c.posted) handOff.post("/s/told", told);
        }
        perCallback();
        ASSERT_EQ(std::vector<std::string>{"/s/told"}, target.delivered);
        EXPECT_EQ(c.delivered, target.told[0]);
    }
    // A file answered with an emblem of the module's while its redraw waits
    // shows one: the redraw loses its kBlank, a kLookUp stays one, and the
    // other paths' redraws are untouched.
    const struct {
        bool held;
        Told posted;
        Told delivered;
    } answeredCases[] = {
        {false, blankLocked, locked}, {false, lookUp, lookUp}, {true, blankGreen, green}};
    for (const auto& c : answeredCases) {
        SCOPED_TRACE(c.held ? "held" : "queued");
        target.delivered.clear();
        target.told.clear();
        if (c.held) loadFolder();
        handOff.post("/s/told", c.posted);
        handOff.post("/s/other", blankGreen);
        if (c.held) {
            loadFolder();
            g_main_context_iteration(nullptr, TRUE);  // held back
            ASSERT_TRUE(target.delivered.empty());
        }
        handOff.answered("/s/told");
        perCallback();
        ASSERT_EQ(2u, target.delivered.size());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(target.delivered[i] == "/s/told" ? c.delivered : blankGreen, target.told[i]);
        }
    }
    // A repeat carries what was told with it too.
    target.shown.insert("/s/rep");
    for (Told told : {locked, green, lookUp}) {
        handOff.post("/s/rep", told);
        perCallback();
    }
    // Redraws after the first two within the window are repeats.
    handOff.post("/s/rep", locked);
    handOff.post("/s/rep", green);
    perCallback();
    EXPECT_EQ((std::vector<Told>{locked, green, lookUp, green}),
              std::vector<Told>(target.told.end() - 4, target.told.end()));
}

TEST_F(HandOffTest, ARepeatedPathIsDeliveredOnceAndALargeBatchIsSplitAcrossCallbacks) {
    constexpr size_t kPaths = 2 * kRedrawsPerCallback + 500;
    // Before the main loop runs: every path twice, in falling order, the
    // first ten a third time.
    std::thread worker([this] {
        for (int round = 0; round < 2; ++round) {
            for (size_t i = kPaths; i > 0; --i) handOff.post(numbered("/s/many/", i - 1).c_str());
        }
        for (size_t i = 0; i < 10; ++i) handOff.post(numbered("/s/many/", i).c_str());
    });
    worker.join();
    EXPECT_EQ(kPaths, handOff.queued());

    const std::vector<size_t> counts = perCallback();
    const std::vector<std::string>& delivered = target.delivered;
    ASSERT_EQ(kPaths, delivered.size());
    EXPECT_EQ(kPaths, std::set<std::string>(delivered.begin(), delivered.end()).size());
    // A callback's worth waits in arrival order, oldest first; what comes
    // beyond it waits in name order.
    std::vector<std::string> arrived;
    for (size_t i = 0; i < kRedrawsPerCallback; ++i) {
        arrived.push_back(numbered("/s/many/", kPaths - 1 - i));
    }
    EXPECT_EQ(arrived,
              std::vector<std::string>(delivered.begin(), delivered.begin() + arrived.size()));
    EXPECT_TRUE(
        std::is_sorted(delivered.begin() + arrived.size(), delivered.end(), ViewTop::viewLess));
    EXPECT_GE(counts.size(), 3u);
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), kRedrawsPerCallback);
    EXPECT_EQ(0u, handOff.queued());
}

TEST_F(HandOffTest, TheQueueHoldsAtMostItsBoundOfDistinctPaths) {
    lktest::enableLog(1);
    lktest::clearLog();
    for (size_t i = 0; i < kMaxPendingRedraws + 100; ++i) {
        handOff.post(numbered("/s/flood/", i).c_str());
    }
    handOff.post(numbered("/s/flood/", 7).c_str());  // already queued
    EXPECT_EQ(kMaxPendingRedraws, handOff.queued());
    EXPECT_EQ(1u, lktest::countOf(lktest::logText(), "Redraw queue full")) << lktest::logText();

    perCallback();
    // The first paths are kept (past a callback's worth in name order), the
    // ones beyond the bound dropped.
    const std::set<std::string> kept(target.delivered.begin(), target.delivered.end());
    EXPECT_EQ(kMaxPendingRedraws, target.delivered.size());
    EXPECT_EQ(kMaxPendingRedraws, kept.size());
    EXPECT_EQ(1u, kept.count(numbered("/s/flood/", kMaxPendingRedraws - 1)));
    EXPECT_EQ(0u, kept.count(numbered("/s/flood/", kMaxPendingRedraws)));
    target.delivered.clear();
    // Drained, the queue takes paths again.
    handOff.post(numbered("/s/flood/", kMaxPendingRedraws + 5).c_str());
    perCallback();
    EXPECT_EQ(std::vector<std::string>{numbered("/s/flood/", kMaxPendingRedraws + 5)},
              target.delivered);
}

TEST_F(HandOffTest, RedrawsOfFilesRedrawnMomentsAgoAreRateLimitedFirstRedrawsAreNot) {
    // More than the memory of redrawn paths starts with: it grows, keeping
    // what it holds.
    constexpr size_t kShown = 15 * kRepeatBurst;
    // Fewer than the callback's budget check interval: the first callback
    // takes them all, however slow the build.
    constexpr size_t kFresh = 30;
    for (size_t i = 0; i < kShown + kFresh; ++i) target.shown.insert(numbered("/s/rep/", i));
    // The free redraws, as for a client that comes back: its Space, then the
    // fetched states.
    static_assert(kFreeRedraws == 2, "the passes below");
    for (int pass = 0; pass < 2; ++pass) {
        post(0, kShown, "/s/rep/");
        const std::vector<size_t> counts = perCallback();
        EXPECT_EQ(kShown, std::accumulate(counts.begin(), counts.end(), size_t{0}));
    }

    // The same files again at once, then files never redrawn: the new ones
    // go first, the repeats follow at most kRepeatBurst at a time.
    target.delivered.clear();
    post(0, kShown, "/s/rep/");
    post(kShown, kShown + kFresh, "/s/rep/");
    const auto start = Clock::now();
    const std::vector<size_t> counts = perCallback();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(kShown + kFresh, target.delivered.size());
    EXPECT_EQ(numbered("/s/rep/", kShown), target.delivered.front());
    ASSERT_FALSE(counts.empty());
    EXPECT_GE(counts.front(), kFresh);
    EXPECT_LE(counts.front(), kFresh + kRepeatBurst + 10);
    EXPECT_LE(*std::max_element(counts.begin() + 1, counts.end()),
              static_cast<size_t>(kRepeatBurst));
    // What the burst leaves comes at the rate: a lower bound only, a slow
    // machine is slower still.
    EXPECT_GE(took, 0.9 * (kShown - kRepeatBurst) / kRepeatRedrawsPerSecond);
    for (size_t i = 0; i < kShown + kFresh; ++i) {
        EXPECT_EQ(i < kShown ? 3 : 1, target.redraws[numbered("/s/rep/", i)]) << i;
    }

    // A path whose file the host does not show spends nothing: it is
    // delivered again at once, as often as it comes.
    target.delivered.clear();
    post(0, 1, "/s/rep/");  // a repeat, with the allowance spent above
    for (int i = 0; i < 3; ++i) {
        handOff.post("/s/rep-not-shown");
        perCallback();
    }
    EXPECT_EQ(4u, target.delivered.size());
}

TEST_F(HandOffTest, RepeatsWaitWhileTheHostIsBusyFirstRedrawsDoNot) {
    // A folder that fits on screen, whose files the client keeps changing: a
    // host that takes 40 ms to re-handle them after each callback.
    constexpr size_t kShown = 20;
    for (size_t i = 0; i < kShown + 1; ++i) target.shown.insert(numbered("/s/busy/", i));
    static_assert(kFreeRedraws == 2, "the passes below");
    for (int pass = 0; pass < 2; ++pass) {
        post(0, kShown, "/s/busy/");
        perCallback();
    }
    target.rehandling = std::chrono::milliseconds(40);
    // Rounds of repeats: each waits kRepeatCostFactor times what re-handling
    // the last one kept the main loop (a lower bound: a slow machine waits
    // longer), so repeats take at most about a tenth of it.
    // Counted from the end of the last re-handling, which the callback that
    // measures it follows.
    const auto pause = 0.8 * kRepeatCostFactor * target.rehandling;
    for (int round = 0; round < 3; ++round) {
        target.delivered.clear();
        const auto rehandled = target.rehandled;
        post(0, kShown, "/s/busy/");
        std::vector<Clock::time_point> at;
        perCallback(&at);
        ASSERT_EQ(kShown, target.delivered.size()) << round;
        if (round > 0) {
            EXPECT_GE(at.front() - rehandled, pause) << round;
        }
    }
    // A first redraw is not held back by the busy host: it goes in the next
    // callback, alone, before the repeats waiting beside it.
    target.delivered.clear();
    post(0, kShown, "/s/busy/");
    handOff.post(numbered("/s/busy/", kShown).c_str());
    const std::vector<size_t> counts = perCallback();
    ASSERT_EQ(kShown + 1, target.delivered.size());
    EXPECT_EQ(numbered("/s/busy/", kShown), target.delivered.front());
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(1u, counts.front());
    EXPECT_EQ(1u, target.redraws[numbered("/s/busy/", kShown)]);

    // A host that is never idle (work beside each callback of the hand-off):
    // every callback comes late, and the repeats still come, after a pause
    // of kMaxRepeatPauseUs at most each time.
    target.rehandling = std::chrono::milliseconds(0);
    const guint busy = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, 5,
        [](gpointer) -> gboolean {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the host at work
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    for (int round = 0; round < 2; ++round) {
        target.delivered.clear();
        post(0, kShown, "/s/busy/");
        perCallback();
        EXPECT_EQ(kShown, target.delivered.size()) << round;
    }
    g_source_remove(busy);
}

TEST_F(HandOffTest, RedrawsWaitUntilABurstOfInfoCallsHasEnded) {
    loadFolder();
    const auto lastCall = Clock::now();
    handOff.post("/s/shown.txt");
    ASSERT_FALSE(perCallback().empty());
    EXPECT_EQ(std::vector<std::string>{"/s/shown.txt"}, target.delivered);
    EXPECT_GE(Clock::now() - lastCall, std::chrono::microseconds(kBurstQuietUs));
}

TEST_F(HandOffTest, RedrawsHeldForABurstComeInNameOrderWithTheOnesQueuedBefore) {
    loadFolder();
    // Queued before the callback has seen the burst: held with the others,
    // folder by folder in name order.
    handOff.post("/s/z-before");
    handOff.post("/s/dir/0-before");
    loadFolder();                             // the burst goes on
    g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraws back
    ASSERT_TRUE(target.delivered.empty());
    // Fetched while the folder loads, in the order the file manager asked.
    post({"/s/dir/c", "/s/dir/a", "/s/dir/d", "/s/dir/b"});
    perCallback();
    EXPECT_EQ((std::vector<std::string>{"/s/z-before", "/s/dir/0-before", "/s/dir/a", "/s/dir/b",
                                        "/s/dir/c", "/s/dir/d"}),
              target.delivered);

    // Outside a burst, redraws keep the order they were asked in.
    target.delivered.clear();
    post({"/s/dir/y", "/s/dir/x"});
    perCallback();
    EXPECT_EQ((std::vector<std::string>{"/s/dir/y", "/s/dir/x"}), target.delivered);
}

TEST_F(HandOffTest, AReleasedHoldSendsOneCallbacksWorthFirstAndTheRestAfterAPause) {
    constexpr size_t kHeld = kRedrawsPerCallback + 100;
    loadFolder();
    std::thread worker([this] {
        for (size_t i = kHeld; i > 0; --i) handOff.post(numbered("/s/held/", i - 1).c_str());
    });
    worker.join();
    loadFolder();                             // the burst goes on
    g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraws back
    ASSERT_TRUE(target.delivered.empty());

    // The first callback that delivers.
    runUntilDelivered(1);
    const auto first = Clock::now();
    EXPECT_GE(target.delivered.size(), 1u);
    EXPECT_LE(target.delivered.size(), kRedrawsPerCallback);
    // Asked for in the pause: it waits with the rest, in name order.
    post({"/s/held/~during"});
    std::vector<Clock::time_point> at;
    perCallback(&at);
    ASSERT_EQ(kHeld + 1, target.delivered.size());
    EXPECT_TRUE(
        std::is_sorted(target.delivered.begin(), target.delivered.end(), ViewTop::viewLess));
    EXPECT_EQ("/s/held/~during", target.delivered.back());
    ASSERT_FALSE(at.empty());
    // A lower bound only: a slow machine takes longer still.
    EXPECT_GE(at[0] - first, std::chrono::microseconds(kAfterReleaseUs));

    // The pause is for a release only: outside a burst, what is asked next
    // follows at once.
    target.delivered.clear();
    post(0, kHeld, "/s/later/");
    at.clear();
    ASSERT_GE(perCallback(&at).size(), 2u);
    EXPECT_LT(at[1] - at[0], std::chrono::microseconds(kAfterReleaseUs));
}

// Held redraws come in the order of a view sorted by name: numbers by their
// value, the names a view hides last, and letters without case or by their
// bytes, as the locale sorts them.
TEST_F(HandOffTest, HeldRedrawsComeInTheOrderOfAViewSortedByName) {
    const struct {
        bool caseBlind;
        std::vector<std::string> viewOrder;
    } cases[] = {
        {true,
         {"/s/v/apple", "/s/v/Banana", "/s/v/file-9", "/s/v/file-10", "/s/v/Zebra", "/s/v/.hidden",
          "/s/v/notes~"}},
        {false,
         {"/s/w/Banana", "/s/w/Zebra", "/s/w/apple", "/s/w/file-9", "/s/w/file-10", "/s/w/.hidden",
          "/s/w/notes~"}},
    };
    const bool localeRule = ViewTop::caseBlind();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caseBlind);
        ViewTop::setCaseBlind(c.caseBlind);
        target.delivered.clear();
        loadFolder();
        post(std::vector<std::string>(c.viewOrder.rbegin(), c.viewOrder.rend()));
        loadFolder();                             // the burst goes on
        g_main_context_iteration(nullptr, TRUE);  // the callback holds the redraws back
        ASSERT_TRUE(target.delivered.empty());
        runUntilDelivered(c.viewOrder.size());
        EXPECT_EQ(c.viewOrder, target.delivered);
    }
    ViewTop::setCaseBlind(localeRule);
}

TEST_F(HandOffTest, ABurstThatGoesOnHoldsRedrawsForTheMaximumHoldAtMost) {
    constexpr auto kHold = std::chrono::milliseconds(200);
    RedrawHandOff::Timing timing;
    timing.maxHoldUs = std::chrono::duration_cast<std::chrono::microseconds>(kHold).count();
    handOff.setTiming(timing);
    loadFolder(kBurstCalls);
    const auto posted = Clock::now();
    handOff.post("/s/shown.txt");
    // The file manager keeps asking, the burst never pauses; the redraw
    // comes all the same once it has waited for the maximum hold.
    const auto deadline = posted + std::chrono::seconds(10);
    while (target.delivered.empty() && Clock::now() < deadline) {
        loadFolder(kBurstCalls);
        g_main_context_iteration(nullptr, FALSE);
    }
    const auto delivered = Clock::now();
    EXPECT_EQ(std::vector<std::string>{"/s/shown.txt"}, target.delivered);
    EXPECT_GE(delivered - posted, kHold);
    EXPECT_LT(delivered - posted, std::chrono::seconds(10));
}

TEST_F(HandOffTest, TheAnswersToItsOwnRedrawsDoNotHoldBackTheRestOfABatch) {
    constexpr size_t kPaths = 3 * kRedrawsPerCallback;
    for (size_t i = 0; i < kPaths; ++i) target.shown.insert(numbered("/s/big/", i));
    target.answerInside = true;
    for (size_t i = 0; i < kPaths; ++i) handOff.post(numbered("/s/big/", i).c_str());
    // Each callback delivers a slice: none is held for the thousand calls
    // that answered the slice before it.
    int callbacks = 0;
    int idle = 0;
    size_t seen = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (handOff.pending() && Clock::now() < deadline) {
        // A wake-up that dispatches nothing (a timer's rounding) is no
        // callback; a callback that holds its slice back is.
        if (!g_main_context_iteration(nullptr, TRUE)) continue;
        const size_t now = target.delivered.size();
        ++callbacks;
        if (now == seen) ++idle;
        seen = now;
    }
    EXPECT_EQ(kPaths, seen);
    EXPECT_GE(callbacks, 3);
    EXPECT_EQ(0, idle);
    for (size_t i = 0; i < kPaths; ++i) EXPECT_EQ(1, target.redraws[numbered("/s/big/", i)]);
}

}  // namespace
