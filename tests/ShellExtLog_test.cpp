// Runs with a private HOME and TZ=UTC (see the test main); the wall clock is
// set through the platform layer's seam.
#include "ShellExtLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "linuxUtils.h"
#include "test_env.h"

namespace {

using lktest::readFile;
using lktest::writeFile;

// Set again by SetUp for each test, so a test may move it freely or give it an absolute value.
std::atomic<time_t> fakeNow{0};
time_t fakeClock() {
    return fakeNow.load();
}

// 2007-03-07 09:05:01 UTC
constexpr time_t kMarch2007 = 1173258301;

// Compared with the log byte for byte. It carries no process number or time, so counting record
// prefixes leaves it out.
const std::string kNotice =
    "Log overflow: detected excesive logging, messages being ignored.\n..\n..\n..\n";

class LogTest : public testing::Test {
  protected:
    // The level file's name is the log's path with a suffix directly attached. Both files are
    // removed before the logger is reset, so a level or log left by the previous test cannot be
    // picked up.
    void SetUp() override {
        logPath_ = NativeUtils::getLogPath();
        levelPath_ = logPath_ + "ShellExtDebugMode";
        unlink(logPath_.c_str());
        unlink(levelPath_.c_str());
        fakeNow = kMarch2007;
        NativeUtils::setWallClockForTesting(fakeClock);
        ShellExtLog::resetForTesting();
    }
    void TearDown() override {
        NativeUtils::setWallClockForTesting(nullptr);
        ShellExtLog::resetForTesting();
    }
    // The logger reads the level once and keeps it, so a new file has no effect until the reset.
    // The mode is set explicitly so that it does not depend on the umask.
    void setLevelFile(const std::string& content) {
        writeFile(levelPath_, content);
        chmod(levelPath_.c_str(), 0600);
        ShellExtLog::resetForTesting();
    }
    std::string log() const { return readFile(logPath_); }
    // Holds only while the clock stands at kMarch2007; tests that move it write the later prefixes
    // out.
    std::string prefix(const char* tag) const {
        return std::to_string(getpid()) + "(7-03-07 09:05:01 " + tag + "):";
    }
    // Each search resumes one character after the last match, so overlapping matches would count
    // separately.
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string logPath_;
    std::string levelPath_;
};

// Even forced records are held back, since force lifts the limit on the number of records and not
// the level. The log file is not created either.
TEST_F(LogTest, WritesNothingWithoutALevelFile) {
    for (int type = LOG_NETWORK; type <= LOG_TRACE; ++type) {
        ShellExtLog::logit(true, static_cast<ShellExtLoggingMsgType>(type), "record %d", type);
    }
    EXPECT_EQ(0, ShellExtLog::getLoggingLevel());
    EXPECT_FALSE(lktest::fileExists(logPath_));
}

TEST_F(LogTest, ReadsTheLevelFromTheFirstFourBytes) {
    // A missing file means 0, but an empty one or one without a number means 1. Values outside 0
    // to 3 become 3, also negative ones. "12345" is cut to 1234 and so gives 3, while "00002" is
    // cut to "0000" and gives 0.
    const struct {
        const char* content;
        int level;
    } cases[] = {
        {"0", 0},   {"1", 1},     {"2", 2},     {"3", 3},  {"7", 3},  {"-1", 3}, {" 1", 1},
        {"1\n", 1}, {"12345", 3}, {"00002", 0}, {"+2", 2}, {"2x", 2}, {"", 1},   {"abc", 1},
    };
    for (const auto& c : cases) {
        setLevelFile(c.content);
        EXPECT_EQ(c.level, ShellExtLog::getLoggingLevel()) << '"' << c.content << '"';
        // The public copy of the level has to follow what was read.
        EXPECT_EQ(c.level, ShellExtLog::s_logginLevel.load());
    }
}

TEST_F(LogTest, LevelTwoWritesEverythingButTrace) {
    setLevelFile("2");
    ShellExtLog::logit(false, LOG_NETWORK, "n");
    ShellExtLog::logit(false, LOG_ERROR, "e");
    ShellExtLog::logit(false, LOG_INFO, "i");
    ShellExtLog::logit(false, LOG_DEBUG, "d");
    ShellExtLog::logit(false, LOG_TRACE, "t");
    // A type beyond the named ones is treated like the most detailed level, so it stays hidden
    // here and appears as "Unknown" at level 3.
    ShellExtLog::logit(false, static_cast<ShellExtLoggingMsgType>(9), "odd type");
    EXPECT_EQ(prefix("Network") + "n\n" + prefix("Error") + "e\n" + prefix("Info") + "i\n" +
                  prefix("Debug") + "d\n",
              log());
}

TEST_F(LogTest, LevelThreeAddsTraceAndOddTypes) {
    setLevelFile("3");
    ShellExtLog::logit(false, LOG_TRACE, "t %s %d", "x", 7);
    ShellExtLog::logit(false, static_cast<ShellExtLoggingMsgType>(9), "odd");
    EXPECT_EQ(prefix("Trace") + "t x 7\n" + prefix("Unknown") + "odd\n", log());
}

TEST_F(LogTest, KeepsTheLevelOfItsFirstRecord) {
    setLevelFile("1");
    ShellExtLog::logit(false, LOG_INFO, "first");
    // Neither the public variable nor the rewritten file changes what gets written: the first
    // record fixed level 1, and Debug needs 2.
    ShellExtLog::s_logginLevel = 3;
    writeFile(levelPath_, "3");
    ShellExtLog::logit(false, LOG_DEBUG, "still hidden");
    EXPECT_EQ(prefix("Info") + "first\n", log());
}

TEST_F(LogTest, FormatsTheDateWithATwoDigitYearWithoutZeroFill) {
    setLevelFile("1");
    ShellExtLog::logit(false, LOG_INFO, "Daemons Started.");
    // Only the year goes without a leading zero: 2007 prints as 7 and 2023 as 23, while month, day
    // and time keep two digits.
    fakeNow = 1704067199;  // 2023-12-31 23:59:59
    ShellExtLog::logit(false, LOG_INFO, "late");
    EXPECT_EQ(prefix("Info") + "Daemons Started.\n" + std::to_string(getpid()) +
                  "(23-12-31 23:59:59 Info):late\n",
              log());
}

// The logger adds its own line feed and does not strip one that the message brings along.
TEST_F(LogTest, AFinalLineFeedLeavesAnEmptyLine) {
    setLevelFile("1");
    ShellExtLog::logit(false, LOG_INFO, "nautilus_module_shutdown() \n");
    EXPECT_EQ(prefix("Info") + "nautilus_module_shutdown() \n\n", log());
}

TEST_F(LogTest, LimitsAWindowToOneHundredRecordsUnlessForced) {
    const std::string notice =
        "Log overflow: detected excesive logging, messages being ignored.\n..\n..\n..\n";
    // Checks the literal itself, so a slip in it fails here and not in the comparisons with the
    // log.
    ASSERT_EQ(74u, notice.size());
    setLevelFile("1");
    for (int i = 1; i <= 100; ++i) ShellExtLog::logit(false, LOG_INFO, "r%d", i);
    ShellExtLog::logit(false, LOG_INFO, "dropped");
    // A window covers its first second and the 60 after it, so +60 still belongs to it and +61
    // opens the next.
    fakeNow = kMarch2007 + 60;  // still inside the window
    ShellExtLog::logit(false, LOG_INFO, "dropped too");
    ShellExtLog::logit(true, LOG_INFO, "forced");
    std::string text = log();
    EXPECT_EQ(1u, count(text, notice));
    EXPECT_NE(std::string::npos, text.find("r100\n" + notice));
    EXPECT_EQ(0u, count(text, "dropped"));
    EXPECT_EQ(1u, count(text, "forced\n"));
    // The shortened time matches 09:05:01 as well as 09:06:01, the time of the forced record.
    EXPECT_EQ(101u, count(text, std::to_string(getpid()) + "(7-03-07 09:0"));  // 100 + forced

    fakeNow = kMarch2007 + 61;  // the first second after the window
    ShellExtLog::logit(false, LOG_INFO, "new window");
    EXPECT_EQ(1u, count(log(), "new window\n"));
}

// Calls logTraffic_va as the HTTP client's hook does.
void traffic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traffic(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ShellExtLog::logTraffic_va("HTTPCONS", format, args);
    va_end(args);
}

TEST_F(LogTest, EachKindOfRecordKeepsItsOwnWindow) {
    setLevelFile("3");
    // Info and Error share one window: 50 early and 50 late records fill it exactly, so a single
    // place taken by the two floods between them would cost a late error.
    for (int i = 1; i <= 50; ++i) ShellExtLog::logit(false, LOG_INFO, "early %d", i);
    for (int i = 1; i <= 5000; ++i) traffic("line: \"%d\"", i);
    for (int i = 1; i <= 500; ++i) ShellExtLog::logit(false, LOG_DEBUG, "event %d", i);
    for (int i = 1; i <= 50; ++i) ShellExtLog::logit(false, LOG_ERROR, "late %d", i);
    const std::string text = log();
    // Neither the traffic nor the Debug flood took a place of the ordinary 100.
    EXPECT_EQ(50u, count(text, "Info):early "));
    EXPECT_EQ(50u, count(text, "Error):late "));
    // The notice comes with the hundredth record itself and does not wait for one that has to be
    // dropped: nothing ordinary is logged after "late 50".
    EXPECT_EQ(1u, count(text, prefix("Error") + "late 50\n" + kNotice));
    EXPECT_EQ(size_t{kTrafficWindowRecords}, count(text, "HTTPCONS):line: "));
    EXPECT_EQ(1u, count(text,
                        "line: \"1000\"\nLog overflow: detected excessive traffic logging, "
                        "traffic lines being ignored.\n..\n..\n..\n"));
    EXPECT_EQ(100u, count(text, "Debug):event "));
    EXPECT_EQ(0u, count(text, "event 101\n"));
    EXPECT_EQ(3u, count(text, "Log overflow: "));  // ordinary, traffic, Debug

    fakeNow = kMarch2007 + 61;  // every window starts again
    traffic("next window");
    ShellExtLog::logit(false, LOG_ERROR, "after");
    EXPECT_EQ(1u, count(log(), "next window\n"));
    EXPECT_EQ(1u, count(log(), "after\n"));
}

TEST_F(LogTest, CutsALongMessageAtACharacterWithAMark) {
    setLevelFile("1");
    // "a" then two-byte characters: byte kMaxMessageBytes is the second byte
    // of one, which goes whole.
    std::string accents;
    for (int i = 0; i < 5000; ++i) accents += "\xC3\xA9";  // é
    ShellExtLog::logit(false, LOG_INFO, "a%s", accents.c_str());
    // A message of exactly the limit is not cut and gets no mark.
    const std::string exact(kMaxMessageBytes, 'x');
    ShellExtLog::logit(false, LOG_INFO, "%s", exact.c_str());
    // The "a" and the whole characters after it make kMaxMessageBytes - 1 bytes; the next
    // character would need two.
    const std::string kept = "a" + accents.substr(0, kMaxMessageBytes - 2);
    EXPECT_EQ(prefix("Info") + kept + "\xE2\x80\xA6[cut]\n" + prefix("Info") + exact + "\n", log());
}

TEST_F(LogTest, AFloodAtLevelThreeStaysWithinTheLimitAndKeepsTheLastError) {
    setLevelFile("3");
    const std::string rotated = logPath_ + ".1";
    // SetUp removes only the log and the level file, so a rotated file left by an earlier run has
    // to go here.
    unlink(rotated.c_str());
    const std::string big(3 * kMaxMessageBytes, 'b');  // each record cut to the limit
    // Ten windows of every kind at its most: about 90 MB offered.
    for (int window = 0; window < 10; ++window) {
        // Each round lies 61 seconds after the last and so gets new windows. The final one is 549
        // seconds on, which is the 09:14:10 expected below.
        fakeNow = kMarch2007 + 61 * window;
        for (int i = 0; i < kTrafficWindowRecords; ++i) traffic("Reply Body:%s", big.c_str());
        for (int i = 0; i < 100; ++i) ShellExtLog::logit(false, LOG_TRACE, "%s", big.c_str());
        // Two short of the limit: the last error becomes record 99 of its window. As the hundredth
        // it would be followed by the overflow notice and would no longer end the log.
        for (int i = 0; i < 98; ++i) ShellExtLog::logit(false, LOG_INFO, "%s", big.c_str());
    }
    ShellExtLog::logit(false, LOG_ERROR, "the last error");
    struct stat st, previous;
    ASSERT_EQ(0, stat(logPath_.c_str(), &st));
    ASSERT_EQ(0, lstat(rotated.c_str(), &previous));
    EXPECT_LE(static_cast<size_t>(st.st_size), kMaxLogBytes);
    EXPECT_LE(static_cast<size_t>(previous.st_size), kMaxLogBytes);
    // Rotation must happen only when the log is nearly full, so the previous file is less than two
    // messages short of the limit.
    EXPECT_GT(static_cast<size_t>(previous.st_size), kMaxLogBytes - 2 * kMaxMessageBytes);
    EXPECT_TRUE(S_ISREG(previous.st_mode));
    EXPECT_EQ(0600u, previous.st_mode & 0777);
    EXPECT_FALSE(lktest::fileExists(logPath_ + ".2"));
    const std::string text = log();
    const std::string last = std::to_string(getpid()) + "(7-03-07 09:14:10 Error):the last error\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(last, text.substr(text.size() - last.size()));
    // Whole records on both sides of the rotation.
    EXPECT_EQ(0u, text.rfind(std::to_string(getpid()) + "(", 0));
    EXPECT_EQ('\n', readFile(rotated).back());
    unlink(rotated.c_str());
}

TEST_F(LogTest, RotationReplacesWhatIsNamedLikeThePreviousFileWithoutTouchingIt) {
    setLevelFile("1");
    const std::string rotated = logPath_ + ".1";
    lktest::TempDir other;
    const std::string target = other / "not-ours-to-write";
    writeFile(target, "keep");
    const std::string filler(kMaxMessageBytes, 'f');
    // Offers more than the log may hold, which forces a rotation. The clock moves on for each
    // record because a single window would stop after a hundred.
    auto fill = [&] {
        // Past the limit, one window after another.
        for (size_t written = 0; written < kMaxLogBytes + 2 * kMaxMessageBytes;
             written += kMaxMessageBytes) {
            fakeNow += 61;
            ShellExtLog::logit(false, LOG_INFO, "%s", filler.c_str());
        }
        ShellExtLog::logit(false, LOG_ERROR, "after the rotation");
    };

    // A symbolic link: replaced by the log, its target left alone.
    ASSERT_EQ(0, symlink(target.c_str(), rotated.c_str()));
    fill();
    EXPECT_EQ("keep", readFile(target));
    struct stat st;
    // Looks at the entry itself; stat would follow a link and report a regular file even if the
    // link were still there.
    ASSERT_EQ(0, lstat(rotated.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with a whole record.
    EXPECT_EQ(0u, readFile(rotated).rfind(std::to_string(getpid()) + "(", 0));

    // A directory: the log cannot move there and starts again instead.
    unlink(rotated.c_str());
    // The log starts empty again, so the size checked below comes from the second fill alone.
    unlink(logPath_.c_str());
    ASSERT_EQ(0, mkdir(rotated.c_str(), 0700));
    fill();
    ASSERT_EQ(0, stat(logPath_.c_str(), &st));
    EXPECT_LE(static_cast<size_t>(st.st_size), kMaxLogBytes);
    EXPECT_NE(std::string::npos, log().find("Error):after the rotation\n"));
    rmdir(rotated.c_str());
}

TEST_F(LogTest, SetLoggingLevelWritesOnlyAChange) {
    // The line feed is the tell-tale: writing level 1 again would leave "1" without it. A level
    // above the range is stored as 3.
    setLevelFile("1\n");
    ASSERT_EQ(1, ShellExtLog::getLoggingLevel());
    ShellExtLog::setLoggingLevel(1);
    EXPECT_EQ("1\n", readFile(levelPath_));
    ShellExtLog::setLoggingLevel(9);
    EXPECT_EQ("3", readFile(levelPath_));
    EXPECT_EQ(1, ShellExtLog::getLoggingLevel());  // this process keeps what it read
    ShellExtLog::setLoggingLevel(0);
    EXPECT_EQ("0", readFile(levelPath_));
}

TEST_F(LogTest, CreatesAPrivateLogAndNeverWritesThroughALink) {
    setLevelFile("1");
    ShellExtLog::logit(false, LOG_INFO, "mine");
    struct stat st;
    ASSERT_EQ(0, stat(logPath_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    lktest::TempDir other;
    const std::string target = other / "chosen-by-someone-else";
    writeFile(target, "");
    unlink(logPath_.c_str());
    // The log's own name is now a link to a file elsewhere. The record is given up, as the target
    // stays empty.
    ASSERT_EQ(0, symlink(target.c_str(), logPath_.c_str()));
    ShellExtLog::logit(false, LOG_INFO, "secret path");
    EXPECT_EQ("", readFile(target));
    unlink(logPath_.c_str());
}

TEST_F(LogTest, LeavesALogOfAnotherUserAlone) {
    // Handing over a file takes root, and root may write to it whatever its mode. Unchanged text
    // therefore shows that the owner is what the logger goes by.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    setLevelFile("1");
    writeFile(logPath_, "theirs\n");
    ASSERT_EQ(0, chown(logPath_.c_str(), 65534, 65534));
    ShellExtLog::logit(false, LOG_INFO, "secret path");
    EXPECT_EQ("theirs\n", log());
    unlink(logPath_.c_str());
}

TEST_F(LogTest, IgnoresALevelFileOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    setLevelFile("3");
    // Done before the level is first read, since a level once read is kept. The result is 0, as if
    // there were no level file at all.
    ASSERT_EQ(0, chown(levelPath_.c_str(), 65534, 65534));
    EXPECT_EQ(0, ShellExtLog::getLoggingLevel());
}

}  // namespace
